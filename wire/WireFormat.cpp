/*
 * Sending puts a marker in front of the text, or nothing for chat, and receiving tests the first
 * character against the same markers, so both directions must change together.
 */
#include "WireFormat.h"

#include "WireText.h"

#include <QByteArray>

namespace WireFormat {

QString composeWebLink(const QString& address)
{
    return webLinkMarker + address;
}

QString composePopupNote(const QString& note)
{
    return popupNoteMarker + note;
}

QString composeCue(SoundCue cue)
{
    return QString(QChar(Cues::info(cue).marker));
}

QString composeChatText(const QString& text)
{
    return text;
}

ReceivedMessage classify(const QString& received)
{
    ReceivedMessage message;
    // front() needs at least one character; an empty message keeps the defaults, chat text with
    // nothing to display.
    if (received.isEmpty())
        return message;

    const QChar marker = received.front();
    if (marker == webLinkMarker || marker == popupNoteMarker) {
        message.kind = marker == webLinkMarker ? MessageKind::WebLink : MessageKind::PopupNote;
        message.argument = received.mid(1);
        return message;
    }
    if (const CueInfo* cue = Cues::forMarker(marker)) {
        message.kind = MessageKind::CueMessage;
        message.cue = cue->cue;
        return message;
    }

    // "ann^hi^" has its caret at 3 and shows "hi^"; without a caret indexOf gives -1 and the whole
    // text shows.
    const qsizetype caret = received.indexOf(u'^');
    message.displayText = caret < 0 ? received : received.mid(caret + 1);
    return message;
}

ReceivedMessage classify(const QByteArray& received)
{
    return classify(WireText::decode(received));
}

} // namespace WireFormat
