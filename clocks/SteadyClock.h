/*
 * Real time for the port mapper: milliseconds counted from construction, with one single-shot
 * timer that emits woken.
 */
#pragma once

#include "MappingClock.h"

#include <QElapsedTimer>
#include <QTimer>

class SteadyClock : public MappingClock {
    Q_OBJECT

public:
    explicit SteadyClock(QObject* parent = nullptr);

    qint64 now() const override;
    void wakeAt(qint64 time) override;
    void cancel() override;

private:
    QElapsedTimer m_started;
    QTimer m_timer{this};
};
