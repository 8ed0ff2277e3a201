#pragma once

#include <QByteArrayView>

class QByteArray;
class QString;

// The 8-bit code page both peers speak: Windows-1252. Every byte value decodes to one character
// and that character encodes back to the same byte; the five bytes Windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the control characters of the same number.
namespace CodePage {

// Whether every character of the text has a byte here (a surrogate pair never has).
bool holds(const QString& text);
// One byte per character; a character outside the code page becomes "?". The wire never sends
// such a text in this code page (see WireText), so the "?" is only ever seen by a caller that
// did not ask holds() first.
QByteArray fromText(const QString& text);
QString toText(QByteArrayView bytes);

} // namespace CodePage
