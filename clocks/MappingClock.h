#pragma once

#include <QObject>

// The time and the one wake-up the port mapper needs, behind an interface so that tests can
// move time by hand. Times are milliseconds on a monotonic clock.
class MappingClock : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~MappingClock() override = default;

    virtual qint64 now() const = 0;
    // One wake-up at a time: a new one replaces the last.
    virtual void wakeAt(qint64 time) = 0;
    virtual void cancel() = 0;

Q_SIGNALS:
    void woken();
};
