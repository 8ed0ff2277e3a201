/*
 * A label that emits clicked when the left button is released inside it or the space bar is
 * pressed, and that can tell whether a receiver is connected to that signal.
 */
#include "PictureBox.h"

#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>

PictureBox::PictureBox(QWidget* parent)
    : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

bool PictureBox::isClickable() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&PictureBox::clicked));
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged off the picture before the release is no click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    QLabel::mouseReleaseEvent(event);
}

void PictureBox::keyPressEvent(QKeyEvent* event)
{
    // A picture that holds the focus answers the space bar like a click.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        Q_EMIT clicked();
        return;
    }
    QLabel::keyPressEvent(event);
}
