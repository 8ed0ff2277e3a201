// Whatever bytes one read brings: the code page turns them into text and back unchanged; the wire
// reading takes valid UTF-8 as UTF-8, loses nothing of it and leaves every other read to the code
// page; the classification agrees with the marker table, keeps the argument whole and shows chat
// text from after its first caret. Text of any UTF-16 content leaves without a question mark of
// ours and, but for Windows-1252 that happens to be UTF-8, reads back as itself.

#include "FuzzCheck.h"

#include "CodePage.h"
#include "Cues.h"
#include "WireFormat.h"
#include "WireText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

bool isAscii(QByteArrayView bytes)
{
    for (const char b : bytes) {
        if (static_cast<unsigned char>(b) >= 0x80)
            return false;
    }
    return true;
}

void checkBytes(const QByteArray& bytes)
{
    const QString classic = CodePage::toText(bytes);
    FUZZ_CHECK(classic.size() == bytes.size());
    FUZZ_CHECK(CodePage::fromText(classic) == bytes);

    const QString text = WireText::decode(bytes);
    const bool utf8 = QByteArrayView(bytes).isValidUtf8();
    if (utf8) {
        // Nothing lost: the text is the bytes again, a byte-order mark at the start included.
        FUZZ_CHECK(WireText::encode(text, WireText::Charset::Utf8) == bytes);
        FUZZ_CHECK(WireText::decode(bytes, WireText::Charset::Utf8) == text);
    } else {
        FUZZ_CHECK(text == classic);
    }
    // No replacement character of the reading's own.
    FUZZ_CHECK(!text.contains(QChar(QChar::ReplacementCharacter)) || bytes.contains("\xEF\xBF\xBD"));
    // Sent on, it leaves as it came, unless it was UTF-8 that the code page holds.
    FUZZ_CHECK(WireText::encode(text) == bytes || (utf8 && !isAscii(bytes) && CodePage::holds(text)));

    const ReceivedMessage message = WireFormat::classify(bytes);
    const ReceivedMessage fromText = WireFormat::classify(text);
    FUZZ_CHECK(message.kind == fromText.kind && message.argument == fromText.argument
               && message.cue == fromText.cue && message.displayText == fromText.displayText);

    if (text.isEmpty()) {
        FUZZ_CHECK(message.kind == MessageKind::ChatText && message.displayText.isEmpty());
        return;
    }
    const QChar first = text.front();
    switch (message.kind) {
    case MessageKind::WebLink:
        FUZZ_CHECK(first == u'`');
        FUZZ_CHECK(WireFormat::composeWebLink(message.argument) == text);
        break;
    case MessageKind::PopupNote:
        FUZZ_CHECK(first == u'|');
        FUZZ_CHECK(WireFormat::composePopupNote(message.argument) == text);
        break;
    case MessageKind::CueMessage:
        FUZZ_CHECK(message.cue.has_value());
        FUZZ_CHECK(QChar(Cues::info(*message.cue).marker) == first);
        FUZZ_CHECK(WireFormat::composeCue(*message.cue) == QString(first));
        break;
    case MessageKind::ChatText: {
        FUZZ_CHECK(first != u'`' && first != u'|' && !Cues::forMarker(first));
        const qsizetype caret = text.indexOf(u'^');
        FUZZ_CHECK(message.displayText == (caret < 0 ? text : text.mid(caret + 1)));
        FUZZ_CHECK(message.argument.isEmpty() && !message.cue);
        break;
    }
    }
}

// The same input read as UTF-16 code units, lone surrogates and all.
void checkText(const std::uint8_t* data, std::size_t size)
{
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(text.data(), data, (size / 2) * 2);
    const QByteArray bytes = CodePage::fromText(text);

    // One byte a character: a surrogate pair is one character, a lone surrogate is one too.
    qsizetype characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++characters) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    }
    FUZZ_CHECK(bytes.size() == characters);
    // A character the code page lacks becomes "?"; one it has comes back as itself.
    const QString decoded = CodePage::toText(bytes);
    FUZZ_CHECK(CodePage::fromText(decoded) == bytes);
    for (qsizetype i = 0, j = 0; i < text.size(); ++i, ++j) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        FUZZ_CHECK(decoded.at(j) == text.at(i) || decoded.at(j) == u'?');
        if (pair)
            ++i;
    }

    // On the wire: no question mark but those typed, and the text back, a lone surrogate as the
    // replacement character, unless the code page's bytes for it read as UTF-8.
    const QByteArray wire = WireText::encode(text);
    FUZZ_CHECK(wire.count('?') == text.count(u'?'));
    QString expected = text;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (expected.at(i).isHighSurrogate() && i + 1 < expected.size() && expected.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (expected.at(i).isSurrogate()) {
            expected[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    const bool accident = CodePage::holds(text) && !isAscii(wire) && QByteArrayView(wire).isValidUtf8();
    FUZZ_CHECK(accident || WireText::decode(wire) == expected);
    // What the code page holds leaves byte for byte as a classic peer reads it.
    FUZZ_CHECK(!CodePage::holds(text) || wire == CodePage::fromText(text));
    FUZZ_CHECK(CodePage::holds(text) || !isAscii(wire));
    FUZZ_CHECK(WireText::decode(WireText::encode(text, WireText::Charset::Utf8), WireText::Charset::Utf8) == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    checkBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    checkText(data, size);
    return 0;
}
