#include "ForwardingControl.h"

#include "Announcer.h"
#include "Gateway.h"
#include "PortMapper.h"
#include "SocketControl.h"
#include "SocketStateFollower.h"

#include <QLineEdit>
#include <QPushButton>

ForwardingControl::ForwardingControl(const ChatControls& controls, QLineEdit* internetAddress, SocketControl& socket,
                                     PortMapper& mapper, PortMapper* pinholes, QObject* parent)
    : QObject(parent)
    , m_box(internetAddress)
    , m_socket(socket)
    , m_mapper(mapper)
    , m_pinholes(pinholes)
{
    followSocketState(controls, m_socket, this, [this] { followSocket(); });
    connect(&m_mapper, &PortMapper::forwarded, this, [this](const ForwardedPort& port) {
        m_ipv4Text = boxText(port);
        show();
    });
    connect(&m_mapper, &PortMapper::cleared, this, [this] {
        m_ipv4Text.clear();
        show();
    });
    if (m_pinholes) {
        connect(m_pinholes, &PortMapper::forwarded, this, [this](const ForwardedPort& port) {
            // Only an address of the internet is worth showing; a pinhole for another is no use.
            m_ipv6Text = Gateway::isBehindAnotherRouter(port.externalAddress) ? QString() : boxText(port);
            show();
        });
        connect(m_pinholes, &PortMapper::cleared, this, [this] {
            m_ipv6Text.clear();
            show();
        });
    }
}

QString ForwardingControl::boxText(const ForwardedPort& port)
{
    if (Gateway::isBehindAnotherRouter(port.externalAddress))
        return behindAnotherRouterText();
    return QStringLiteral("%1 port %2").arg(port.externalAddress.toString()).arg(port.externalPort);
}

QString ForwardingControl::behindAnotherRouterText()
{
    return QStringLiteral("Another router stands between yours and the internet: nobody outside can call you.");
}

void ForwardingControl::followSocket()
{
    switch (m_socket.State()) {
    case SocketControl::sckListening:
        m_mapper.forward(quint16(m_socket.LocalPort()));
        if (m_pinholes)
            m_pinholes->forward(quint16(m_socket.LocalPort()));
        break;
    case SocketControl::sckConnected:
        // A call accepted while the port was forwarded came in through it: keep it for the call.
        // A call of our own began with Connect, which ended the forwarding.
        break;
    default:
        m_mapper.release();
        if (m_pinholes)
            m_pinholes->release();
        break;
    }
}

void ForwardingControl::show()
{
    QStringList parts;
    for (const QString& part : {m_ipv4Text, m_ipv6Text}) {
        if (!part.isEmpty())
            parts << part;
    }
    const QString text = parts.join(QStringLiteral("; "));
    if (text == m_box->text())
        return;
    m_box->setText(text);
    m_box->setCursorPosition(0);
    // Screen readers hear the address when it appears, wherever the focus is.
    if (!text.isEmpty())
        Announcer::announce(m_box, QStringLiteral("Internet address: ") + text);
}
