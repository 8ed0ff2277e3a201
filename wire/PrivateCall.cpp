/*
 * Tells a private call from a classic one by its first bytes, cuts the stream into frames and runs
 * the exchange that gives both ends the same four code words. FrameReader takes bytes in through
 * append() and hands out whole frames through next(); CommitExchange judges frames through
 * receive(). The caller opens with start(), the listener answers with its value, and the caller
 * then reveals its own. Both ends finish in agree(), which computes the code. Nothing is sent from
 * here: the bytes to send, or a failure, come back in a Step.
 */
#include "PrivateCall.h"

#include "FileFrames.h"
#include "WireText.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace PrivateCall {

namespace {

using L = QLatin1StringView;

// Common, concrete English words, easy to say and to tell apart by ear.
// clang-format off
const std::array<L, 256> words = {
    L("acid"), L("acorn"), L("actor"), L("adult"), L("aisle"), L("alarm"), L("album"), L("alley"), L("amber"), L("anchor"), L("angle"), L("ankle"),
    L("apple"), L("apron"), L("arena"), L("arrow"), L("atlas"), L("attic"), L("autumn"), L("avenue"), L("award"), L("bacon"), L("badge"), L("bagel"),
    L("baker"), L("banjo"), L("barn"), L("basket"), L("beach"), L("beard"), L("beaver"), L("beetle"), L("bench"), L("berry"), L("bicycle"), L("bird"),
    L("blanket"), L("blossom"), L("board"), L("bottle"), L("bread"), L("brick"), L("bridge"), L("broom"), L("bubble"), L("bucket"), L("butter"),
    L("button"), L("cabbage"), L("cabin"), L("cactus"), L("camel"), L("candle"), L("canoe"), L("canyon"), L("carpet"), L("carrot"), L("castle"),
    L("cattle"), L("cellar"), L("cement"), L("cherry"), L("chess"), L("chimney"), L("circle"), L("clock"), L("cloud"), L("clover"), L("coach"),
    L("coconut"), L("coffee"), L("comet"), L("copper"), L("corner"), L("cotton"), L("cousin"), L("cowboy"), L("crayon"), L("cricket"), L("crown"),
    L("cup"), L("curtain"), L("daisy"), L("dancer"), L("desert"), L("diamond"), L("dinner"), L("doctor"), L("dolphin"), L("donkey"), L("dragon"),
    L("drawer"), L("dream"), L("drum"), L("dune"), L("eagle"), L("earth"), L("elbow"), L("engine"), L("falcon"), L("farmer"), L("feather"), L("fence"),
    L("ferry"), L("fiddle"), L("field"), L("finger"), L("flame"), L("flower"), L("forest"), L("fossil"), L("fountain"), L("fox"), L("frog"),
    L("garden"), L("garlic"), L("giant"), L("ginger"), L("glacier"), L("glove"), L("goat"), L("grape"), L("grass"), L("guitar"), L("hammer"),
    L("harbor"), L("harvest"), L("hawk"), L("hazel"), L("helmet"), L("honey"), L("horse"), L("hotel"), L("igloo"), L("island"), L("jacket"),
    L("jelly"), L("jewel"), L("jungle"), L("kayak"), L("kettle"), L("kitten"), L("ladder"), L("lake"), L("lamp"), L("lantern"), L("lemon"),
    L("letter"), L("lily"), L("lion"), L("lizard"), L("lobster"), L("magnet"), L("mango"), L("maple"), L("marble"), L("meadow"), L("melon"),
    L("mirror"), L("monkey"), L("moon"), L("mountain"), L("muffin"), L("needle"), L("nest"), L("noodle"), L("ocean"), L("olive"), L("onion"),
    L("orange"), L("orchid"), L("otter"), L("owl"), L("paddle"), L("palace"), L("panda"), L("paper"), L("parrot"), L("peach"), L("peanut"),
    L("pencil"), L("pepper"), L("piano"), L("pickle"), L("pillow"), L("pilot"), L("pirate"), L("planet"), L("plum"), L("pocket"), L("pony"),
    L("potato"), L("pumpkin"), L("puppy"), L("quilt"), L("rabbit"), L("radio"), L("rainbow"), L("raven"), L("ribbon"), L("river"), L("robin"),
    L("rocket"), L("saddle"), L("sailor"), L("salad"), L("salmon"), L("sandal"), L("saucer"), L("scarf"), L("school"), L("shadow"), L("shark"),
    L("sheep"), L("shell"), L("silver"), L("singer"), L("sketch"), L("sled"), L("snail"), L("spider"), L("spoon"), L("squirrel"), L("stable"),
    L("star"), L("statue"), L("stove"), L("sugar"), L("summer"), L("sunset"), L("swan"), L("table"), L("ticket"), L("tiger"), L("toast"), L("tomato"),
    L("tower"), L("tractor"), L("train"), L("tulip"), L("tunnel"), L("turtle"), L("umbrella"), L("valley"), L("velvet"), L("violin"), L("wagon"),
    L("walnut"), L("whale"), L("wheat"), L("window"), L("winter"), L("wizard"), L("wolf"), L("yogurt"), L("zebra"),};
// clang-format on

void addField(QCryptographicHash& hash, QByteArrayView field)
{
    // The length in front keeps the borders between fields in the hash: without it, "ab" then "c"
    // would hash the same as "a" then "bc".
    char length[4];
    qToBigEndian(quint32(field.size()), length);
    hash.addData(QByteArrayView(length, 4));
    hash.addData(field);
}

// Reads `count` big-endian bytes, at most 4 for the value to fit. The cast to quint8 stops a byte
// of 0x80 or more from being sign-extended where char is signed. The bytes 0x02 0x00 give (2 << 8)
// | 0 = 512.
quint32 readLength(const char* bytes, int count)
{
    quint32 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | quint8(bytes[i]);
    return value;
}

} // namespace

CallKind tellKind(QByteArrayView b)
{
    const qsizetype n = b.size();
    const auto at = [&](qsizetype i) { return quint8(b[i]); };
    // Each check is made as soon as its bytes are there; a prefix that passes all so far is undecided.
    if (n < 1)
        return CallKind::Undecided;
    // One wrong byte settles the call as classic, so typed text is told apart at once: 'H' is 72,
    // not 22.
    if (at(0) != 22)
        return CallKind::Classic;
    if (n > 1 && at(1) != 3)
        return CallKind::Classic;
    if (n > 2 && (at(2) < 1 || at(2) > 3))
        return CallKind::Classic;
    // The smallest ClientHello is 45 bytes; a record holds at most 2^14.
    const quint32 recordLength = n > 4 ? readLength(b.data() + 3, 2) : 0;
    // recordLength stays 0 until both of its bytes are in, hence the repeated test of n.
    if (n > 4 && (recordLength < 45 || recordLength > 16384))
        return CallKind::Classic;
    if (n > 5 && at(5) != 1)
        return CallKind::Classic;
    // The record length also covers the 4-byte handshake header, so a record of 512 bytes needs a
    // handshake length of 508. A hello split over several records therefore counts as classic.
    if (n > 8 && readLength(b.data() + 6, 3) + 4 != recordLength)
        return CallKind::Classic;
    if (n > 9 && at(9) != 3)
        return CallKind::Classic;
    if (n > 10 && at(10) != 3)
        return CallKind::Classic;
    // 32 random bytes, then the session id's length.
    if (n > 43 && at(43) > 32)
        return CallKind::Classic;
    // Byte 43 is the last one tested: 5 bytes of record header, 4 of handshake header, 2 of
    // version and 32 random ones come before it. With 44 bytes every check has run; a shorter
    // prefix has to be passed in again, from its start, once more bytes have arrived.
    return n >= bytesToDecide ? CallKind::Private : CallKind::Undecided;
}

// The label differs from the one in codeWords(), which keeps the two uses of the hash apart. Both
// ends must use the same label, or receive() reports a mismatch.
QByteArray commitment(QByteArrayView value)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("yammerly private call commitment"));
    addField(hash, value);
    return hash.result();
}

// The order of the arguments is part of the result: if the two ends passed them in different
// orders, their words would differ.
QStringList codeWords(QByteArrayView callerCertificate, QByteArrayView listenerCertificate, QByteArrayView callerValue,
                      QByteArrayView listenerValue)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("yammerly private call code"));
    addField(hash, callerCertificate);
    addField(hash, listenerCertificate);
    addField(hash, callerValue);
    addField(hash, listenerValue);
    const QByteArray digest = hash.result();
    QStringList code;
    // The cast gives an index from 0 to 255 even where char is signed, and the list has an entry
    // for each. Digest bytes may repeat, so a word can occur twice. A byte of 0 picks "acid" and a
    // byte of 2 picks "actor".
    for (int i = 0; i < 4; ++i)
        code.append(QString(words[quint8(digest[i])]));
    return code;
}

const std::array<QLatin1StringView, 256>& wordList()
{
    return words;
}

QByteArray textToBytes(const QString& text)
{
    return WireText::encode(text, WireText::Charset::Utf8);
}

QString bytesToText(QByteArrayView bytes)
{
    return WireText::decode(bytes, WireText::Charset::Utf8);
}

// A payload of 3 bytes becomes 8 bytes: the type, 0 0 0 3, then the data. No limit is applied
// here, but a FrameReader fails on a payload over maxPayload, so the sender must not exceed it.
QByteArray frame(FrameType type, QByteArrayView payload)
{
    QByteArray bytes(5, Qt::Uninitialized);
    bytes[0] = char(type);
    qToBigEndian(quint32(payload.size()), bytes.data() + 1);
    bytes.append(payload);
    return bytes;
}

// After a failure new bytes are dropped, since nothing tells where the next frame would begin.
void FrameReader::append(QByteArrayView bytes)
{
    if (!m_failed)
        m_buffer.append(bytes);
}

// One append() may complete several frames, so call this until it returns nothing. That can mean
// either an incomplete frame or a failure; failed() tells which.
std::optional<Frame> FrameReader::next()
{
    if (m_failed || m_buffer.size() < 5)
        return std::nullopt;
    const quint32 length = readLength(m_buffer.constData() + 1, 4);
    // The length is checked as soon as the header is in, so the reader never collects bytes
    // towards an oversized frame.
    if (length > quint32(maxPayload)) {
        m_failed = true;
        m_buffer.clear();
        return std::nullopt;
    }
    if (m_buffer.size() < 5 + qsizetype(length))
        return std::nullopt;
    // mid() copies the payload, so the frame stays valid when its bytes leave the buffer. A length
    // of 0 gives an empty payload.
    Frame frame{m_buffer[0], m_buffer.mid(5, length)};
    m_buffer.remove(0, 5 + length);
    return frame;
}

// The own value must be valueSize bytes long, or the peer's receive() refuses it.
CommitExchange::CommitExchange(Role role, QByteArray ownValue, QByteArray ownCertificate, QByteArray peerCertificate)
    : m_role(role)
    , m_ownValue(std::move(ownValue))
    , m_ownCertificate(std::move(ownCertificate))
    , m_peerCertificate(std::move(peerCertificate))
    , m_stage(role == Role::Caller ? Stage::AwaitValue : Stage::AwaitCommit)
{
}

// This leaves the stage as it is: the caller waits for the listener's value from construction on,
// and the listener answers only once this frame reaches it.
QByteArray CommitExchange::start() const
{
    if (m_role != Role::Caller)
        return {};
    return frame(FrameType::Commit, commitment(m_ownValue));
}

CommitExchange::Step CommitExchange::receive(const Frame& f)
{
    const auto type = FrameType(f.type);
    switch (m_stage) {
    case Stage::AwaitCommit:
        if (type == FrameType::Reveal || type == FrameType::Value)
            return fail(notCommittedDescription());
        if (type != FrameType::Commit || f.payload.size() != 32)
            return fail(brokenDescription());
        // The commitment is kept to check the reveal against. The listener's value goes out only
        // now, because a caller that saw it earlier could choose its own value to suit it.
        m_peerCommitment = f.payload;
        m_stage = Stage::AwaitReveal;
        return {frame(FrameType::Value, m_ownValue), std::nullopt};
    case Stage::AwaitReveal:
        if (type != FrameType::Reveal || f.payload.size() != valueSize)
            return fail(brokenDescription());
        // This check comes before agree(), so no code is made from a value other than the one
        // committed to.
        if (commitment(f.payload) != m_peerCommitment)
            return fail(mismatchDescription());
        agree(f.payload, m_ownValue);
        return {};
    case Stage::AwaitValue:
        if (type != FrameType::Value || f.payload.size() != valueSize)
            return fail(brokenDescription());
        // The caller counts as agreed before its reveal is sent, and so before the listener has
        // checked it.
        agree(m_ownValue, f.payload);
        return {frame(FrameType::Reveal, m_ownValue), std::nullopt};
    // A welcome frame changes nothing here and gives an empty Step; its content is left to the
    // code that called receive(). A second Commit, Value or Reveal ends the call.
    case Stage::Agreed:
        // Whether file frames are welcome is the channel's to judge.
        if (type == FrameType::Message || FileFrames::isFileFrame(f.type))
            return {};
        return fail(brokenDescription());
    // Failure is final: each later frame gets the general description, whatever the first reason
    // was.
    case Stage::Failed: break;
    }
    return fail(brokenDescription());
}

QString CommitExchange::notCommittedDescription()
{
    return QStringLiteral("Private call refused: the caller did not commit to its value first");
}

QString CommitExchange::mismatchDescription()
{
    return QStringLiteral("Private call refused: the caller's value does not match its commitment");
}

QString CommitExchange::brokenDescription()
{
    return QStringLiteral("Private call ended: the other program broke the exchange of the code");
}

CommitExchange::Step CommitExchange::fail(const QString& description)
{
    m_stage = Stage::Failed;
    return {QByteArray(), description};
}

// Each end knows the certificates as its own and its peer's, so they are swapped by role to put
// the caller's first on both ends. The values already arrive in that order.
void CommitExchange::agree(QByteArrayView callerValue, QByteArrayView listenerValue)
{
    const bool caller = m_role == Role::Caller;
    m_code = codeWords(caller ? m_ownCertificate : m_peerCertificate, caller ? m_peerCertificate : m_ownCertificate,
                       callerValue, listenerValue);
    m_stage = Stage::Agreed;
}

} // namespace PrivateCall
