/*
 * Runs the connection's buttons and socket events against one socket, and shows the outcome in the
 * status line, the enabled buttons, the sounds and the focus. Two button patterns cover the
 * states: open, where a call or a listen can begin, and engaged, where only Disconnect is left.
 * Listen and Connect collect failures in a StepWise and write the last one over the hopeful status
 * text at the end. The port box is corrected by applyPortCheck() before either of them reads it.
 */
#include "ConnectionControl.h"

#include "Cues.h"
#include "FocusReturn.h"
#include "SocketControl.h"
#include "SoundPlayer.h"
#include "StatusLine.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

const QString listeningText = QStringLiteral("Listening For Connection Request");

// The port text as a long integer: optional blanks around an optionally signed run of decimal digits.
Failure toLong(const QString& text, qint32& value)
{
    bool ok = false;
    // Parsing in 64 bits lets an oversized port get its own message: 3000000000 parses but exceeds
    // 2147483647, so it is too large. Digits beyond 64 bits fail the parse and count as not a
    // number.
    const qlonglong number = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return QStringLiteral("Port is not a number");
    if (number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max())
        return QStringLiteral("Port number is too large");
    value = qint32(number);
    return std::nullopt;
}

} // namespace

ConnectionControl::ConnectionControl(const ChatControls& controls, SocketControl& socket, SoundPlayer& sound,
                                     QObject* parent)
    : QObject(parent)
    , m_controls(controls)
    , m_socket(socket)
    , m_sound(sound)
{
    connect(m_controls.cmdListen, &QPushButton::clicked, this, &ConnectionControl::onListenClicked);
    connect(m_controls.cmdConnect, &QPushButton::clicked, this, &ConnectionControl::onConnectClicked);
    connect(m_controls.cmdDisconnect, &QPushButton::clicked, this, &ConnectionControl::onDisconnectClicked);
    // Slots run in the order they were connected, and Attention counts on these handlers running
    // before its own, so this object has to be built first.
    connect(&m_socket, &SocketControl::connectionRequest, this, &ConnectionControl::onConnectionRequest);
    connect(&m_socket, &SocketControl::connected, this, &ConnectionControl::onConnect);
    connect(&m_socket, &SocketControl::closed, this, &ConnectionControl::onClose);
    connect(&m_socket, &SocketControl::error, this, &ConnectionControl::onError);
}

QString ConnectionControl::portCheck(const QString& portText)
{
    // The comparison is by character, not by value: an empty text and "0" sort before "1" and
    // become "1818", while "65535" stays because "6" sorts before "9".
    if (portText < QLatin1StringView("1") || portText > QLatin1StringView("9999"))
        return QStringLiteral("1818");
    return portText;
}

void ConnectionControl::onListenClicked()
{
    StepWise steps;
    // A listen that fails leaves this pattern in place; Disconnect brings the other two buttons
    // back.
    setEngagedPattern();
    applyPortCheck();
    qint32 port = 0;
    // An empty Failure means success, so the local port is set only when the text parsed, and
    // Listen() runs only when both steps worked.
    Failure portStep = toLong(m_controls.txtPort->text(), port);
    if (!portStep)
        portStep = m_socket.setLocalPort(port);
    steps.attempt(portStep);
    // Listening on the port of an earlier listen, or on one the system picks, would take calls on
    // a port nobody asked for: without a port there is no listen.
    if (!portStep)
        steps.attempt(m_socket.Listen());
    m_controls.lblStatus->setText(listeningText);
    // A listen that did not happen must not read as one that did.
    if (steps.lastFailure())
        m_controls.lblStatus->setText(*steps.lastFailure());
}

void ConnectionControl::onConnectClicked()
{
    StepWise steps;
    applyPortCheck();
    m_socket.Close();
    steps.attempt(m_socket.Connect(m_controls.txtRemoteIP->text(), m_controls.txtPort->text()));
    m_controls.lblStatus->setText(QStringLiteral("Connecting to ") + m_controls.txtRemoteIP->text());
    m_controls.cmdDisconnect->setEnabled(true);
    m_controls.cmdListen->setEnabled(false);
    m_controls.cmdConnect->setEnabled(false);
    if (steps.lastFailure())
        m_controls.lblStatus->setText(*steps.lastFailure());
}

void ConnectionControl::onDisconnectClicked()
{
    if (soundsOn())
        m_sound.play(QString(ConnectionSounds::ended));
    m_socket.Close();
    setOpenPattern();
    m_controls.lblStatus->setText(QStringLiteral("Disconnected - Not Listening For Request."));
}

void ConnectionControl::onConnectionRequest(qint32 requestID)
{
    StepWise steps;
    // The same socket listens and carries the call, so listening ends before the request is
    // accepted.
    m_socket.Close();
    steps.attempt(m_socket.Accept(requestID));
    m_controls.lblStatus->setText(establishedText());
    // Read after Accept, so the box names the peer of this call and replaces what was typed there.
    m_controls.txtRemoteIP->setText(m_socket.RemoteHostIP());
    setEngagedPattern();
    if (soundsOn())
        m_sound.play(QString(ConnectionSounds::established));
    focusReturn();
}

void ConnectionControl::onConnect()
{
    m_controls.lblStatus->setText(establishedText());
    m_controls.txtRemoteIP->setText(m_socket.RemoteHostIP());
    setEngagedPattern();
    // The caller hears its call go through whatever the sound option says.
    m_sound.play(QString(ConnectionSounds::established));
    focusReturn();
}

void ConnectionControl::onClose()
{
    // Played whatever Option1 says, unlike the sound in onDisconnectClicked().
    m_sound.play(QString(ConnectionSounds::ended));
    m_controls.lblStatus->setText(closedText());
    // Connect has to be enabled before it is given the focus, since a disabled widget cannot take
    // it.
    setOpenPattern();
    returnFocusTo(m_controls.cmdConnect);
}

// The buttons are left as they are: after a failed call Disconnect is still the enabled one, and
// clicking it restores the open pattern.
void ConnectionControl::onError(int, const QString& description)
{
    m_controls.lblStatus->setText(description);
    focusReturn();
}

void ConnectionControl::setOpenPattern()
{
    m_controls.cmdConnect->setEnabled(true);
    m_controls.cmdListen->setEnabled(true);
    m_controls.cmdDisconnect->setEnabled(false);
}

void ConnectionControl::setEngagedPattern()
{
    m_controls.cmdConnect->setEnabled(false);
    m_controls.cmdListen->setEnabled(false);
    m_controls.cmdDisconnect->setEnabled(true);
}

void ConnectionControl::applyPortCheck()
{
    const QString checked = portCheck(m_controls.txtPort->text());
    // Setting the text moves the cursor and clears the undo history, so a port that passes is not
    // written back.
    if (checked != m_controls.txtPort->text())
        m_controls.txtPort->setText(checked);
}

bool ConnectionControl::soundsOn() const
{
    return m_controls.Option1->isChecked();
}

void ConnectionControl::focusReturn()
{
    returnFocusTo(m_controls.txtMessage);
}
