#include "Desktop.h"
#include "QtSoundPlayer.h"
#include "SinkRecorder.h"
#include "SoundFiles.h"
#include "SoundStreams.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Gaps inside a sound (between the two notes of the cuckoo) are shorter than this.
constexpr int silenceAfterSoundMs = 300;

std::vector<qint16> samplesOf(const SoundFiles::Wave& wave)
{
    std::vector<qint16> samples(static_cast<size_t>(wave.samples.size() / 2));
    std::memcpy(samples.data(), wave.samples.constData(), samples.size() * 2);
    return samples;
}

// How long a wave file sounds and how loud it is while it sounds, measured as the recording is.
struct Measure {
    double milliseconds = -1.0;
    double rmsDbfs = -200.0;
};

Measure measureFile(const QString& name)
{
    const std::optional<SoundFiles::Wave> wave = SoundFiles::read(SoundFiles::locate(name));
    if (!wave || wave->sampleRate != SinkRecorder::rate || wave->channels != 1 ||
        wave->sampleType != SoundFiles::SampleType::Int16)
        return {};
    const std::vector<qint16> samples = samplesOf(*wave);
    const SinkRecorder::Span span = SinkRecorder::audibleIn(samples, 0, -40.0, silenceAfterSoundMs);
    return {span.milliseconds(), SinkRecorder::rmsDbfsIn(samples, span.first, span.last + 1)};
}

double audibleMilliseconds(const QString& name)
{
    return measureFile(name).milliseconds;
}

} // namespace

// The player on a real sound server: what comes out of the null sink is recorded and measured.
class SoundOutputTest : public QObject {
    Q_OBJECT

private:
    // A sound that started after `mark` has ended.
    bool soundOver(qint64 mark) const
    {
        const SinkRecorder::Span span = m_recorder->audible(mark, -40.0, silenceAfterSoundMs);
        return !span.isEmpty() && m_recorder->count() > span.last + silenceAfterSoundMs * SinkRecorder::rate / 1000;
    }

    SinkRecorder::Span lastSound(qint64 mark) const { return m_recorder->audible(mark, -40.0, silenceAfterSoundMs); }


    Desktop m_desktop;
    std::unique_ptr<SinkRecorder> m_recorder;
    QTemporaryDir m_workingDirectory;
    QString m_startDirectory;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_desktop.start(Desktop::Sound), qPrintable(m_desktop.failure()));
        // Before anything of Qt Multimedia starts: it connects to the sound server once.
        qputenv("PULSE_SERVER", m_desktop.pulseServer().toLocal8Bit());
        m_recorder = std::make_unique<SinkRecorder>(m_desktop);
        QVERIFY2(m_recorder->start(), qPrintable(m_recorder->failure()));
        // An empty working directory: every sound comes from the build's sound folder, until a
        // test puts a file there.
        QVERIFY(m_workingDirectory.isValid());
        m_startDirectory = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_workingDirectory.path()));
        QVERIFY2(!SoundFiles::locate(SoundFiles::defaultName).isEmpty(), "no sounds: is YAMMERLY_SOUND_DIR set?");
    }

    void init() { QTRY_VERIFY_WITH_TIMEOUT(m_recorder->quietFor(200), 10000); }

    void cleanup()
    {
        for (const QString& name : QDir(m_workingDirectory.path()).entryList(QDir::Files))
            QFile::remove(m_workingDirectory.filePath(name));
    }

    void cleanupTestCase()
    {
        QDir::setCurrent(m_startDirectory);
        m_recorder.reset();
    }

    // The first sound of a player that has just been made must not lose its start or its end
    // while the output is still being set up.
    void firstSoundAfterStartUpComesOutWhole()
    {
        const QString name = QStringLiteral("cuckoo.wav");
        const double expected = audibleMilliseconds(name);
        QVERIFY(expected > 0);
        QtSoundPlayer player;
        const qint64 mark = m_recorder->count();
        player.play(name);
        QTRY_VERIFY_WITH_TIMEOUT(soundOver(mark), 10000);
        QVERIFY2(qAbs(lastSound(mark).milliseconds() - expected) < 15.0,
                 qPrintable(QStringLiteral("%1 ms heard of %2 ms").arg(lastSound(mark).milliseconds()).arg(expected)));
    }

    // Each sound the program knows comes out as long as its file, ends included, and as loud.
    void everyKnownSoundComesOutWhole_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString& name : QtSoundPlayer::knownSounds())
            QTest::newRow(qPrintable(name)) << name;
    }
    void everyKnownSoundComesOutWhole()
    {
        QFETCH(QString, name);
        const Measure file = measureFile(name);
        const double expected = file.milliseconds;
        QVERIFY2(expected > 0 && expected < 2000, qPrintable(QStringLiteral("%1 lasts %2 ms").arg(name).arg(expected)));
        QtSoundPlayer player;
        const qint64 mark = m_recorder->count();
        player.play(name);
        QTRY_VERIFY_WITH_TIMEOUT(soundOver(mark), 10000);
        const SinkRecorder::Span heard = lastSound(mark);
        QVERIFY2(qAbs(heard.milliseconds() - expected) < 15.0,
                 qPrintable(QStringLiteral("%1 ms heard of %2 ms").arg(heard.milliseconds()).arg(expected)));
        const double level = m_recorder->rmsDbfs(heard.first, heard.last + 1);
        QVERIFY2(qAbs(level - file.rmsDbfs) < 1.0,
                 qPrintable(QStringLiteral("%1 dBFS heard, %2 dBFS in the file").arg(level).arg(file.rmsDbfs)));
    }

    void newSoundCutsOffTheOneStillPlaying()
    {
        QtSoundPlayer player;
        const qint64 mark = m_recorder->count();
        player.play(QStringLiteral("doorbell.wav"));
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->heardSince(mark), 5000);
        const qint64 cut = m_recorder->count();
        player.play(QStringLiteral("slap.wav"));
        QTRY_VERIFY_WITH_TIMEOUT(soundOver(mark), 10000);
        // What follows the cut is the slap alone: the doorbell would ring on for over a second.
        const double afterCutMs = (lastSound(mark).last - cut) * 1000.0 / SinkRecorder::rate;
        QVERIFY2(afterCutMs < audibleMilliseconds(QStringLiteral("slap.wav")) + 100.0,
                 qPrintable(QStringLiteral("sound went on %1 ms after the cut").arg(afterCutMs)));
    }

    void missingFilePlaysTheDefaultSound()
    {
        QtSoundPlayer player;
        const qint64 mark = m_recorder->count();
        player.play(QStringLiteral("no such sound.wav"));
        QTRY_VERIFY_WITH_TIMEOUT(soundOver(mark), 10000);
        const SinkRecorder::Span heard = lastSound(mark);
        // The default "ding" is a bar struck at 880 Hz.
        QCOMPARE_LT(qAbs(m_recorder->dominantFrequency(heard.first, heard.last) - 880.0), 10.0);
    }

    // A file that appears in the working directory after start-up is played in place of the
    // program's own, which was loaded ahead.
    void fileDroppedIntoWorkingDirectoryIsPlayedInstead()
    {
        QtSoundPlayer player;
        QVERIFY(QFile::copy(SoundFiles::defaultSound(), QStringLiteral("horn.wav")));
        const qint64 mark = m_recorder->count();
        player.play(QStringLiteral("horn.wav"));
        QTRY_VERIFY_WITH_TIMEOUT(soundOver(mark), 10000);
        const SinkRecorder::Span heard = lastSound(mark);
        QCOMPARE_LT(qAbs(m_recorder->dominantFrequency(heard.first, heard.last) - 880.0), 10.0);
    }

    // A peer's flood of cues, one every millisecond as the event loop takes them: the sound
    // server sees two output streams for all of them (the first cue's, which the server holds
    // whole, and one more when the second cuts it off), not one for each, and what is heard ends
    // with the last cue's own sound, with nothing piled up behind it.
    void aFloodOfCuesKeepsOneOutputAndPilesNothingUp()
    {
        // Every stream the server opens is counted, however soon it is let go.
        SoundStreams streams(m_desktop);
        QVERIFY2(streams.start(), qPrintable(streams.failure()));
        QtSoundPlayer player;
        const qint64 start = m_recorder->count();
        player.play(QStringLiteral("slap.wav"));
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->heardSince(start), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->quietFor(300), 10000);
        QCOMPARE(streams.opened(), 1);

        constexpr int cues = 1000;
        const QStringList sounds = {QStringLiteral("lol.wav"), QStringLiteral("doorbell.wav"),
                                    QStringLiteral("cuckoo.wav"), QStringLiteral("horn.wav")};
        const qint64 mark = m_recorder->count();
        int played = 0;
        QTimer flood;
        flood.setTimerType(Qt::PreciseTimer);
        flood.setInterval(1);
        connect(&flood, &QTimer::timeout, &flood, [&] {
            player.play(sounds[played % sounds.size()]);
            if (++played == cues)
                flood.stop();
        });
        flood.start();
        QTRY_COMPARE_WITH_TIMEOUT(played, cues, 30000);
        const qint64 lastCue = m_recorder->count();
        QTRY_VERIFY_WITH_TIMEOUT(soundOver(mark), 30000);
        // The last cue was the horn: after it, the horn alone and what the output held at most.
        const double afterLastMs = (lastSound(mark).last - lastCue) * 1000.0 / SinkRecorder::rate;
        QVERIFY2(afterLastMs < audibleMilliseconds(QStringLiteral("horn.wav")) + 150.0,
                 qPrintable(QStringLiteral("sound went on %1 ms after the last cue").arg(afterLastMs)));

        // Once quiet the output is let go; the next sound opens one again.
        QTRY_COMPARE_WITH_TIMEOUT(streams.open(), 0, 10000);
        const int opened = streams.opened() - 1;
        QVERIFY2(opened <= 2, qPrintable(QStringLiteral("%1 output streams for %2 cues").arg(opened).arg(cues)));
        player.play(QStringLiteral("slap.wav"));
        QTRY_COMPARE_WITH_TIMEOUT(streams.opened(), opened + 2, 10000);
    }

    // A broken file is silence, and still stops the sound before it.
    void brokenFileIsSilentAndStopsTheSoundBefore()
    {
        QFile broken(QStringLiteral("lol.wav"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(QByteArray("RIFF\x10\0\0\0WAVE", 12) + "not a wave file at all");
        broken.close();
        QtSoundPlayer player;
        const qint64 mark = m_recorder->count();
        player.play(QStringLiteral("doorbell.wav"));
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->heardSince(mark), 5000);
        const qint64 cut = m_recorder->count();
        player.play(QStringLiteral("lol.wav"));
        QTRY_VERIFY_WITH_TIMEOUT(soundOver(mark), 10000);
        const double afterCutMs = (lastSound(mark).last - cut) * 1000.0 / SinkRecorder::rate;
        QVERIFY2(afterCutMs < 100.0, qPrintable(QStringLiteral("sound went on %1 ms after the cut").arg(afterCutMs)));
    }
};

QTEST_GUILESS_MAIN(SoundOutputTest)
#include "tst_soundoutput.moc"
