// Whatever bytes one read brings: the code page turns them into text and back unchanged, and the
// classification agrees with the marker table, keeps the argument whole and shows chat text from
// after its first caret. Text of any UTF-16 content encodes to one byte a character.

#include "FuzzCheck.h"

#include "CodePage.h"
#include "Cues.h"
#include "WireFormat.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void checkBytes(const QByteArray& bytes)
{
    const QString text = CodePage::toText(bytes);
    FUZZ_CHECK(text.size() == bytes.size());
    FUZZ_CHECK(CodePage::fromText(text) == bytes);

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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    checkBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    checkText(data, size);
    return 0;
}
