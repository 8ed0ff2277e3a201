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
    // `pinholes`, if given, opens the IPv6 router's filter for this machine's global address too.
    ForwardingControl(const ChatControls& controls, QLineEdit* internetAddress, SocketControl& socket,
                      PortMapper& mapper, PortMapper* pinholes = nullptr, QObject* parent = nullptr);

    // "203.0.113.7 port 1750", or a sentence when the address is one nobody outside can call.
    static QString boxText(const ForwardedPort& port);
    static QString behindAnotherRouterText();

private:
    void followSocket();
    void show();

    QLineEdit* m_box;
    SocketControl& m_socket;
    PortMapper& m_mapper;
    PortMapper* m_pinholes;
    QString m_ipv4Text;
    QString m_ipv6Text;
};
