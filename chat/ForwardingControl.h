#pragma once

#include "ChatControls.h"

#include <QObject>
#include <QString>

class PortMapper;
class SocketControl;
struct ForwardedPort;

// Has the home router forward the port while this side listens, and while a call that came in
// through it lasts; shows the address a friend outside calls in the "Internet address" box.
// It follows what the socket reports after each connection event, so the connection handlers
// need not know about it.
class ForwardingControl : public QObject {
    Q_OBJECT

public:
    ForwardingControl(const ChatControls& controls, QLineEdit* internetAddress, SocketControl& socket,
                      PortMapper& mapper, QObject* parent = nullptr);

    // "203.0.113.7 port 1750", or a sentence when the address is one nobody outside can call.
    static QString boxText(const ForwardedPort& port);
    static QString behindAnotherRouterText();

private:
    void followSocket();
    void show(const QString& text);

    QLineEdit* m_box;
    SocketControl& m_socket;
    PortMapper& m_mapper;
};
