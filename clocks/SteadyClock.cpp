#include "SteadyClock.h"

SteadyClock::SteadyClock(QObject* parent)
    : MappingClock(parent)
{
    m_started.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &MappingClock::woken);
}

qint64 SteadyClock::now() const
{
    return m_started.elapsed();
}

void SteadyClock::wakeAt(qint64 time)
{
    // QTimer takes an int of milliseconds; leases are at most twenty minutes, far below its limit.
    m_timer.start(int(qBound(qint64(0), time - now(), qint64(std::numeric_limits<int>::max()))));
}

void SteadyClock::cancel()
{
    m_timer.stop();
}
