#pragma once

#include "ChatControls.h"

#include <QObject>
#include <QString>

class SocketControl;
class SoundPlayer;

// The life of the one connection: the Listen, Connect and Disconnect buttons, and the socket's
// call, connect, close and error events. The state is what the socket reports and what the
// buttons show; nothing else is kept.
class ConnectionControl : public QObject {
    Q_OBJECT

public:
    ConnectionControl(const ChatControls& controls, SocketControl& socket, SoundPlayer& sound,
                      QObject* parent = nullptr);

    // A port text that sorts, character by character, before "1" or after "9999" becomes "1818";
    // anything else is left as it is (so "8a" passes, and "99999" does not).
    static QString portCheck(const QString& portText);

    // The status line once a connection is made, and once the peer has ended it.
    static QString establishedText() { return QStringLiteral("Connection Has Been Established!"); }
    static QString closedText() { return QStringLiteral("Connection Has Been Closed."); }

    void onListenClicked();
    void onConnectClicked();
    void onDisconnectClicked();
    void onConnectionRequest(qint32 requestID);
    void onConnect();
    void onClose();
    void onError(int number, const QString& description);

private:
    void setOpenPattern();
    void setEngagedPattern();
    void applyPortCheck();
    bool soundsOn() const;
    void focusReturn();

    ChatControls m_controls;
    SocketControl& m_socket;
    SoundPlayer& m_sound;
};
