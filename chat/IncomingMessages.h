#pragma once

#include "ChatControls.h"
#include "WireFormat.h"

#include <QElapsedTimer>
#include <QObject>

class MessageBoxes;
class Shelldoc;
class SocketControl;
class SoundPlayer;

// Everything the peer sends takes effect here: one read per arrival, taken as one message.
// Nothing the peer sends is read as markup, and a link opens only as a web address, only when
// links are allowed, and at most one a second.
class IncomingMessages : public QObject {
    Q_OBJECT

public:
    IncomingMessages(const ChatControls& controls, SocketControl& socket, SoundPlayer& sound, Shelldoc& shell,
                     MessageBoxes& boxes, QObject* parent = nullptr);

    // http or https, in any letter case, then "://", with nothing before it.
    static bool isWebAddress(const QString& address);

    void onDataArrival();

Q_SIGNALS:
    // Each message as it arrives, before it takes effect (a note's box waits for its reader).
    void received(const ReceivedMessage& message);

private:
    void openLink(const QString& address);
    void focusReturn();

    ChatControls m_controls;
    SocketControl& m_socket;
    SoundPlayer& m_sound;
    Shelldoc& m_shell;
    MessageBoxes& m_boxes;
    QElapsedTimer m_lastLinkOpened;
};
