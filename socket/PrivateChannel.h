#pragma once

#include "Failure.h"
#include "PrivateCall.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QSslSocket>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>


// One end of a private call on the call's socket, or, on the listener, the wait that tells a
// private call from a classic one. The socket stays its owner's; this object reads it and writes
// it while the call is set up and once it is agreed, unless it is found to be classic.
//
// Listener: the first bytes are peeked, not taken, so a classic call finds them all still there.
// A listener that takes private calls only turns a classic caller away instead.
//
// Messages are read only as fast as they are taken: at most one waits here, and the next is cut
// from the stream on a later turn of the event loop, so a peer that sends faster than the window
// handles its messages is held back by TLS and TCP, as a classic caller is by TCP.
class PrivateChannel : public QObject {
    Q_OBJECT

public:
    enum class Role { Caller, Listener };

    // A private caller sends its first bytes right after the TCP handshake; a quiet spell this long
    // means a classic caller (whose program sends nothing until its user types).
    static constexpr int quietSpellMs = 200;
    // After the spell, how long bytes that had come by then are given to be read.
    static constexpr int lateReadMs = 20;
    // How much of the stream is taken from the socket at a time.
    static constexpr qint64 readChunk = 65536;
    // File frames handled in one turn of the event loop before the rest wait for the next.
    static constexpr int fileFramesPerTurn = 16;
    // From the call's connection to the code on both ends.
    static constexpr int setUpTimeoutMs = 10000;

    static QString notAnsweredDescription()
    {
        return QStringLiteral("Your friend's program did not answer a private call");
    }
    static QString handshakeDescription(const QString& detail);
    static QString notFinishedDescription();
    static QString notFinishedByListenerDescription();
    static QString turnedAwayDescription()
    {
        return QStringLiteral("A call without encryption was turned away: \"Private call\" is ticked");
    }

    // With privateOnly, a listener turns classic callers away.
    PrivateChannel(Role role, QSslSocket* socket, bool privateOnly = false, QObject* parent = nullptr);
    ~PrivateChannel() override;

    // For tests: shorter waits.
    void setTimeouts(int quietSpellMs, int setUpTimeoutMs);

    bool isDeciding() const { return m_stage == Stage::Deciding; }
    bool isAgreed() const { return m_stage == Stage::Agreed; }

    // Sends the text once the call is agreed: as one frame, or as several where it is longer
    // than a frame may be (as a classic call's long line reaches the peer in several reads).
    Failure send(const QString& text);
    // Received messages, one a call, in order.
    bool hasMessage() const { return m_inbox.has_value(); }
    // A message waits, or bytes that may hold one (in the socket, or taken and not yet cut).
    bool hasMore() const;
    qint64 messageBytes() const;
    QString takeMessage();
    // Files: both ends said in the handshake that they take them (see FileFrames.h).
    bool takesFiles() const { return m_stage == Stage::Agreed && m_takesFiles; }
    // A file frame goes out behind what was sent before it; fails unless takesFiles().
    Failure sendFileFrame(char type, QByteArrayView payload);
    // Bytes handed to the socket and not yet given to the system, before and after encryption.
    qint64 bytesQueued() const;

Q_SIGNALS:
    void classic();
    // The caller hung up before a word: no call came.
    void dropped();
    void agreed(const QString& code);
    void messageArrived();
    // The peer hung up and every message it sent has been taken.
    void streamEnded();
    void failed(const QString& description);
    // A file frame, handled at once: a file frame never waits behind a message not yet taken, and
    // the frames behind it are read on as long as no message waits.
    void fileFrameArrived(char type, const QByteArray& payload);
    // What was queued went out to the system: there is room for the next file frame.
    void fileRoom();

private:
    enum class Stage { Deciding, Handshake, Exchange, Agreed, Failed };

    void decide();
    void startEncryption();
    void onEncrypted();
    void onSslErrors(const QList<QSslError>& errors);
    void onSocketError(QAbstractSocket::SocketError error);
    void onReadyRead();
    void pull();
    void pullSoon();
    void onTimeout();
    void fail(const QString& description);
    Failure write(const QByteArray& bytes);

    Role m_role;
    bool m_privateOnly;
    bool m_pullScheduled = false;
    QString m_refusal; // why the peer's certificate was refused, for the handshake's failure
    QPointer<QSslSocket> m_socket;
    Stage m_stage;
    QTimer m_quiet;
    QTimer m_setUp;
    PrivateCall::FrameReader m_reader;
    std::unique_ptr<PrivateCall::CommitExchange> m_exchange;
    std::optional<QString> m_inbox; // the message read and not yet taken
    bool m_takesFiles = false;
};
