/*
 * Counts stream events from the lines that a running `pactl subscribe` prints. Nothing is parsed
 * in the background: opened() and closed() first call read(), which takes in what has arrived
 * since the last call and adds to the running totals. start() uses the same path to learn that the
 * subscription works.
 */
#include "SoundStreams.h"

#include <QProcess>
#include <QTest>

SoundStreams::SoundStreams(const Desktop& desktop)
    : m_desktop(desktop)
{
}

SoundStreams::~SoundStreams()
{
    Desktop::endProcess(m_subscribe);
}

bool SoundStreams::start()
{
    m_subscribe = std::make_unique<QProcess>();
    m_subscribe->setProcessEnvironment(m_desktop.environment());
    Desktop::bindToParent(*m_subscribe);
    m_subscribe->start(QStringLiteral("pactl"), {QStringLiteral("subscribe")});
    if (!m_subscribe->waitForStarted(10000)) {
        m_failure = QStringLiteral("pactl subscribe did not start: %1").arg(m_subscribe->errorString());
        return false;
    }
    // pactl says nothing once it is subscribed; another client connecting, made again until one
    // is reported, shows that it is.
    const bool live = QTest::qWaitFor(
        [this] {
            // Each run of pactl is a new client of the server; its event is awaited for 500 ms
            // before the next try.
            m_desktop.run(QStringLiteral("pactl"), {QStringLiteral("info")});
            return QTest::qWaitFor(
                [this] {
                    read();
                    // The wait also ends when the subscriber dies, so its state is checked again
                    // below.
                    return m_clients > 0 || m_subscribe->state() != QProcess::Running;
                },
                500);
        },
        15000);
    if (!live || m_subscribe->state() != QProcess::Running) {
        m_failure = QStringLiteral("pactl subscribe reported nothing: %1")
                        .arg(QString::fromLocal8Bit(m_subscribe->readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

int SoundStreams::opened()
{
    read();
    return m_opened;
}

int SoundStreams::closed()
{
    read();
    return m_closed;
}

void SoundStreams::read()
{
    // Before start() there is no process, and the counts stay 0.
    if (!m_subscribe)
        return;
    m_partial += m_subscribe->readAllStandardOutput();
    qsizetype end = 0;
    // Only ended lines are counted; the rest stays in m_partial until its newline comes.
    while ((end = m_partial.indexOf('\n')) >= 0) {
        const QByteArray line = m_partial.left(end);
        m_partial.remove(0, end + 1);
        // "Event 'new' on sink-input #12", "Event 'remove' on sink-input #12", "Event 'new' on client #7"
        if (line.startsWith("Event 'new' on sink-input #"))
            ++m_opened;
        else if (line.startsWith("Event 'remove' on sink-input #"))
            ++m_closed;
        else if (line.startsWith("Event 'new' on client #"))
            ++m_clients;
    }
}
