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
#include <QStringList>
#include <QTimer>

#include <deque>
#include <memory>


// One end of a private call on the call's socket, or, on the listener, the wait that tells a
// private call from a classic one. The socket stays its owner's (Winsock's); this object reads
// it and writes it until the call is agreed or found to be classic.
//
// Listener: the first bytes are peeked, not taken, so a classic call finds them all still there.
// Until the kind is known, what the user sends waits here; a classic call takes it back
// (takeWaiting()), a private one sends it once both ends have the code.
class PrivateChannel : public QObject {
    Q_OBJECT

public:
    enum class Role { Caller, Listener };

    // A private caller sends its first bytes at once; a quiet spell this long means a classic caller.
    static constexpr int quietSpellMs = 1500;
    // From the call's connection to the code on both ends.
    static constexpr int setUpTimeoutMs = 10000;

    static QString notAnsweredDescription()
    {
        return QStringLiteral("Your friend's program did not answer a private call");
    }
    static QString handshakeDescription(const QString& detail);
    static QString notFinishedDescription();

    PrivateChannel(Role role, QSslSocket* socket, QObject* parent = nullptr);
    ~PrivateChannel() override;

    // For tests: shorter waits.
    void setTimeouts(int quietSpellMs, int setUpTimeoutMs);

    bool isDeciding() const { return m_stage == Stage::Deciding; }
    bool isAgreed() const { return m_stage == Stage::Agreed; }

    // Waits while the call is being set up; sends as one frame once it is agreed.
    Failure send(const QString& text);
    QStringList takeWaiting();
    // Files: both ends said in the handshake that they take them (see FileFrames.h).
    bool takesFiles() const { return m_stage == Stage::Agreed && m_takesFiles; }
    // A file frame goes out behind what was sent before it; fails unless takesFiles().
    Failure sendFileFrame(char type, QByteArrayView payload);
    // Bytes handed to the socket and not yet given to the system, before and after encryption.
    qint64 bytesQueued() const;
    // Received messages, one a call, in order.
    bool hasMessage() const { return !m_inbox.empty(); }
    qint64 messageBytes() const;
    QString takeMessage();

Q_SIGNALS:
    void classic();
    void agreed(const QString& code);
    void messageArrived();
    void failed(const QString& description);
    // A file frame, handled at once: file frames do not wait behind messages.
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
    void onTimeout();
    void fail(const QString& description);
    Failure write(const QByteArray& bytes);

    Role m_role;
    QPointer<QSslSocket> m_socket;
    Stage m_stage;
    QTimer m_quiet;
    QTimer m_setUp;
    PrivateCall::FrameReader m_reader;
    std::unique_ptr<PrivateCall::CommitExchange> m_exchange;
    QStringList m_waiting;
    std::deque<QString> m_inbox;
    bool m_takesFiles = false;
};
