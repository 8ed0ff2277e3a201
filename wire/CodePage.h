#pragma once

class QByteArray;
class QString;

// The 8-bit code page both peers speak: Windows-1252. Every byte value decodes to one character
// and that character encodes back to the same byte; the five bytes Windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the control characters of the same number.
namespace CodePage {

// One byte per character; a character outside the code page becomes "?".
QByteArray fromText(const QString& text);
QString toText(const QByteArray& bytes);

} // namespace CodePage
