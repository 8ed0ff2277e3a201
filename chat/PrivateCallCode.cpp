/*
 * Keeps a label on the window only while there is a code to show. A code from the socket reaches
 * show, which makes the label when none exists; a new request, a close, an error or an ending
 * button passes empty text, which deletes it.
 */
#include "PrivateCallCode.h"

#include "SocketControl.h"

#include <QAbstractButton>
#include <QCheckBox>

PrivateCallCode::PrivateCallCode(QCheckBox* privateCall, std::function<StatusLine*()> makeLabel, SocketControl& socket,
                                 std::initializer_list<QAbstractButton*> endingButtons, QObject* parent)
    : QObject(parent)
    , m_makeLabel(std::move(makeLabel))
{
    // The toggled signal tells only of changes, so the box's starting state is passed on here.
    socket.setPlacePrivateCalls(privateCall->isChecked());
    connect(privateCall, &QCheckBox::toggled, &socket, &SocketControl::setPlacePrivateCalls);
    connect(&socket, &SocketControl::privateCallCode, this, [this](const QString& code) { show(shownText(code)); });
    // A code belongs to its call alone.
    const auto clear = [this] { show(QString()); };
    connect(&socket, &SocketControl::connectionRequest, this, clear);
    connect(&socket, &SocketControl::closed, this, clear);
    connect(&socket, &SocketControl::error, this, clear);
    for (QAbstractButton* button : endingButtons)
        connect(button, &QAbstractButton::clicked, this, clear);
}

QString PrivateCallCode::shownText(const QString& code)
{
    return QStringLiteral("Private call. Compare this code with your friend: ") + code;
}

PrivateCallCode::~PrivateCallCode()
{
    // The QPointer is null if the window has already deleted the label, so it is never deleted
    // twice.
    delete m_label;
}

void PrivateCallCode::show(const QString& text)
{
    if (text.isEmpty()) {
        delete m_label;
        return;
    }
    if (!m_label)
        m_label = m_makeLabel();
    // Told to screen readers as the status line tells its changes.
    m_label->setText(text);
}
