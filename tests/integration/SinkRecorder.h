#pragma once

#include "Desktop.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>
#include <vector>

class QProcess;

// Records what comes out of the desktop's null sink (parec on its monitor, 16-bit mono at `rate`),
// into memory and a raw file, and measures it: where sound starts and ends, how loud it is, its
// strongest frequency, and when a sample was played on the test's clock.
class SinkRecorder {
public:
    static constexpr int rate = Desktop::sinkRate;

    // A stretch of the recording, in samples; empty when first < 0.
    struct Span {
        qint64 first = -1;
        qint64 last = -1;
        bool isEmpty() const { return first < 0; }
        double milliseconds() const { return isEmpty() ? 0.0 : (last - first + 1) * 1000.0 / rate; }
    };

    explicit SinkRecorder(const Desktop& desktop);
    ~SinkRecorder();
    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;

    // Starts recording and waits until samples flow (an idle null sink hands out its first block
    // only after up to two seconds). False with the reason in failure().
    bool start();
    void stop();
    const QString& failure() const { return m_failure; }
    QString rawPath() const { return m_raw.fileName(); }

    // Samples recorded so far; the one arriving now is about count() - 1.
    qint64 count() const { return static_cast<qint64>(m_samples.size()); }
    const std::vector<qint16>& samples() const { return m_samples; }

    // The test's clock (monotonic nanoseconds), and when a sample came out of the sink on it. The
    // sink plays in real time, so sample i is heard at (the start of the stream) + i / rate; the
    // start is taken from the least delayed of the chunks read, which makes it immune to the test
    // being slow to read them.
    static qint64 clockNs();
    qint64 timeOfSampleNs(qint64 index) const;

    // From the first sample at or after `from` that is louder than the threshold, to the last loud
    // one before `silenceMs` of quiet (or the end of the recording).
    Span audible(qint64 from = 0, double thresholdDbfs = -40.0, int silenceMs = 150) const;
    // The same measure on other samples at the recorder's rate (a wave file's, to compare).
    static Span audibleIn(const std::vector<qint16>& samples, qint64 from = 0, double thresholdDbfs = -40.0,
                          int silenceMs = 150);
    // Whether the last `ms` of the recording were quiet.
    bool quietFor(int ms, double thresholdDbfs = -40.0) const;
    // Whether anything at or after `from` is louder than the threshold.
    bool heardSince(qint64 from, double thresholdDbfs = -40.0) const;

    double peakDbfs(qint64 from, qint64 to) const;
    double rmsDbfs(qint64 from, qint64 to) const;
    static double rmsDbfsIn(const std::vector<qint16>& samples, qint64 from, qint64 to);
    // The strongest frequency between lowHz and highHz, to within stepHz.
    double dominantFrequency(qint64 from, qint64 to, double lowHz = 150.0, double highHz = 4000.0,
                             double stepHz = 2.0) const;

private:
    void readChunk();

    const Desktop& m_desktop;
    std::unique_ptr<QProcess> m_parec;
    QFile m_raw;
    QByteArray m_partial; // an odd byte left from the last chunk
    std::vector<qint16> m_samples;
    qint64 m_streamStartNs = 0;
    bool m_sawFirstChunk = false;
    bool m_haveStart = false;
    QString m_failure;
};
