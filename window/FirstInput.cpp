/*
 * Runs a stored task once, at the first sign of input that an application-wide event filter sees.
 */
#include "FirstInput.h"

#include <QCoreApplication>
#include <QEvent>

FirstInput::FirstInput(QObject* parent, std::function<void()> task)
    : QObject(parent)
    , m_task(std::move(task))
{
    QCoreApplication::instance()->installEventFilter(this);
}

void FirstInput::runNow()
{
    // An empty m_task is the mark that the task has run, so every later call ends here.
    if (!m_task)
        return;
    QCoreApplication::instance()->removeEventFilter(this);
    // Cleared before it runs, so that input the task itself causes cannot run it again.
    const std::function<void()> task = std::move(m_task);
    m_task = nullptr;
    task();
}

bool FirstInput::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        runNow();
        break;
    default:
        break;
    }
    // The event is passed on rather than swallowed, so the input still reaches its target.
    return QObject::eventFilter(watched, event);
}
