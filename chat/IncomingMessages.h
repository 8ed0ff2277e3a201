#pragma once

#include "ChatControls.h"
#include "LocalNetwork.h"
#include "WireFormat.h"

#include <QObject>

#include <deque>
#include <functional>
#include <optional>

class MessageBoxes;
class Shelldoc;
class SocketControl;
class SoundPlayer;

// Everything the peer sends takes effect here: one read per arrival, taken as one message.
// Nothing the peer sends is read as markup, and a link opens only as a web address, only when
// links are allowed, and at most one a second. A link from a peer outside this machine's
// networks opens only if every address its host resolves to is public and none is this machine
// or its router: a stranger cannot make the browser reach into the home network.
class IncomingMessages : public QObject {
    Q_OBJECT

public:
    IncomingMessages(const ChatControls& controls, SocketControl& socket, SoundPlayer& sound, Shelldoc& shell,
                     MessageBoxes& boxes, QObject* parent = nullptr);

    // http or https, in any letter case, then "://", with nothing before it.
    static bool isWebAddress(const QString& address);

    void onDataArrival();

    // The clock the one-link-a-second limit reads, in milliseconds; a monotonic clock unless a
    // test or fuzzer sets its own.
    void setClock(std::function<qint64()> nowMs);
    // This machine's networks as they are now, read at each link.
    void setNetwork(std::function<LocalNetwork()> network);

    // What a screen reader hears before each of the friend's lines.
    static QString friendLinePrefix();

Q_SIGNALS:
    // Each message as it arrives, before it takes effect (a note's box waits for its reader).
    void received(const ReceivedMessage& message);
    // A link is handed to the shell now.
    void linkOpened(const QString& address);

private:
    void openLink(const QString& address);
    void open(const QString& address);
    void openJudged();
    QString cueCaption(SoundCue cue) const;
    void focusReturn();

    ChatControls m_controls;
    SocketControl& m_socket;
    SoundPlayer& m_sound;
    Shelldoc& m_shell;
    MessageBoxes& m_boxes;
    std::function<qint64()> m_nowMs;
    std::function<LocalNetwork()> m_network;
    std::optional<qint64> m_lastLinkOpenedMs;
    // Links in the order they came, each waiting until it is judged; a link opens only after
    // those before it.
    struct Judging {
        quint64 serial;
        QString address;
        std::optional<bool> opens;
    };
    std::deque<Judging> m_judging;
    quint64 m_nextSerial = 0;
};
