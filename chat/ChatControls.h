#pragma once

#include <array>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;
class StatusLine;
class Transcript;

// The controls of the window that the connection, sending and receiving handlers read and write.
struct ChatControls {
    QWidget* window = nullptr; // parent of message boxes
    StatusLine* lblStatus = nullptr;

    // Preferences & Options
    QPushButton* cmdListen = nullptr;
    QPushButton* cmdConnect = nullptr;
    QPushButton* cmdDisconnect = nullptr;
    QLineEdit* txtPort = nullptr;
    QLineEdit* txtRemoteIP = nullptr;
    QRadioButton* Option1 = nullptr; // "Sounds On!"
    QCheckBox* Check1 = nullptr;     // "Allow Web!"

    // Message Center
    Transcript* RTFText = nullptr;
    QLineEdit* txtMessage = nullptr;
    QLineEdit* txtPopup = nullptr;
    QLineEdit* txtURL = nullptr;
    QPushButton* cmdSend = nullptr;
    QPushButton* cmdPopUp = nullptr;
    QPushButton* cmdWebSite = nullptr;
    std::array<QPushButton*, 11> cueButtons{}; // in the order of Cues::table()
};
