#pragma once

#include <QByteArrayView>

class QByteArray;
class QString;

// How the text of a message becomes the bytes of the wire, and back.
//
// A classic peer speaks Windows-1252 only (see CodePage). A message all of whose characters that
// code page holds leaves in it, byte for byte as a classic peer expects; any other message leaves
// as UTF-8, whole, so that no character is lost on the way. On reading, bytes that are valid UTF-8
// and hold at least one multi-byte sequence are UTF-8; anything else is Windows-1252. Plain ASCII
// reads the same either way.
//
// What a classic peer makes of a UTF-8 message is its own reading of the bytes: two to four
// Windows-1252 characters for each character beyond ASCII (Привет shows as ÐŸÑ€Ð¸Ð²ÐµÑ‚).
namespace WireText {

enum class Charset {
    // Windows-1252 where the message fits it, else UTF-8; read by the rule above. For any peer.
    Classic,
    // UTF-8 both ways, always: for a connection whose two ends are both known to speak it.
    Utf8,
};

QByteArray encode(const QString& text, Charset charset = Charset::Classic);
QString decode(QByteArrayView bytes, Charset charset = Charset::Classic);

// The text as a peer that reads by the same charset will show it. It differs from the text only
// where Windows-1252 bytes happen to be valid UTF-8 ("Ã©" is read as "é") and where a surrogate
// stands alone (it travels as U+FFFD).
QString asRead(const QString& text, Charset charset = Charset::Classic);

} // namespace WireText
