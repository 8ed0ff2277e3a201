#pragma once

// The wire format between two peers.
//
// One TCP connection carries text in the Windows-1252 code page, one byte per character. There is
// no handshake, no framing and no line end: each message is handed to the socket in one send, and
// the receiver takes everything one read brings as one message. Two messages read together are
// therefore one; a message that arrives in two pieces is two.
//
// The first character decides the kind:
//   `  (96)  web link    the rest is an address              composed by the Web Site button
//   |  (124) pop-up note the rest is a note for a message box composed by the Popup button
//   ~ @ ! $ % & # ^ _ = }  a sound cue (see Cues), sent as the marker alone; anything after it in
//                          a received message is ignored
//   anything else, or nothing: chat text, sent exactly as typed
//
// A received chat text is shown from after its first caret, when it has one (a caret in first
// place is the Sting cue, so only a caret at the second place or later counts); later carets stay.

#include "Cues.h"

#include <QString>

#include <optional>

class QByteArray;

enum class MessageKind { WebLink, PopupNote, CueMessage, ChatText };

struct ReceivedMessage {
    MessageKind kind = MessageKind::ChatText;
    QString argument;            // WebLink and PopupNote: the text after the marker
    std::optional<SoundCue> cue; // CueMessage
    QString displayText;         // ChatText
};

namespace WireFormat {

inline constexpr QChar webLinkMarker = u'`';
inline constexpr QChar popupNoteMarker = u'|';

QString composeWebLink(const QString& address);
QString composePopupNote(const QString& note);
QString composeCue(SoundCue cue);
QString composeChatText(const QString& text);

ReceivedMessage classify(const QString& received);
// The same, straight from the bytes of one read.
ReceivedMessage classify(const QByteArray& received);

} // namespace WireFormat
