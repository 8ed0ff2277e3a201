#include "IncomingMessages.h"

#include "Announcer.h"
#include "Colour.h"
#include "FocusReturn.h"
#include "MessageBoxes.h"
#include "Shelldoc.h"
#include "SocketControl.h"
#include "SoundPlayer.h"
#include "Transcript.h"
#include "WireFormat.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QHostInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>

#include <algorithm>

namespace {
// A peer that sends links in a flood opens one browser tab a second, not a thousand.
constexpr qint64 linkIntervalMs = 1000;
} // namespace

IncomingMessages::IncomingMessages(const ChatControls& controls, SocketControl& socket, SoundPlayer& sound,
                                   Shelldoc& shell, MessageBoxes& boxes, QObject* parent)
    : QObject(parent)
    , m_controls(controls)
    , m_socket(socket)
    , m_sound(sound)
    , m_shell(shell)
    , m_boxes(boxes)
    , m_nowMs([] { return QDeadlineTimer::current().deadline(); })
{
    connect(&m_socket, &SocketControl::dataArrival, this, &IncomingMessages::onDataArrival);
}

bool IncomingMessages::isWebAddress(const QString& address)
{
    return address.startsWith(QLatin1StringView("http://"), Qt::CaseInsensitive) ||
           address.startsWith(QLatin1StringView("https://"), Qt::CaseInsensitive);
}

void IncomingMessages::onDataArrival()
{
    QString text;
    // A failed read leaves the text empty: an empty chat line.
    if (m_socket.GetData(text))
        text.clear();

    const ReceivedMessage message = WireFormat::classify(text);
    Q_EMIT received(message);
    switch (message.kind) {
    case MessageKind::WebLink:
        if (m_controls.Check1->checkState() != Qt::Checked)
            return;
        openLink(message.argument);
        focusReturn();
        return;
    case MessageKind::PopupNote:
        m_boxes.information(m_controls.window, m_socket.RemoteHostIP() + QStringLiteral(" says..."), message.argument);
        focusReturn();
        return;
    case MessageKind::CueMessage:
        if (m_controls.Option1->isChecked())
            m_sound.play(QString(Cues::info(*message.cue).soundFile));
        // Heard whether or not the sound plays: without it a blind user would miss the cue. It is
        // named as its button is, so the user knows which button it was.
        Announcer::announce(m_controls.window, cueCaption(*message.cue));
        focusReturn();
        return;
    case MessageKind::ChatText:
        m_controls.RTFText->appendEntry(message.displayText, QColor::fromRgb(TranscriptColours::received));
        m_controls.RTFText->moveCaretToEnd();
        // Away from the focus the new text would go unheard. It is spoken as the friend's, so
        // that no line of theirs sounds like a text of this program's own.
        Announcer::announceInTurn(m_controls.window, friendLinePrefix() + message.displayText);
        return;
    }
}

QString IncomingMessages::friendLinePrefix()
{
    return QStringLiteral("Friend: ");
}

QString IncomingMessages::cueCaption(SoundCue cue) const
{
    for (std::size_t i = 0; i < Cues::table().size(); ++i) {
        if (Cues::table()[i].cue == cue && m_controls.cueButtons[i])
            return m_controls.cueButtons[i]->text();
    }
    return QString(Cues::info(cue).name);
}

void IncomingMessages::openLink(const QString& address)
{
    if (!isWebAddress(address))
        return;
    const qint64 now = m_nowMs();
    if (m_lastLinkOpenedMs && now - *m_lastLinkOpenedMs < linkIntervalMs)
        return;
    m_lastLinkOpenedMs = now;
    const LocalNetwork network = m_network ? m_network() : LocalNetwork{};
    const quint64 serial = m_nextSerial++;
    if (!m_network || network.isNeighbour(QHostAddress(m_socket.RemoteHostIP()))) {
        m_judging.push_back({serial, address, true});
        openJudged();
        return;
    }
    // The host as the shell will be handed it, judged by every address it resolves to; one that
    // does not resolve would not open anyway.
    const QString host = QUrl(address, QUrl::TolerantMode).host();
    if (host.isEmpty())
        return;
    m_judging.push_back({serial, address, std::nullopt});
    QHostInfo::lookupHost(host, this, [this, serial, network](const QHostInfo& info) {
        const QList<QHostAddress> resolved = info.addresses();
        const bool opens = info.error() == QHostInfo::NoError && !resolved.isEmpty() &&
                           std::none_of(resolved.cbegin(), resolved.cend(),
                                        [&network](const QHostAddress& target) { return network.isInside(target); });
        for (Judging& judging : m_judging) {
            if (judging.serial == serial)
                judging.opens = opens;
        }
        openJudged();
    });
}

void IncomingMessages::openJudged()
{
    while (!m_judging.empty() && m_judging.front().opens) {
        const Judging judged = m_judging.front();
        m_judging.pop_front();
        if (*judged.opens)
            open(judged.address);
    }
}

void IncomingMessages::open(const QString& address)
{
    Q_EMIT linkOpened(address);
    QString file = address;
    if (m_shell.OpenDocument(file, QStringLiteral("Open")))
        Announcer::announce(m_controls.window, QStringLiteral("Opened link ") + address);
}

void IncomingMessages::setNetwork(std::function<LocalNetwork()> network)
{
    m_network = std::move(network);
}

void IncomingMessages::setClock(std::function<qint64()> nowMs)
{
    m_nowMs = std::move(nowMs);
}

void IncomingMessages::focusReturn()
{
    returnFocusTo(m_controls.txtMessage);
}
