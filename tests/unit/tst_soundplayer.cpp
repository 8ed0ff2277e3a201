/*
 * Builds small WAV files in memory, byte by byte, and checks what the SoundFiles parser makes of
 * them. It also checks which folder a sound is found in, measures the sounds the build produced,
 * and plays files with no audio device present. The byte helpers feed the parser's table of cases,
 * where each row carries a whole file and the values expected from it. The current directory and
 * YAMMERLY_SOUND_DIR belong to the whole process, so a test that changes them puts them back for
 * the tests after it.
 */
#include "QtSoundPlayer.h"
#include "SoundFiles.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {

// Writes the low byte first whatever the host's byte order, as WAV fields need: 0x1234 becomes 34
// 12.
QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Takes exactly four bytes of the id, so "fmt " needs its trailing space. The size field counts
// the body without its padding: "abc" gets size 3 yet takes 12 bytes in all, 8 of header, 3 of
// body and 1 of padding.
QByteArray chunk(const char* id, const QByteArray& body)
{
    QByteArray c = QByteArray(id, 4) + le32(static_cast<quint32>(body.size())) + body;
    if (body.size() % 2)
        c += '\0';
    return c;
}

// Derives the frame size and byte rate from the other fields: 24-bit mono at 44100 gives 3 bytes a
// frame and 132300 bytes a second. The division is in whole bytes, so 4-bit mono comes out as 0.
QByteArray fmtBody(quint16 format, quint16 channels, quint32 rate, quint16 bits)
{
    const quint16 block = static_cast<quint16>(channels * bits / 8);
    return le16(format) + le16(channels) + le32(rate) + le32(rate * block) + le16(block) + le16(bits);
}

// The RIFF size counts the four bytes of "WAVE" and the chunks, but not the eight bytes of "RIFF"
// and the size itself.
QByteArray riff(const QByteArray& chunks)
{
    return "RIFF" + le32(static_cast<quint32>(4 + chunks.size())) + "WAVE" + chunks;
}

// A short write counts as failure. The file is closed, and so flushed, when the function returns,
// so the caller can read it straight away.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Two mono frames, 34 12 DC FE in the file; the second is negative when read as a signed sample.
const QByteArray twoFrames16 = le16(0x1234) + le16(0xFEDC);

} // namespace

class SoundPlayerTest : public QObject {
    Q_OBJECT

public:
    // Before the application starts: no sound server anywhere, so there is no audio device.
    static void initMain() { qputenv("PULSE_SERVER", "unix:/nonexistent/yammerly-test-no-sound-server"); }

private Q_SLOTS:
    void lookupOrder_data()
    {
        QTest::addColumn<bool>("inWorkingDirectory");
        QTest::addColumn<bool>("inProgramFolder");
        QTest::addColumn<QString>("expectedFolder"); // "work", "program" or "" for not found

        QTest::newRow("working directory goes first") << true << true << QStringLiteral("work");
        QTest::newRow("program folder") << false << true << QStringLiteral("program");
        QTest::newRow("working directory only") << true << false << QStringLiteral("work");
        QTest::newRow("nowhere") << false << false << QString();
    }
    // Gathers all results first and compares them only after the directory and the variable are
    // restored, because a failing QCOMPARE returns from the function at once.
    void lookupOrder()
    {
        QFETCH(bool, inWorkingDirectory);
        QFETCH(bool, inProgramFolder);
        QFETCH(QString, expectedFolder);

        QTemporaryDir work, program;
        QVERIFY(work.isValid() && program.isValid());
        const QString start = QDir::currentPath();
        const QByteArray soundDir = qgetenv("YAMMERLY_SOUND_DIR");
        QVERIFY(QDir::setCurrent(work.path()));
        qputenv("YAMMERLY_SOUND_DIR", program.path().toLocal8Bit());
        // The one-byte contents are no valid WAV: locating a sound must not depend on parsing it.
        for (const QString& name : {QStringLiteral("lol.wav"), QStringLiteral("default.wav")}) {
            if (inWorkingDirectory)
                QVERIFY(writeFile(work.filePath(name), "x"));
            if (inProgramFolder)
                QVERIFY(writeFile(program.filePath(name), "x"));
        }
        // A folder of a sound's name is not a sound.
        QVERIFY(QDir(work.path()).mkdir(QStringLiteral("cuckoo.wav")));

        // Turns a found path into the label used in the table. Canonical paths are compared
        // because the temporary folder may be reached through a symbolic link. An unexpected
        // folder is returned as it is, so that the failure message shows it.
        auto folderOf = [&](const QString& path) {
            if (path.isEmpty())
                return QString();
            const QString folder = QFileInfo(path).canonicalPath();
            return folder == QDir(work.path()).canonicalPath()      ? QStringLiteral("work")
                   : folder == QDir(program.path()).canonicalPath() ? QStringLiteral("program")
                                                                    : folder;
        };
        const QString found = folderOf(SoundFiles::locate(QStringLiteral("lol.wav")));
        const QString defaultSound = folderOf(SoundFiles::defaultSound());
        const QString folderNamedLikeASound = SoundFiles::locate(QStringLiteral("cuckoo.wav"));
        QDir::setCurrent(start);
        // If the variable was not set before, it may now be empty instead; generatedSounds()
        // treats both alike.
        qputenv("YAMMERLY_SOUND_DIR", soundDir);

        QCOMPARE(found, expectedFolder);
        // The default sound is the program's own, never one from the working directory.
        QCOMPARE(defaultSound, inProgramFolder ? QStringLiteral("program") : QString());
        QCOMPARE(folderNamedLikeASound, QString());
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("sampleType");
        QTest::addColumn<QByteArray>("samples");

        const int int16 = int(SoundFiles::SampleType::Int16);
        const int int32 = int(SoundFiles::SampleType::Int32);
        QTest::newRow("16-bit mono") << riff(chunk("fmt ", fmtBody(1, 1, 22050, 16)) + chunk("data", twoFrames16))
                                     << true << 22050 << 1 << int16 << twoFrames16;
        // One frame of two one-byte samples, which must come through unsigned and unchanged.
        QTest::newRow("8-bit stereo") << riff(chunk("fmt ", fmtBody(1, 2, 8000, 8)) + chunk("data", "\x80\x7F")) << true
                                      << 8000 << 2 << int(SoundFiles::SampleType::UInt8) << QByteArray("\x80\x7F");
        // 24-bit samples become the top three bytes of 32-bit ones.
        QTest::newRow("24-bit widened") << riff(chunk("fmt ", fmtBody(1, 1, 44100, 24)) + chunk("data", "\x01\x02\x03"))
                                        << true << 44100 << 1 << int32 << QByteArray("\x00\x01\x02\x03", 4);
        QTest::newRow("32-bit float") << riff(chunk("fmt ", fmtBody(3, 1, 48000, 32)) + chunk("data", le32(0x3F800000)))
                                      << true << 48000 << 1 << int(SoundFiles::SampleType::Float) << le32(0x3F800000);
        // The extensible format adds 24 bytes to the usual 16: the extension's size (22), the
        // valid bits, a channel mask and a 16-byte subformat. The subformat's first two bytes hold
        // the real format, here 1 for PCM, and the parser must take it from there.
        const QByteArray extensible = fmtBody(0xFFFE, 1, 22050, 16) + le16(22) + le16(16) + le32(4) + le16(1) +
                                      QByteArray::fromHex("000000001000800000aa00389b71");
        QTest::newRow("extensible PCM") << riff(chunk("fmt ", extensible) + chunk("data", twoFrames16)) << true << 22050
                                        << 1 << int16 << twoFrames16;
        // An odd-sized chunk before the data is padded to even length.
        QTest::newRow("odd chunk skipped")
            << riff(chunk("fmt ", fmtBody(1, 1, 22050, 16)) + chunk("LIST", "abc") + chunk("data", twoFrames16)) << true
            << 22050 << 1 << int16 << twoFrames16;
        // A data chunk that claims more than the file has: what is there, in whole frames.
        QTest::newRow("truncated data") << riff(chunk("fmt ", fmtBody(1, 1, 22050, 16)) + "data" + le32(1000) +
                                                twoFrames16 + "\x01")
                                        << true << 22050 << 1 << int16 << twoFrames16;

        // Rows for refused files fill the remaining columns with zeros, which parse() never
        // compares.
        const QByteArray none;
        QTest::newRow("not a wave") << QByteArray("not a wave file at all") << false << 0 << 0 << 0 << none;
        QTest::newRow("no format") << riff(chunk("data", twoFrames16)) << false << 0 << 0 << 0 << none;
        QTest::newRow("no data") << riff(chunk("fmt ", fmtBody(1, 1, 22050, 16))) << false << 0 << 0 << 0 << none;
        // A data chunk that is present but holds no frame is refused just like a missing one.
        QTest::newRow("empty data") << riff(chunk("fmt ", fmtBody(1, 1, 22050, 16)) + chunk("data", "")) << false << 0
                                    << 0 << 0 << none;
        // Format 2 is not plain PCM or float, so the file is refused although its chunks are well
        // formed.
        QTest::newRow("compressed") << riff(chunk("fmt ", fmtBody(2, 1, 22050, 4)) + chunk("data", twoFrames16))
                                    << false << 0 << 0 << 0 << none;
        QTest::newRow("short format") << riff(chunk("fmt ", le16(1) + le16(1))) << false << 0 << 0 << 0 << none;
        // With no channels a frame would be 0 bytes long, so the data could not be divided into
        // frames.
        QTest::newRow("no channels") << riff(chunk("fmt ", fmtBody(1, 0, 22050, 16)) + chunk("data", twoFrames16))
                                     << false << 0 << 0 << 0 << none;
    }
    void parse()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, valid);
        const std::optional<SoundFiles::Wave> wave = SoundFiles::parse(file);
        QCOMPARE(wave.has_value(), valid);
        // A refused file has no Wave to look into; reading through the empty optional below would
        // be undefined.
        if (!valid)
            return;
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        QFETCH(int, sampleType);
        QFETCH(QByteArray, samples);
        QCOMPARE(wave->sampleRate, sampleRate);
        QCOMPARE(wave->channels, channels);
        QCOMPARE(int(wave->sampleType), sampleType);
        QCOMPARE(wave->samples, samples);
    }

    // The program's own sounds as the build made them: short, loud from the first milliseconds,
    // faded at both edges (no click), peaking at -3 dBFS.
    void generatedSounds_data()
    {
        QTest::addColumn<QString>("name");
        // The rows come from the player's own list, so a sound added there is measured here
        // without a change to the test.
        for (const QString& name : QtSoundPlayer::knownSounds())
            QTest::newRow(qPrintable(name)) << name;
    }
    void generatedSounds()
    {
        QFETCH(QString, name);
        const QString folder = qEnvironmentVariable("YAMMERLY_SOUND_DIR");
        QVERIFY2(!folder.isEmpty(), "YAMMERLY_SOUND_DIR is not set (run the test through ctest)");
        const std::optional<SoundFiles::Wave> wave = SoundFiles::read(QDir(folder).filePath(name));
        QVERIFY(wave);
        QCOMPARE(wave->sampleRate, 22050);
        QCOMPARE(wave->channels, 1);
        QCOMPARE(wave->sampleType, SoundFiles::SampleType::Int16);
        QCOMPARE_LT(wave->durationMicroseconds(), 2000000);

        // Two bytes a sample holds only because the checks above have established 16-bit mono.
        const qsizetype count = wave->samples.size() / 2;
        auto sample = [&](qsizetype i) { return qFromLittleEndian<qint16>(wave->samples.constData() + 2 * i); };
        // Level relative to full scale, 32768. A magnitude of 0 is raised to 1, since the
        // logarithm of 0 is minus infinity; silence therefore reads as about -90.3.
        auto dbfs = [](int magnitude) { return 20.0 * std::log10(std::max(magnitude, 1) / 32768.0); };
        int peak = 0, opening = 0;
        for (qsizetype i = 0; i < count; ++i) {
            peak = std::max(peak, std::abs(int(sample(i))));
            // 22050 / 200 is 110 samples, about 5 ms. The running peak is copied only during
            // these, so opening keeps the loudest of them.
            if (i < 22050 / 200)
                opening = peak;
        }
        // -3 dBFS is a magnitude of about 23198, and the tolerance is a tenth of a decibel either
        // way.
        QVERIFY2(qAbs(dbfs(peak) + 3.0) < 0.1, qPrintable(QStringLiteral("peak %1 dBFS").arg(dbfs(peak))));
        // More than -30 dBFS means that one of the first samples reaches at least 1037.
        QVERIFY2(dbfs(opening) > -30.0, qPrintable(QStringLiteral("first 5 ms reach only %1 dBFS").arg(dbfs(opening))));
        // Below -50 dBFS allows the first and last samples a magnitude of 103 at most.
        QCOMPARE_LT(dbfs(std::abs(int(sample(0)))), -50.0);
        QCOMPARE_LT(dbfs(std::abs(int(sample(count - 1)))), -50.0);
    }

    // With no audio device, known, missing and broken files are all silence: play() returns and
    // the program carries on, with no window of any kind.
    void silentWithoutAnAudioDevice()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString start = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        // The working directory is searched first, so this broken file is the one found for
        // horn.wav, even if the program's folder has a good one.
        QVERIFY(writeFile(work.filePath(QStringLiteral("horn.wav")), "RIFF broken"));

        {
            // The inner scope destroys the player before the checks, so tearing it down after
            // failed sounds is exercised too.
            QtSoundPlayer player;
            player.play(QStringLiteral("doorbell.wav"));
            player.play(QStringLiteral("horn.wav"));
            player.play(QStringLiteral("no such sound.wav"));
            player.play(QString());
            // Gives work that the calls may have queued a chance to run while the player still
            // exists.
            QCoreApplication::processEvents();
        }
        QDir::setCurrent(start);
        QVERIFY(QGuiApplication::topLevelWindows().isEmpty());
    }
};

// The macro calls initMain() before it creates the application object, which is what lets the
// PULSE_SERVER setting take effect in time.
QTEST_MAIN(SoundPlayerTest)
#include "tst_soundplayer.moc"
