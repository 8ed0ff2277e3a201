#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

// A D-Bus call that returns within its time-out whatever the bus or Qt's D-Bus thread does, with
// a Timeout error when no answer came.
//
// A blocking call (QDBus::Block) sleeps on a condition that only Qt's D-Bus thread wakes, with the
// answer or at the time-out that thread keeps; a D-Bus thread that does not come round to it (it
// waits, for one, for the thread of an object a call comes in for) leaves the caller asleep for
// good. Here the call is asynchronous and waited for on an event loop of its own, under a deadline
// of its own: the waiting thread goes on handling its events, and gives up at the deadline.
inline QDBusMessage boundedCall(const QDBusConnection& bus, const QDBusMessage& message, int timeoutMs)
{
    QDBusPendingCall pending = bus.asyncCall(message, timeoutMs);
    if (!pending.isFinished()) {
        QEventLoop loop;
        QDBusPendingCallWatcher watcher(pending);
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(timeoutMs);
        if (!watcher.isFinished())
            loop.exec();
    }
    if (!pending.isFinished())
        return message.createErrorReply(QDBusError::Timeout, QStringLiteral("no answer within %1 ms").arg(timeoutMs));
    return pending.reply();
}
