#include "Desktop.h"
#include "QtSoundPlayer.h"
#include "SinkRecorder.h"
#include "SoundFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int silenceAfterSoundMs = 300;

double audibleMilliseconds(const QString& name)
{
    const std::optional<SoundFiles::Wave> wave = SoundFiles::read(SoundFiles::locate(name));
    if (!wave || wave->sampleRate != SinkRecorder::rate || wave->channels != 1 ||
        wave->sampleType != SoundFiles::SampleType::Int16)
        return -1.0;
    std::vector<qint16> samples(static_cast<size_t>(wave->samples.size() / 2));
    std::memcpy(samples.data(), wave->samples.constData(), samples.size() * 2);
    return SinkRecorder::audibleIn(samples, 0, -40.0, silenceAfterSoundMs).milliseconds();
}

} // namespace

// The player while its sound server is killed and started again. A process of its own, with one
// player in it as in the program: Qt Multimedia keeps its connection to the sound server on the
// thread of the first output made in the process, and reconnects from there.
class SoundRestartTest : public QObject {
    Q_OBJECT

private:
    Desktop m_desktop;
    std::unique_ptr<SinkRecorder> m_recorder;
    QTemporaryDir m_workingDirectory;

    bool soundOver(qint64 mark) const
    {
        const SinkRecorder::Span span = m_recorder->audible(mark, -40.0, silenceAfterSoundMs);
        return !span.isEmpty() && m_recorder->count() > span.last + silenceAfterSoundMs * SinkRecorder::rate / 1000;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_desktop.start(Desktop::Sound), qPrintable(m_desktop.failure()));
        qputenv("PULSE_SERVER", m_desktop.pulseServer().toLocal8Bit());
        m_recorder = std::make_unique<SinkRecorder>(m_desktop);
        QVERIFY2(m_recorder->start(), qPrintable(m_recorder->failure()));
        QVERIFY(m_workingDirectory.isValid());
        QVERIFY(QDir::setCurrent(m_workingDirectory.path()));
        QVERIFY2(!SoundFiles::locate(SoundFiles::defaultName).isEmpty(), "no sounds: is YAMMERLY_SOUND_DIR set?");
    }

    // Killed (as in a crash) while a sound plays, and a new server in its place: the player lets
    // the dead output go, and the next sound comes out of the new server whole, though it was
    // asked for before Qt Multimedia had connected to the new server.
    void nextSoundPlaysAfterTheSoundServerRestarts()
    {
        QtSoundPlayer player;
        const qint64 mark = m_recorder->count();
        player.play(QStringLiteral("doorbell.wav"));
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->heardSince(mark), 5000);

        QVERIFY2(m_desktop.restartSound(), qPrintable(m_desktop.failure()));
        // The recorder was the old server's client too.
        m_recorder = std::make_unique<SinkRecorder>(m_desktop);
        QVERIFY2(m_recorder->start(), qPrintable(m_recorder->failure()));

        const QString name = QStringLiteral("slap.wav");
        const double expected = audibleMilliseconds(name);
        QVERIFY(expected > 0);
        const qint64 after = m_recorder->count();
        player.play(name);
        QTRY_VERIFY_WITH_TIMEOUT(soundOver(after), 15000);
        const SinkRecorder::Span heard = m_recorder->audible(after, -40.0, silenceAfterSoundMs);
        QVERIFY2(qAbs(heard.milliseconds() - expected) < 15.0,
                 qPrintable(QStringLiteral("%1 ms heard of %2 ms").arg(heard.milliseconds()).arg(expected)));
    }

    void cleanupTestCase() { m_recorder.reset(); }
};

QTEST_GUILESS_MAIN(SoundRestartTest)
#include "tst_soundrestart.moc"
