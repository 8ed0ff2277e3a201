/*
 * Builds and parses the payloads of file transfer frames, and prepares file names and sizes for
 * local use. Each builder writes its numbers through putU32 and putU64, and the matching reader
 * checks the payload's size before it touches the bytes. The type byte and length around a payload
 * are not added here. readOffer only checks that a name is valid UTF-8 and not empty; making it
 * fit for a file is left to safeFileName, and freeFileName adds a number when the name is in use.
 */
#include "FileFrames.h"

#include <QtEndian>

#include <array>

namespace FileFrames {

namespace {

void putU32(QByteArray& bytes, quint32 value)
{
    char raw[4];
    qToBigEndian(value, raw);
    bytes.append(raw, 4);
}

void putU64(QByteArray& bytes, quint64 value)
{
    char raw[8];
    qToBigEndian(value, raw);
    bytes.append(raw, 8);
}

// There is no bounds check here: the caller must have made sure that four bytes start at `at`.
quint32 getU32(QByteArrayView bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.data() + at);
}

quint64 getU64(QByteArrayView bytes, qsizetype at)
{
    return qFromBigEndian<quint64>(bytes.data() + at);
}

// Text the peer sent: UTF-8 that decodes cleanly, or nothing.
std::optional<QString> readText(QByteArrayView bytes, qsizetype limit)
{
    if (bytes.size() > limit)
        return std::nullopt;
    const QString text = QString::fromUtf8(bytes);
    // Invalid UTF-8 decodes to replacement characters, which encode back to different bytes, so
    // the comparison exposes it.
    if (text.toUtf8() != bytes)
        return std::nullopt;
    return text;
}

// Format characters include the right-to-left overrides, which can make a name look as if it had
// another extension.
bool unwanted(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Other_Format ||
           category == QChar::Separator_Line || category == QChar::Separator_Paragraph || c == u'/' || c == u'\\' ||
           c == QChar(0xFFFD);
}

} // namespace

bool isFileFrame(char type)
{
    // The enum's underlying type is fixed as char, so casting an unknown byte is well defined and
    // simply matches no case.
    switch (Type(type)) {
    case Type::Offer:
    case Type::Accept:
    case Type::Decline:
    case Type::Chunk:
    case Type::Cancel:
    case Type::Saved: return true;
    }
    return false;
}

QByteArray offer(const Offer& o)
{
    QByteArray bytes;
    putU32(bytes, o.id);
    putU64(bytes, o.size);
    // The hash must be at least hashSize bytes long: left() only cuts a longer one, and readOffer
    // expects the name at byte 44.
    bytes.append(o.sha256.left(hashSize));
    bytes.append(o.name.toUtf8().left(maxNameBytes));
    return bytes;
}

QByteArray accept(const Accept& a)
{
    QByteArray bytes;
    putU32(bytes, a.id);
    putU64(bytes, a.offset);
    return bytes;
}

QByteArray notice(Type, const Notice& n)
{
    QByteArray bytes;
    putU32(bytes, n.id);
    // The cut is made in characters before encoding, so no UTF-8 sequence is split, which readText
    // would reject. A reason of 1024 two-byte letters takes 2048 bytes and is chopped down to 512
    // letters.
    QString reason = n.reason.left(maxReasonBytes);
    while (reason.toUtf8().size() > maxReasonBytes)
        reason.chop(1);
    bytes.append(reason.toUtf8());
    return bytes;
}

QByteArray chunk(quint32 id, QByteArrayView data)
{
    QByteArray bytes;
    bytes.reserve(4 + data.size());
    putU32(bytes, id);
    bytes.append(data);
    return bytes;
}

std::optional<Offer> readOffer(QByteArrayView p)
{
    // Id, size and hash take 4 + 8 + 32 = 44 bytes; a payload of just that size has no name and is
    // refused too.
    constexpr qsizetype fixed = 4 + 8 + hashSize;
    if (p.size() <= fixed)
        return std::nullopt;
    const std::optional<QString> name = readText(p.sliced(fixed), maxNameBytes);
    if (!name || name->isEmpty())
        return std::nullopt;
    return Offer{getU32(p, 0), getU64(p, 4), p.sliced(12, hashSize).toByteArray(), *name};
}

std::optional<Accept> readAccept(QByteArrayView p)
{
    if (p.size() != 12)
        return std::nullopt;
    return Accept{getU32(p, 0), getU64(p, 4)};
}

std::optional<Notice> readNotice(QByteArrayView p)
{
    if (p.size() < 4)
        return std::nullopt;
    const std::optional<QString> reason = readText(p.sliced(4), maxReasonBytes);
    if (!reason)
        return std::nullopt;
    return Notice{getU32(p, 0), *reason};
}

std::optional<Chunk> readChunk(QByteArrayView p)
{
    // An empty chunk is refused, and the largest payload is 4 + 65536 = 65540 bytes.
    if (p.size() <= 4 || p.size() > 4 + chunkSize)
        return std::nullopt;
    // The data is a view into p, so the chunk must not outlive the payload.
    return Chunk{getU32(p, 0), p.sliced(4)};
}

QString safeFileName(const QString& offered)
{
    QString name = offered;
    // A missing separator gives -1, so the maximum is the later of the two: "a/b\c.txt" leaves
    // "c.txt".
    const qsizetype lastSeparator = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    if (lastSeparator >= 0)
        name = name.mid(lastSeparator + 1);
    QString kept;
    kept.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        // A pair of surrogates is one character: kept or dropped together.
        if (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            const char32_t ucs4 = QChar::surrogateToUcs4(name[i], name[i + 1]);
            const auto category = QChar::category(ucs4);
            if (category != QChar::Other_Format && category != QChar::Other_PrivateUse)
                kept += name.mid(i, 2);
            ++i;
            continue;
        }
        if (!name[i].isSurrogate() && !unwanted(name[i]))
            kept += name[i];
    }
    // A name neither starts nor ends with a dot or a space.
    const auto trimmed = [](QChar c) { return c == u'.' || c.isSpace(); };
    // Trimming follows the filter because dropping a character can bring a dot or a space to the
    // edge.
    qsizetype start = 0;
    while (start < kept.size() && trimmed(kept[start]))
        ++start;
    qsizetype end = kept.size();
    while (end > start && trimmed(kept[end - 1]))
        --end;
    kept = kept.mid(start, end - start);
    if (kept.isEmpty())
        return QStringLiteral("file");

    constexpr qsizetype maxBytes = 200;
    if (kept.toUtf8().size() > maxBytes) {
        const qsizetype dot = kept.lastIndexOf(u'.');
        // An ending longer than 16 UTF-16 units, dot included, counts as part of the stem. With
        // ".txt" kept, 300 ASCII letters are cut to 196, for 200 bytes in all.
        QString extension = dot > 0 && kept.size() - dot <= 16 ? kept.mid(dot) : QString();
        QString stem = kept.left(kept.size() - extension.size());
        while (!stem.isEmpty() && (stem + extension).toUtf8().size() > maxBytes) {
            stem.chop(stem.size() > 1 && stem.back().isLowSurrogate() ? 2 : 1);
        }
        // The cut may end the stem in dots or spaces: they go too.
        while (!stem.isEmpty() && trimmed(stem.back()))
            stem.chop(1);
        kept = stem.isEmpty() ? QStringLiteral("file") + extension : stem + extension;
    }
    return kept;
}

QString freeFileName(const QString& name, const std::function<bool(const QString&)>& taken)
{
    if (!taken(name))
        return name;
    // A dot in first place starts no extension, and only the last dot counts: "a.tar.gz" splits
    // into "a.tar" and ".gz".
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
        if (!taken(candidate))
            return candidate;
    }
}

QString sizeText(quint64 bytes)
{
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    static constexpr std::array<const char*, 5> units = {"kB", "MB", "GB", "TB", "PB"};
    double value = double(bytes) / 1000.0;
    std::size_t unit = 0;
    while (value >= 999.95 && unit + 1 < units.size()) {
        value /= 1000.0;
        ++unit;
    }
    // From 9.95 on, one decimal could round up to "10.0", so whole numbers take over there: 9949
    // bytes give "9.9 kB" and 9950 give "10 kB".
    const QString number = value < 9.95 ? QString::number(value, 'f', 1) : QString::number(qRound64(value));
    return number + QLatin1Char(' ') + QLatin1StringView(units[unit]);
}

} // namespace FileFrames
