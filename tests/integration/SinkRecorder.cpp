/*
 * Runs parec on the sink's monitor and turns its byte stream into 16-bit samples, which the
 * measuring methods then read by index. Data arrives through readChunk(), called when the process
 * has output, so the recording grows only while Qt handles events. Each chunk also refines the
 * estimate of when sample 0 was played, from which timeOfSampleNs() works. Ranges given as from
 * and to leave out to, and are clipped to what has been recorded.
 */
#include "SinkRecorder.h"

#include "Desktop.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;

// Full scale is 32768, so 16384 gives about -6 dBFS. The logarithm of 0 is minus infinity, so
// silence gets -200 instead.
double toDbfs(double amplitude)
{
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude / 32768.0) : -200.0;
}

// The inverse of toDbfs(): -40 dBFS gives 327.68, rounded to 328. The lower bound of 1 keeps
// digital silence from counting as loud, and the upper one keeps 0 dBFS, which is 32768, within a
// qint16.
qint16 thresholdFor(double dbfs)
{
    return static_cast<qint16>(std::clamp(std::lround(32768.0 * std::pow(10.0, dbfs / 20.0)), 1L, 32767L));
}

// Energy of one frequency (Goertzel).
double power(const std::vector<qint16>& s, qint64 from, qint64 to, double frequency)
{
    const double coefficient = 2.0 * std::cos(2.0 * pi * frequency / SinkRecorder::rate);
    double q1 = 0.0, q2 = 0.0;
    for (qint64 i = from; i < to; ++i) {
        const double q0 = coefficient * q1 - q2 + s[static_cast<size_t>(i)];
        q2 = q1;
        q1 = q0;
    }
    // The squared magnitude, not divided by the number of samples, so results compare only over
    // the same range.
    return q1 * q1 + q2 * q2 - coefficient * q1 * q2;
}

} // namespace

SinkRecorder::SinkRecorder(const Desktop& desktop)
    : m_desktop(desktop)
{
}

SinkRecorder::~SinkRecorder()
{
    // Must come before the members go: m_raw and m_samples are destroyed before m_parec, and
    // output handled in between would reach readChunk() without them.
    stop();
}

qint64 SinkRecorder::clockNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool SinkRecorder::start()
{
    m_raw.setFileName(m_desktop.path(QStringLiteral("sink-%1.raw").arg(clockNs())));
    if (!m_raw.open(QIODevice::WriteOnly)) {
        m_failure = QStringLiteral("cannot write %1").arg(m_raw.fileName());
        return false;
    }
    m_parec = std::make_unique<QProcess>();
    m_parec->setProcessEnvironment(m_desktop.environment());
    Desktop::bindToParent(*m_parec);
    // Connected before the process starts, so that no output goes by unhandled.
    QObject::connect(m_parec.get(), &QProcess::readyReadStandardOutput, m_parec.get(), [this] { readChunk(); });
    m_parec->start(QStringLiteral("parec"), {QStringLiteral("--raw"), QStringLiteral("-d"), Desktop::monitorSource(),
                                             QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(rate),
                                             QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10")});
    if (!m_parec->waitForStarted(10000)) {
        m_failure = QStringLiteral("parec did not start: %1").arg(m_parec->errorString());
        return false;
    }
    const QDeadlineTimer deadline(10000);
    // qWait() runs the event loop, which is what lets readChunk() be called and set m_haveStart;
    // that takes a second chunk, as the first sets no start.
    while (!m_haveStart && !deadline.hasExpired() && m_parec->state() == QProcess::Running)
        QTest::qWait(10);
    if (!m_haveStart) {
        m_failure =
            QStringLiteral("parec recorded nothing from %1: %2")
                .arg(Desktop::monitorSource(), QString::fromLocal8Bit(m_parec->readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

void SinkRecorder::stop()
{
    // A second call finds no process and does nothing more to it. The samples stay, so they can be
    // measured after the recording has stopped.
    if (m_parec) {
        if (m_parec->state() != QProcess::NotRunning) {
            m_parec->kill();
            m_parec->waitForFinished(5000);
        }
        m_parec.reset();
    }
    m_raw.close();
}

void SinkRecorder::readChunk()
{
    // Taken before the reading and writing below, so that their time does not count as delay of
    // the chunk.
    const qint64 arrived = clockNs();
    const QByteArray bytes = m_parec->readAllStandardOutput();
    m_raw.write(bytes);
    m_partial += bytes;
    // A chunk can end in the middle of a sample: of 5 bytes, 4 make two samples and the fifth
    // waits for the next chunk.
    const qsizetype whole = m_partial.size() / 2;
    const auto* data = reinterpret_cast<const uchar*>(m_partial.constData());
    for (qsizetype i = 0; i < whole; ++i)
        m_samples.push_back(static_cast<qint16>(data[2 * i] | (data[2 * i + 1] << 8)));
    m_partial.remove(0, whole * 2);

    // The last sample of this chunk was played just before it arrived: the earliest such estimate
    // over all chunks is the least delayed one. The first chunk is left out: an idle sink hands it
    // out as one long block rendered ahead of time.
    if (!m_sawFirstChunk) {
        m_sawFirstChunk = true;
        return;
    }
    // count() already includes this chunk: when one second of samples is in, the stream started
    // one second before now.
    const qint64 start = arrived - count() * 1000000000LL / rate;
    // A late chunk only puts the start too late, so the smallest value is kept. It can still move
    // earlier while recording, and the times of samples already heard move with it.
    if (!m_haveStart || start < m_streamStartNs) {
        m_streamStartNs = start;
        m_haveStart = true;
    }
}

qint64 SinkRecorder::timeOfSampleNs(qint64 index) const
{
    return m_streamStartNs + index * 1000000000LL / rate;
}

SinkRecorder::Span SinkRecorder::audible(qint64 from, double thresholdDbfs, int silenceMs) const
{
    return audibleIn(m_samples, from, thresholdDbfs, silenceMs);
}

SinkRecorder::Span SinkRecorder::audibleIn(const std::vector<qint16>& samples, qint64 from, double thresholdDbfs,
                                           int silenceMs)
{
    const qint16 threshold = thresholdFor(thresholdDbfs);
    const qint64 quietRun = static_cast<qint64>(silenceMs) * rate / 1000;
    const qint64 end = static_cast<qint64>(samples.size());
    Span span;
    qint64 quiet = 0;
    for (qint64 i = std::max<qint64>(from, 0); i < end; ++i) {
        // The sample is widened to int before abs(), so -32768 becomes 32768 and does not
        // overflow.
        if (std::abs(samples[static_cast<size_t>(i)]) >= threshold) {
            if (span.isEmpty())
                span.first = i;
            span.last = i;
            // Any loud sample starts the count of quiet ones anew, so shorter gaps are bridged:
            // with silenceMs at 150, a pause of 100 ms stays inside the span, while one of 200 ms
            // ends it at the last loud sample before the pause.
            quiet = 0;
        } else if (!span.isEmpty() && ++quiet >= quietRun) {
            break;
        }
    }
    return span;
}

bool SinkRecorder::heardSince(qint64 from, double thresholdDbfs) const
{
    return !audible(from, thresholdDbfs).isEmpty();
}

bool SinkRecorder::quietFor(int ms, double thresholdDbfs) const
{
    const qint64 from = count() - static_cast<qint64>(ms) * rate / 1000;
    // A recording shorter than ms gives a negative from and counts as not quiet, since too little
    // has been heard to tell.
    return from >= 0 && audible(from, thresholdDbfs).isEmpty();
}

double SinkRecorder::peakDbfs(qint64 from, qint64 to) const
{
    int peak = 0;
    for (qint64 i = std::max<qint64>(from, 0); i < std::min(to, count()); ++i)
        peak = std::max(peak, std::abs(static_cast<int>(m_samples[static_cast<size_t>(i)])));
    return toDbfs(peak);
}

double SinkRecorder::rmsDbfs(qint64 from, qint64 to) const
{
    return rmsDbfsIn(m_samples, from, to);
}

double SinkRecorder::rmsDbfsIn(const std::vector<qint16>& samples, qint64 from, qint64 to)
{
    from = std::max<qint64>(from, 0);
    to = std::min(to, static_cast<qint64>(samples.size()));
    // Keeps an empty range from dividing by zero; it reads as silence.
    if (to <= from)
        return -200.0;
    double sum = 0.0;
    for (qint64 i = from; i < to; ++i) {
        const double x = samples[static_cast<size_t>(i)];
        sum += x * x;
    }
    return toDbfs(std::sqrt(sum / static_cast<double>(to - from)));
}

double SinkRecorder::dominantFrequency(qint64 from, qint64 to, double lowHz, double highHz, double stepHz) const
{
    from = std::max<qint64>(from, 0);
    to = std::min(to, count());
    // Starting below any real power makes the first frequency win when the range is empty or
    // silent, so the result is then lowHz, not 0.
    double best = 0.0, bestPower = -1.0;
    // Each step goes through the whole range again: the default limits make 1926 passes, so a long
    // range or a fine step is slow.
    for (double f = lowHz; f <= highHz; f += stepHz) {
        const double p = power(m_samples, from, to, f);
        if (p > bestPower) {
            bestPower = p;
            best = f;
        }
    }
    return best;
}
