/*
 * Shows a call link while the socket listens, and turns an opened link into a call. Socket state
 * changes and both signals of the port mapper end in show(), which builds the link anew from the
 * forwarded address and port, or else the local address box and the socket's port. In the other
 * direction, open() fills the shared connection controls and clicks Connect, so a call from a link
 * takes the same path as one made by hand.
 */
#include "CallLinkControl.h"

#include "Announcer.h"
#include "CallLink.h"
#include "Gateway.h"
#include "PortMapper.h"
#include "SocketControl.h"
#include "SocketStateFollower.h"
#include "StatusLine.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>

CallLinkControl::CallLinkControl(const ChatControls& controls, QLineEdit* linkBox, QPushButton* copy,
                                 QCheckBox* privateCall, QLineEdit* localAddress, SocketControl& socket,
                                 PortMapper* mapper, QObject* parent)
    : QObject(parent)
    , m_controls(controls)
    , m_box(linkBox)
    , m_copy(copy)
    , m_private(privateCall)
    , m_localAddress(localAddress)
    , m_socket(socket)
{
    followSocketState(controls, m_socket, this, [this] { followSocket(); });
    if (mapper) {
        connect(mapper, &PortMapper::forwarded, this, [this](const ForwardedPort& port) {
            // An address behind another router is stored as no forwarding at all: port 0 makes
            // show() fall back to the local address.
            const bool reachable = !Gateway::isBehindAnotherRouter(port.externalAddress);
            m_forwardedHost = reachable ? port.externalAddress.toString() : QString();
            m_forwardedPort = reachable ? port.externalPort : 0;
            show();
        });
        connect(mapper, &PortMapper::cleared, this, [this] {
            m_forwardedHost.clear();
            m_forwardedPort = 0;
            show();
        });
    }
    connect(m_copy, &QPushButton::clicked, this, &CallLinkControl::copy);
    show();
}

QString CallLinkControl::refusedText(const QString& why)
{
    return QStringLiteral("Call link refused. ") + why;
}

QString CallLinkControl::busyText()
{
    return QStringLiteral("Call link refused: hang up the call you are in first.");
}

void CallLinkControl::open(const QString& text)
{
    QString why;
    const std::optional<CallLink> link = CallLink::parse(text, &why);
    if (!link) {
        m_controls.lblStatus->setText(refusedText(why));
        return;
    }
    // A link never ends a conversation: it is taken only while no call is going on.
    const qint16 state = m_socket.State();
    if (state == SocketControl::sckConnected || state == SocketControl::sckConnecting) {
        m_controls.lblStatus->setText(busyText());
        return;
    }
    // The fields are filled before the click, because the Connect handler reads address and port
    // from them.
    m_controls.txtRemoteIP->setText(link->host);
    m_controls.txtPort->setText(QString::number(link->port));
    if (m_private)
        m_private->setChecked(link->privateCall);
    m_controls.cmdConnect->click();
}

void CallLinkControl::followSocket()
{
    show();
}

void CallLinkControl::show()
{
    QString text;
    if (m_socket.State() == SocketControl::sckListening) {
        CallLink link;
        // A non-zero m_forwardedPort decides both host and port, so the two come from the same
        // side: with 40000 forwarded to local port 1818, the link carries the internet address and
        // 40000.
        link.host = m_forwardedPort ? m_forwardedHost : m_localAddress->text();
        link.port = m_forwardedPort ? m_forwardedPort : quint16(m_socket.LocalPort());
        link.privateCall = true; // this program answers both kinds of call
        // The link must pass the parser that open() uses; otherwise the text stays empty and Copy
        // is disabled.
        if (CallLink::parse(link.toString()))
            text = link.toString();
    }
    m_copy->setEnabled(!text.isEmpty());
    // An unchanged link is not announced again.
    if (text == m_box->text())
        return;
    m_box->setText(text);
    m_box->setCursorPosition(0);
    if (!text.isEmpty())
        Announcer::announce(m_box, QStringLiteral("Call link: ") + text);
}

void CallLinkControl::copy()
{
    if (m_box->text().isEmpty())
        return;
    QGuiApplication::clipboard()->setText(m_box->text());
    Announcer::announce(m_copy, QStringLiteral("Call link copied"));
}
