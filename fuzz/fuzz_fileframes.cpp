// Whatever payload a friend's program sends in a file frame, each reader either refuses it or
// gives fields that are written back to the same payload; an offered name, however made, is saved
// under a name that stays in the download folder and shows no hidden or control characters.
//
// The first byte picks the frame's type; the rest is its payload.

#include "FuzzCheck.h"

#include "FileFrames.h"

#include <QByteArray>
#include <QChar>
#include <QString>

#include <cstddef>
#include <cstdint>

using namespace FileFrames;

namespace {

void checkSafeName(const QString& offered)
{
    const QString name = safeFileName(offered);
    FUZZ_CHECK(!name.isEmpty());
    FUZZ_CHECK(name.toUtf8().size() <= 200);
    FUZZ_CHECK(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')));
    FUZZ_CHECK(!name.startsWith(QLatin1Char('.')) && !name.startsWith(QLatin1Char(' ')));
    FUZZ_CHECK(!name.endsWith(QLatin1Char('.')) && !name.endsWith(QLatin1Char(' ')));
    for (const QChar c : name)
        FUZZ_CHECK(c.category() != QChar::Other_Control && c.category() != QChar::Other_Format);
    // Made safe once, a name stays as it is.
    FUZZ_CHECK(safeFileName(name) == name);
}

void checkFrame(char type, QByteArrayView payload)
{
    switch (Type(type)) {
    case Type::Offer:
        if (const std::optional<Offer> o = readOffer(payload)) {
            FUZZ_CHECK(o->sha256.size() == hashSize);
            FUZZ_CHECK(o->name.toUtf8().size() <= maxNameBytes);
            const std::optional<Offer> again = readOffer(offer(*o));
            FUZZ_CHECK(again && again->id == o->id && again->size == o->size && again->sha256 == o->sha256 &&
                       again->name == o->name);
            checkSafeName(o->name);
        }
        break;
    case Type::Accept:
        if (const std::optional<Accept> a = readAccept(payload)) {
            FUZZ_CHECK(accept(*a) == payload);
        }
        break;
    case Type::Decline:
    case Type::Cancel:
    case Type::Saved:
        if (const std::optional<Notice> n = readNotice(payload)) {
            FUZZ_CHECK(n->reason.toUtf8().size() <= maxReasonBytes);
            const std::optional<Notice> again = readNotice(notice(Type(type), *n));
            FUZZ_CHECK(again && again->id == n->id && again->reason == n->reason);
        }
        break;
    case Type::Chunk:
        if (const std::optional<Chunk> c = readChunk(payload)) {
            FUZZ_CHECK(c->data.size() <= chunkSize);
            FUZZ_CHECK(chunk(c->id, c->data) == payload);
        }
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkFrame(bytes.at(0), QByteArrayView(bytes).sliced(1));
    checkSafeName(QString::fromUtf8(QByteArrayView(bytes).sliced(1)));
    return 0;
}
