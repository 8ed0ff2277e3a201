#include "Calling.h"
#include "Desktop.h"
#include "FreePort.h"
#include "RunningProgram.h"
#include "SinkRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using L = QLatin1StringView;

namespace {

constexpr int preferencesTab = 2;
constexpr int silenceAfterSoundMs = 300;

// The program's own folder made anew: a copy of the binary beside a sounds folder that lacks one file.
QString copyOfProgramWithout(const QTemporaryDir& folder, const QString& missingSound)
{
    const QString binary = RunningProgram::builtBinary();
    const QDir builtSounds(QFileInfo(binary).dir().filePath(QStringLiteral("sounds")));
    QDir copy(folder.path());
    if (!copy.mkpath(QStringLiteral("bin/sounds")))
        return QString();
    const QString copiedBinary = copy.filePath(QStringLiteral("bin/yammerly"));
    if (!QFile::copy(binary, copiedBinary))
        return QString();
    for (const QString& name : builtSounds.entryList({QStringLiteral("*.wav")}, QDir::Files)) {
        if (name != missingSound &&
            !QFile::copy(builtSounds.filePath(name), copy.filePath(QStringLiteral("bin/sounds/") + name)))
            return QString();
    }
    // The modules it loads lie beside it, as in the build tree.
    const QDir builtModules(QFileInfo(binary).dir().filePath(QStringLiteral("modules")));
    if (!copy.mkpath(QStringLiteral("bin/modules")))
        return QString();
    for (const QString& name : builtModules.entryList({QStringLiteral("*.so")}, QDir::Files)) {
        if (!QFile::copy(builtModules.filePath(name), copy.filePath(QStringLiteral("bin/modules/") + name)))
            return QString();
    }
    return copiedBinary;
}

} // namespace

// The connection-established sound, played by the real program when a peer's call is accepted,
// comes out of the desktop's sound server.
class ConnectionSoundTest : public QObject {
    Q_OBJECT

private:
    // Starts the desktop, the recorder and the program (in an empty working directory), has it
    // listen and calls it; returns the recording mark taken just before the call.
    void callTheListeningProgram(const QString& binary, qint64* mark)
    {
        QVERIFY2(m_desktop->start(), qPrintable(m_desktop->failure()));
        QVERIFY2(m_recorder->start(), qPrintable(m_recorder->failure()));
        QVERIFY(m_workingDirectory->isValid());
        QVERIFY2(m_program->start(m_workingDirectory->path(), binary), qPrintable(m_program->failure()));

        const quint16 port = freePort();
        QVERIFY(port != 0);
        QVERIFY2(m_program->selectTab(preferencesTab), qPrintable(m_program->failure()));
        QVERIFY2(m_program->replaceText(L("txtPort"), QString::number(port)), qPrintable(m_program->failure()));
        QVERIFY2(m_program->clickControl(L("cmdListen")), qPrintable(m_program->failure()));

        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->quietFor(200), 10000);
        *mark = m_recorder->count();
        QVERIFY2(Calling::call(m_peer, port), qPrintable(Calling::callState(m_peer, port)));
    }

    bool soundOver(qint64 mark) const
    {
        const SinkRecorder::Span span = m_recorder->audible(mark, -40.0, silenceAfterSoundMs);
        return !span.isEmpty() && m_recorder->count() > span.last + silenceAfterSoundMs * SinkRecorder::rate / 1000;
    }

    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<SinkRecorder> m_recorder;
    std::unique_ptr<RunningProgram> m_program;
    std::unique_ptr<QTemporaryDir> m_workingDirectory;
    QTcpSocket m_peer;

private Q_SLOTS:
    // A fresh desktop and program for every test, all of it gone afterwards, passed or failed.
    void init()
    {
        m_desktop = std::make_unique<Desktop>();
        m_recorder = std::make_unique<SinkRecorder>(*m_desktop);
        m_program = std::make_unique<RunningProgram>(*m_desktop);
        m_workingDirectory = std::make_unique<QTemporaryDir>();
    }

    void cleanup()
    {
        m_peer.abort();
        m_program.reset();
        m_recorder.reset();
        m_desktop.reset();
        m_workingDirectory.reset();
    }

    void acceptedCallSoundsTheConnectionChime()
    {
        qint64 mark = 0;
        callTheListeningProgram(RunningProgram::builtBinary(), &mark);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(soundOver(mark), 10000);
        const SinkRecorder::Span heard = m_recorder->audible(mark, -40.0, silenceAfterSoundMs);
        QVERIFY2(m_recorder->rmsDbfs(heard.first, heard.last) > -30.0, "the sound is barely there");
        // The chime's notes are C, E and G above middle C; the default sound's is A at 880 Hz.
        const double strongest = m_recorder->dominantFrequency(heard.first, heard.last);
        const bool chimeNote =
            qAbs(strongest - 523.3) < 10 || qAbs(strongest - 659.3) < 10 || qAbs(strongest - 784.0) < 10;
        QVERIFY2(chimeNote, qPrintable(QStringLiteral("strongest frequency %1 Hz").arg(strongest)));
    }

    // Without ymestab.wav anywhere the program looks, the default "ding" stands in for it.
    void missingConnectionSoundPlaysTheDefaultSound()
    {
        QTemporaryDir programFolder;
        QVERIFY(programFolder.isValid());
        const QString binary = copyOfProgramWithout(programFolder, QStringLiteral("ymestab.wav"));
        QVERIFY2(!binary.isEmpty(), "could not copy the program and its sounds");
        qint64 mark = 0;
        callTheListeningProgram(binary, &mark);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(soundOver(mark), 10000);
        const SinkRecorder::Span heard = m_recorder->audible(mark, -40.0, silenceAfterSoundMs);
        const double strongest = m_recorder->dominantFrequency(heard.first, heard.last);
        QVERIFY2(qAbs(strongest - 880.0) < 10, qPrintable(QStringLiteral("strongest frequency %1 Hz").arg(strongest)));
    }
};

QTEST_GUILESS_MAIN(ConnectionSoundTest)
#include "tst_connectionsound.moc"
