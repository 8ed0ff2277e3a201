#pragma once

#include "ChatControls.h"
#include "Cues.h"

#include <QObject>

class SocketControl;
class SoundPlayer;

// What this side sends: the chat line, a note, a link and the eleven cues. Text that could not be
// sent stays in its box, and the status line says why.
class OutgoingActions : public QObject {
    Q_OBJECT

public:
    OutgoingActions(const ChatControls& controls, SocketControl& socket, SoundPlayer& sound, QObject* parent = nullptr);

    void onSendClicked();
    void onPopUpClicked();
    void onWebSiteClicked();
    void onCueClicked(SoundCue cue);

private:
    void focusReturn();

    ChatControls m_controls;
    SocketControl& m_socket;
    SoundPlayer& m_sound;
};
