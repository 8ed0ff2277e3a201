#pragma once

// A private call between two copies of this program: TLS 1.3 on the call's TCP connection, then
// inside it a few frames of our own.
//
// Telling the kinds apart: a private caller's first bytes are a TLS ClientHello record (content
// type 22, version 3.x, a record length, handshake type 1, a handshake length that fills the
// record, client version 3.3, and a session id of at most 32 bytes). Anything else is a classic
// call, and so is a caller that stays quiet: a classic program sends nothing until its user types.
// A quiet caller whose first bytes are a hello after all (a private caller slow to begin) is a
// private call, as long as the listener has sent it nothing yet.
//
// Frames inside TLS: one type byte, a 4-byte big-endian payload length, the payload. TLS hands
// the reader a byte stream (records sent one by one may be read together), so the length keeps
// one send one message, as the classic protocol means it to be.
//   'C' commitment  caller -> listener   SHA-256 of the caller's random value (with a label)
//   'V' value       listener -> caller   the listener's random value, sent only after 'C'
//   'R' reveal      caller -> listener   the caller's value, which must match its commitment
//   'M' message     either way, once both have the code: one classic message as UTF-8
//   'O' 'A' 'D' 'F' 'X' 'S'  files, once both have the code and both said they take them (FileFrames.h)
//
// The code: SHA-256 over both certificates (DER) and both values, caller's first in each pair;
// its first four bytes each pick a word of wordList(). A man in the middle holds a separate TLS
// session with each end; the caller's value is fixed before the listener's is seen, and the
// listener's before the caller's is known, so it cannot steer the two codes to agree: 2^-32.

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace PrivateCall {

enum class CallKind { Classic, Private, Undecided };

// What a listener makes of the first bytes of a call (all of them it has so far).
CallKind tellKind(QByteArrayView firstBytes);
// How many bytes tellKind() needs at most to decide.
inline constexpr int bytesToDecide = 44;

inline constexpr int valueSize = 32;
inline constexpr qsizetype maxPayload = 1024 * 1024;

QByteArray commitment(QByteArrayView value);
QStringList codeWords(QByteArrayView callerCertificate, QByteArrayView listenerCertificate, QByteArrayView callerValue,
                      QByteArrayView listenerValue);
const std::array<QLatin1StringView, 256>& wordList();

// Text inside a private call is always UTF-8: both ends are this program.
QByteArray textToBytes(const QString& text);
QString bytesToText(QByteArrayView bytes);

enum class FrameType : char { Commit = 'C', Value = 'V', Reveal = 'R', Message = 'M' };

struct Frame {
    char type = 0;
    QByteArray payload;
};

QByteArray frame(FrameType type, QByteArrayView payload);

// Collects the stream and cuts it into frames. A length beyond maxPayload makes it fail for good.
class FrameReader {
public:
    void append(QByteArrayView bytes);
    std::optional<Frame> next();
    bool failed() const { return m_failed; }
    // Bytes taken in and not yet cut into a frame.
    qsizetype buffered() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
    bool m_failed = false;
};

// The commit-then-reveal exchange of one end, fed the frames it receives.
class CommitExchange {
public:
    enum class Role { Caller, Listener };

    struct Step {
        QByteArray send;                // frames to send now
        std::optional<QString> failure; // set: the call must end, with this description
    };

    CommitExchange(Role role, QByteArray ownValue, QByteArray ownCertificate, QByteArray peerCertificate);

    // The caller's commitment (the listener sends nothing first).
    QByteArray start() const;
    // Before the code is agreed, a frame of the exchange; after it, messages only.
    Step receive(const Frame& frame);

    bool agreed() const { return m_stage == Stage::Agreed; }
    const QStringList& code() const { return m_code; }

    static QString notCommittedDescription();
    static QString mismatchDescription();
    static QString brokenDescription();

private:
    enum class Stage { AwaitCommit, AwaitValue, AwaitReveal, Agreed, Failed };
    Step fail(const QString& description);
    void agree(QByteArrayView callerValue, QByteArrayView listenerValue);

    Role m_role;
    QByteArray m_ownValue;
    QByteArray m_ownCertificate;
    QByteArray m_peerCertificate;
    QByteArray m_peerCommitment;
    Stage m_stage;
    QStringList m_code;
};

} // namespace PrivateCall
