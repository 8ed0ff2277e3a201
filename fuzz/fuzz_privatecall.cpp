// Whatever a caller's first bytes are, the listener's verdict on them never changes its mind as
// more bytes come, and only a TLS ClientHello's start is taken for a private call. Whatever frames
// either end of a private call receives, it agrees on a code only after a commitment, the value
// it committed to, and nothing else first; once agreed, it lets through only messages and file
// frames.

#include "FuzzCheck.h"

#include "FileFrames.h"
#include "PrivateCall.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using namespace PrivateCall;

namespace {

void checkFirstBytes(const QByteArray& bytes)
{
    CallKind decided = CallKind::Undecided;
    for (qsizetype n = 0; n <= bytes.size() && n <= bytesToDecide + 4; ++n) {
        const CallKind kind = tellKind(QByteArrayView(bytes).first(n));
        if (decided != CallKind::Undecided)
            FUZZ_CHECK(kind == decided);
        decided = kind;
        if (n >= bytesToDecide)
            FUZZ_CHECK(kind != CallKind::Undecided);
    }
    if (decided == CallKind::Private)
        FUZZ_CHECK(quint8(bytes[0]) == 22 && bytes[1] == 3 && bytes[5] == 1 && bytes[9] == 3 && bytes[10] == 3);
}

void checkExchange(const QByteArray& stream, CommitExchange::Role role)
{
    const QByteArray ownValue(valueSize, 'o');
    CommitExchange exchange(role, ownValue, "own certificate", "peer certificate");
    FrameReader reader;
    reader.append(stream);
    QByteArray commitmentSeen;
    bool failed = false;
    while (std::optional<Frame> f = reader.next()) {
        const bool wasAgreed = exchange.agreed();
        const CommitExchange::Step step = exchange.receive(*f);
        if (step.failure) {
            FUZZ_CHECK(!exchange.agreed());
            failed = true;
            break;
        }
        if (role == CommitExchange::Role::Listener && !wasAgreed) {
            if (f->type == char(FrameType::Commit))
                commitmentSeen = f->payload;
            if (exchange.agreed()) {
                // Agreed on the reveal of exactly the value committed to.
                FUZZ_CHECK(f->type == char(FrameType::Reveal));
                FUZZ_CHECK(!commitmentSeen.isEmpty() && commitment(f->payload) == commitmentSeen);
            }
        }
        if (role == CommitExchange::Role::Caller && !wasAgreed && exchange.agreed())
            FUZZ_CHECK(f->type == char(FrameType::Value) && step.send == frame(FrameType::Reveal, ownValue));
        if (wasAgreed)
            FUZZ_CHECK(f->type == char(FrameType::Message) || FileFrames::isFileFrame(f->type));
    }
    if (exchange.agreed() && !failed)
        FUZZ_CHECK(exchange.code().size() == 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkFirstBytes(bytes);
    checkExchange(bytes, CommitExchange::Role::Listener);
    checkExchange(bytes, CommitExchange::Role::Caller);
    return 0;
}
