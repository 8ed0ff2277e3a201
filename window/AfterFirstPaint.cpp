#include "AfterFirstPaint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

AfterFirstPaint::AfterFirstPaint(QWidget* widget, std::function<void()> task)
    : QObject(widget)
    , m_widget(widget)
    , m_task(std::move(task))
{
    widget->installEventFilter(this);
}

bool AfterFirstPaint::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_widget && event->type() == QEvent::Paint) {
        m_widget->removeEventFilter(this);
        // A zero timer: the paint, and the flush of the frame that follows it, finish first.
        QTimer::singleShot(0, this, [this] {
            m_task();
            deleteLater();
        });
    }
    return QObject::eventFilter(watched, event);
}
