#pragma once

#include "ChatControls.h"

#include <QObject>
#include <QString>

class PortMapper;
class QCheckBox;
class QLineEdit;
class SocketControl;
struct ForwardedPort;

// The call link: while this side listens, the link a friend opens to call it, shown with a button
// that copies it (the internet address while the router forwards the port, else the local one).
// And the other way: a link opened on this computer fills the address, the port and the private
// box, and calls; a link that is not well-formed is refused with its reason in the status line.
class CallLinkControl : public QObject {
    Q_OBJECT

public:
    CallLinkControl(const ChatControls& controls, QLineEdit* linkBox, QPushButton* copy, QCheckBox* privateCall,
                    QLineEdit* localAddress, SocketControl& socket, PortMapper* mapper, QObject* parent = nullptr);

    // Acts on a link given on the command line or handed over by another start of the program.
    void open(const QString& link);
    // The status line's text when a link is refused.
    static QString refusedText(const QString& why);
    static QString busyText();

private:
    void followSocket();
    void show();
    void copy();

    const ChatControls& m_controls;
    QLineEdit* m_box;
    QPushButton* m_copy;
    QCheckBox* m_private;
    QLineEdit* m_localAddress;
    SocketControl& m_socket;
    QString m_forwardedHost; // the internet address while the router forwards the port
    quint16 m_forwardedPort = 0;
};
