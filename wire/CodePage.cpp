#include "CodePage.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>

namespace CodePage {

namespace {

// The characters of bytes 0x80-0x9F; every other byte stands for the code point of its own value.
// The five bytes the code page leaves undefined keep their control characters, so every byte
// survives a round trip.
constexpr std::array<char16_t, 32> upperControlRange{
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021', // 80-87
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F', // 88-8F
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014', // 90-97
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178', // 98-9F
};

constexpr std::array<char16_t, 256> makeDecodeTable()
{
    std::array<char16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        table[byte] = byte >= 0x80 && byte <= 0x9F ? upperControlRange[byte - 0x80] : char16_t(byte);
    return table;
}

constexpr std::array<char16_t, 256> decodeTable = makeDecodeTable();

constexpr char unrepresentable = '?';

// The byte for a character of 0x80-0xFFFF that is not a surrogate, or '?'. Read from the same
// table as decoding, so the two directions cannot disagree; only the 32 characters of bytes
// 0x80-0x9F need a search.
char encodeWide(char16_t c)
{
    if (c >= 0xA0 && c <= 0xFF)
        return char(c);
    for (std::size_t i = 0; i < upperControlRange.size(); ++i) {
        if (upperControlRange[i] == c)
            return char(0x80 + i);
    }
    return unrepresentable;
}

} // namespace

bool holds(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 && (QChar::isSurrogate(u) || encodeWide(u) == unrepresentable))
            return false;
    }
    return true;
}

QByteArray fromText(const QString& text)
{
    const QChar* in = text.constData();
    const qsizetype length = text.size();
    QByteArray bytes(length, Qt::Uninitialized);
    char* out = bytes.data();
    qsizetype written = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = in[i].unicode();
        if (c < 0x80) {
            out[written++] = char(c);
        } else if (QChar::isSurrogate(c)) {
            // A character beyond the basic plane is one character, so one '?' for the whole pair.
            if (QChar::isHighSurrogate(c) && i + 1 < length && in[i + 1].isLowSurrogate())
                ++i;
            out[written++] = unrepresentable;
        } else {
            out[written++] = encodeWide(c);
        }
    }
    bytes.truncate(written);
    return bytes;
}

QString toText(QByteArrayView bytes)
{
    const qsizetype length = bytes.size();
    QString text(length, Qt::Uninitialized);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    auto* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < length; ++i)
        out[i] = decodeTable[in[i]];
    return text;
}

} // namespace CodePage
