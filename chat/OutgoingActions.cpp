/*
 * Turns clicks into messages for the peer: a handler reads its box, has WireFormat compose the
 * message, and clears the box only once SendData reports no failure. The handlers keep no state
 * between clicks. All but the note handler end by returning the focus to the message box.
 */
#include "OutgoingActions.h"

#include "Colour.h"
#include "FocusReturn.h"
#include "SocketControl.h"
#include "SoundPlayer.h"
#include "StatusLine.h"
#include "Transcript.h"
#include "WireFormat.h"
#include "WireText.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

OutgoingActions::OutgoingActions(const ChatControls& controls, SocketControl& socket, SoundPlayer& sound,
                                 QObject* parent)
    : QObject(parent)
    , m_controls(controls)
    , m_socket(socket)
    , m_sound(sound)
{
    connect(m_controls.cmdSend, &QPushButton::clicked, this, &OutgoingActions::onSendClicked);
    connect(m_controls.cmdPopUp, &QPushButton::clicked, this, &OutgoingActions::onPopUpClicked);
    connect(m_controls.cmdWebSite, &QPushButton::clicked, this, &OutgoingActions::onWebSiteClicked);
    // Button i is paired with row i of the cue table, so both must keep the same order. The cue is
    // captured by value, as the loop variable is gone when a click comes.
    for (std::size_t i = 0; i < Cues::table().size(); ++i) {
        const SoundCue cue = Cues::table()[i].cue;
        connect(m_controls.cueButtons[i], &QPushButton::clicked, this, [this, cue] { onCueClicked(cue); });
    }
}

void OutgoingActions::onSendClicked()
{
    const QString text = m_controls.txtMessage->text();
    if (text.isEmpty())
        return;

    // What was not sent stays in the box; the status line says why.
    Guarded guard([this](const QString& description) {
        m_controls.lblStatus->setText(description);
        focusReturn();
    });
    // Only the closed state is caught here; in any other state SendData decides, and its failure
    // takes the same path through the guard.
    if (m_socket.State() == SocketControl::sckClosed) {
        (void)guard.attempt(SocketControl::notConnectedDescription());
        return;
    }
    // Stopping here on failure keeps an unsent line out of the transcript.
    if (!guard.attempt(m_socket.SendData(WireFormat::composeChatText(text))))
        return;
    // The line as the peer will read it, which is the typed line but, on a classic call, for bytes
    // that happen to read as UTF-8 (see WireText).
    m_controls.RTFText->appendEntry(WireText::asRead(text, m_socket.textCharset()),
                                    QColor::fromRgb(TranscriptColours::own));
    m_controls.txtMessage->clear();
    focusReturn();
}

void OutgoingActions::onPopUpClicked()
{
    const QString note = m_controls.txtPopup->text();
    if (note.isEmpty())
        return;
    // A Failure tests true when there is an error, so this branch keeps the note for another try.
    if (const Failure failure = m_socket.SendData(WireFormat::composePopupNote(note))) {
        m_controls.lblStatus->setText(*failure);
        return;
    }
    m_controls.txtPopup->clear();
}

void OutgoingActions::onWebSiteClicked()
{
    const QString address = m_controls.txtURL->text();
    if (address.isEmpty())
        return;
    if (const Failure failure = m_socket.SendData(WireFormat::composeWebLink(address)))
        m_controls.lblStatus->setText(*failure);
    else
        m_controls.txtURL->clear();
    focusReturn();
}

void OutgoingActions::onCueClicked(SoundCue cue)
{
    // The cue plays here whether or not it reached the peer.
    StepWise steps;
    // A failed send leaves the status line unchanged.
    steps.attempt(m_socket.SendData(WireFormat::composeCue(cue)));
    if (m_controls.Option1->isChecked())
        m_sound.play(QString(Cues::info(cue).soundFile));
    focusReturn();
}

void OutgoingActions::focusReturn()
{
    returnFocusTo(m_controls.txtMessage);
}
