#include "WireText.h"

#include "CodePage.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

namespace WireText {

namespace {

// QString::toUtf8() would write "?" for a surrogate without its partner; the encoder writes the
// replacement character, which says that something stood there without looking typed. A leading
// U+FEFF is a character of the message, not a byte-order mark to drop.
QByteArray toUtf8(const QString& text)
{
    QStringEncoder encoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return encoder.encode(text);
}

// QString::fromUtf8() drops a leading U+FEFF too, so a message that starts with one is read apart.
QString fromUtf8(QByteArrayView bytes)
{
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace

QByteArray encode(const QString& text, Charset charset)
{
    if (charset == Charset::Classic && CodePage::holds(text))
        return CodePage::fromText(text);
    return toUtf8(text);
}

QString decode(QByteArrayView bytes, Charset charset)
{
    // Valid UTF-8 without a multi-byte sequence is ASCII, which both readings agree on, so one
    // vectorised check covers the common case; everything else is Windows-1252.
    if (charset == Charset::Utf8 || bytes.isValidUtf8())
        return fromUtf8(bytes);
    return CodePage::toText(bytes);
}

QString asRead(const QString& text, Charset charset)
{
    return decode(encode(text, charset), charset);
}

} // namespace WireText
