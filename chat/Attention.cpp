#include "Attention.h"

#include "ConnectionControl.h"
#include "Cues.h"
#include "IncomingMessages.h"
#include "PrivateCallCode.h"
#include "SocketControl.h"
#include "WireFormat.h"

#include <QApplication>
#include <QTextBoundaryFinder>
#include <QWidget>

#include <algorithm>

namespace {

QString shortened(const QString& text)
{
    if (text.size() <= Attention::bodyLimit)
        return text;
    // Cut between characters as a reader sees them: never inside a surrogate pair (which the
    // notification service would get as "?"), an emoji sequence or a letter with its marks.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(Attention::bodyLimit - 1);
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    return text.left(std::max<qsizetype>(finder.position(), 0)) + QChar(0x2026);
}

} // namespace

Attention::Attention(const ChatControls& controls, SocketControl& socket, IncomingMessages& incoming,
                     Notifier& notifier, QObject* parent)
    : QObject(parent)
    , m_controls(controls)
    , m_socket(socket)
    , m_notifier(notifier)
{
    m_interval.setSingleShot(true);
    m_interval.setInterval(intervalMs);
    connect(&m_interval, &QTimer::timeout, this, &Attention::showWaiting);
    connect(&incoming, &IncomingMessages::received, this, &Attention::onMessage);
    connect(&incoming, &IncomingMessages::linkOpened, this,
            [this](const QString& address) { tell(QStringLiteral("Link from ") + m_socket.RemoteHostIP(), address); });
    // After the connection's own handlers, which were connected first.
    connect(&m_socket, &SocketControl::connectionRequest, this, &Attention::onPeerCalledIn);
    connect(&m_socket, &SocketControl::closed, this, &Attention::onPeerHungUp);
    connect(&m_socket, &SocketControl::privateCallCode, this, &Attention::onPrivateCallCode);
    m_notifier.setActivationHandler([this] { bringToFront(); });
}

Attention::~Attention()
{
    m_notifier.setActivationHandler({});
}

void Attention::onMessage(const ReceivedMessage& message)
{
    const QString peer = m_socket.RemoteHostIP();
    switch (message.kind) {
    case MessageKind::ChatText: tell(QStringLiteral("Message from ") + peer, message.displayText); return;
    case MessageKind::PopupNote: tell(QStringLiteral("Note from ") + peer, message.argument); return;
    case MessageKind::CueMessage:
        tell(QStringLiteral("Sound from ") + peer, QString(Cues::info(*message.cue).name));
        return;
    case MessageKind::WebLink:
        // Told when it opens (linkOpened): a link that is dropped is dropped without trace.
        return;
    }
}

void Attention::onPeerCalledIn()
{
    tell(QStringLiteral("Call from ") + m_socket.RemoteHostIP(), ConnectionControl::establishedText());
}

void Attention::onPrivateCallCode(const QString& code)
{
    tell(QStringLiteral("Private call with ") + m_socket.RemoteHostIP(), PrivateCallCode::shownText(code));
}

void Attention::onPeerHungUp()
{
    tell(m_socket.RemoteHostIP() + QStringLiteral(" hung up"), ConnectionControl::closedText());
}

// The window, or one of its message boxes, has the focus of the desktop.
bool Attention::windowIsActive() const
{
    for (const QWidget* w = QApplication::activeWindow(); w; w = w->parentWidget()) {
        if (w == m_controls.window)
            return true;
    }
    return false;
}

void Attention::tell(const QString& title, const QString& body)
{
    if (windowIsActive())
        return;
    QApplication::alert(m_controls.window);
    m_waiting = Notification{title, shortened(body)};
    if (!m_interval.isActive())
        showWaiting();
}

// What waited is shown even if the window has been activated meanwhile: a note's own box takes
// the focus the moment it opens.
void Attention::showWaiting()
{
    if (!m_waiting)
        return;
    m_notifier.notify(*m_waiting);
    m_waiting.reset();
    m_interval.start();
}

void Attention::bringToFront()
{
    QWidget* window = m_controls.window;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}
