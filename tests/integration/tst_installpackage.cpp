#include "Calling.h"
#include "Desktop.h"
#include "FreePort.h"
#include "RunTool.h"
#include "RunningProgram.h"
#include "SinkRecorder.h"
#include "Skip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using L = QLatin1StringView;

namespace {

const QString appId = QStringLiteral(YAMMERLY_APP_ID);
constexpr int preferencesTab = 2;
constexpr int silenceAfterSoundMs = 300;

// The package names of a control field such as Depends ("a (>= 1), b | c" gives a, b | c).
QStringList packageNames(const QByteArray& field)
{
    QStringList names;
    for (const QString& item : QString::fromUtf8(field).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QStringList alternatives;
        for (const QString& alternative : item.split(QLatin1Char('|')))
            alternatives << alternative.section(QLatin1Char('('), 0, 0).trimmed();
        names << alternatives.join(L(" | "));
    }
    return names;
}

// The program a launcher starts for a desktop entry: the first word of Exec, found on the PATH
// given (here: only the unpacked package's bin folder).
QString programOfEntry(const QString& desktopFile, const QString& path)
{
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Exec=")) {
            const QString program = QString::fromUtf8(line.mid(5)).trimmed().section(QLatin1Char(' '), 0, 0);
            return QStandardPaths::findExecutable(program, {path});
        }
    }
    return QString();
}

} // namespace

// The Debian package as a user gets it: built by cpack from this build folder, its contents
// unpacked, its dependencies resolved against a system with nothing installed, and the program
// it carries started the way the menu starts it, somewhere with no sound files around.
class InstallPackageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_work;
    QString m_package;
    QString m_root; // where the package was unpacked: its usr/ is the installed /usr

    QByteArray controlField(const char* name)
    {
        QByteArray value;
        QString failure;
        if (!runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), m_package, QString::fromLatin1(name)},
                     &failure, &value))
            qWarning("%s", qPrintable(failure));
        return value.trimmed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString buildDir = qEnvironmentVariable("YAMMERLY_BUILD_DIR");
        QVERIFY2(QFileInfo::exists(buildDir + L("/CPackConfig.cmake")),
                 "YAMMERLY_BUILD_DIR names no build folder with a package set-up (run the test through ctest)");
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
        const QString output = m_work->filePath(QStringLiteral("package"));
        QString failure;
        // Into a folder of the test's own, so a package made by `make deb` is left alone.
        QVERIFY2(runTool(qEnvironmentVariable("YAMMERLY_CPACK", QStringLiteral("cpack")),
                         {QStringLiteral("--config"), buildDir + L("/CPackConfig.cmake"), QStringLiteral("-G"),
                          QStringLiteral("DEB"), QStringLiteral("-B"), output},
                         &failure),
                 qPrintable(failure));
        const QStringList packages = QDir(output).entryList({QStringLiteral("*.deb")}, QDir::Files);
        QCOMPARE(packages.size(), 1);
        m_package = QDir(output).filePath(packages.first());

        m_root = m_work->filePath(QStringLiteral("root"));
        QVERIFY2(runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), m_package, m_root}, &failure),
                 qPrintable(failure));
    }

    // dpkg-shlibdeps lists the libraries the program links; the rest are what it needs at run time
    // without linking them: its fonts, xdg-open for links, and a sound server to play to.
    void declaresWhatTheProgramNeeds_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("package");
        for (const char* library : {"libc6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6",
                                    "libqt6multimedia6", "libqt6dbus6"}) {
            QTest::addRow("Depends %s", library) << QByteArray("Depends") << QString::fromLatin1(library);
        }
        QTest::newRow("Depends fonts") << QByteArray("Depends") << QStringLiteral("fonts-liberation");
        QTest::newRow("Depends control symbols") << QByteArray("Depends") << QStringLiteral("fonts-noto-core");
        QTest::newRow("Depends CJK") << QByteArray("Depends") << QStringLiteral("fonts-noto-cjk");
        QTest::newRow("Depends emoji") << QByteArray("Depends") << QStringLiteral("fonts-noto-color-emoji");
        QTest::newRow("Depends xdg-open") << QByteArray("Depends") << QStringLiteral("xdg-utils");
        QTest::newRow("Recommends a sound server")
            << QByteArray("Recommends") << QStringLiteral("pulseaudio | pipewire-pulse");
        QTest::newRow("Recommends the service that finds listeners")
            << QByteArray("Recommends") << QStringLiteral("avahi-daemon");
    }

    void declaresWhatTheProgramNeeds()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, package);
        const QByteArray value = controlField(field.constData());
        QVERIFY2(packageNames(value).contains(package), value.constData());
    }

    // apt, given an empty list of installed packages, must find every dependency in the archive
    // this machine knows (Debian 12): what a fresh system would install along with the package.
    void dependenciesResolveOnAFreshSystem()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("apt-get")).isEmpty())
            YAMMERLY_SKIP("no apt-get on this machine");
        QByteArray policy;
        QString failure;
        if (!runTool(QStringLiteral("apt-cache"), {QStringLiteral("policy"), QStringLiteral("libqt6core6")}, &failure,
                     &policy) ||
            policy.contains("Candidate: (none)") || !policy.contains("Candidate:"))
            YAMMERLY_SKIP("apt has no package lists here (apt-get update has not been run)");

        const QString status = m_work->filePath(QStringLiteral("empty-status"));
        QFile empty(status);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QByteArray plan;
        QVERIFY2(
            runTool(QStringLiteral("apt-get"),
                    {QStringLiteral("-o"), QStringLiteral("Dir::State::status=") + status, QStringLiteral("install"),
                     QStringLiteral("--simulate"), QStringLiteral("--no-install-recommends"), m_package},
                    &failure, &plan),
            qPrintable(failure));
        QVERIFY2(plan.contains("\nInst yammerly "), plan.right(2000).constData());
        QVERIFY2(plan.contains("\nInst libqt6multimedia6 "), plan.right(2000).constData());
    }

    // What only the package carries, where Debian looks for it.
    void carriesTheDebianFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("lintian overrides") << QStringLiteral("usr/share/lintian/overrides/yammerly");
        QTest::newRow("Debian changelog") << QStringLiteral("usr/share/doc/yammerly/changelog.Debian.gz");
        QTest::newRow("copyright") << QStringLiteral("usr/share/doc/yammerly/copyright");
    }
    void carriesTheDebianFiles()
    {
        QFETCH(QString, path);
        const QFileInfo file(m_root + QLatin1Char('/') + path);
        QVERIFY2(file.isFile() && file.size() > 0, qPrintable(path + L(" is not in the package")));
    }

    // The two parts the program loads when first needed are in the package where the program
    // looks for them from usr/bin, stripped as the rest, each with its entry point (the unpacked
    // program's sound below is the sound module's at work).
    void carriesTheModules_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("sound") << QStringLiteral("sound") << QByteArray("yammerly_make_sound_player");
        QTest::newRow("private call") << QStringLiteral("privatecall") << QByteArray("yammerly_private_crypto");
    }
    void carriesTheModules()
    {
        QFETCH(QString, module);
        QFETCH(QByteArray, entry);
        const QString path = QDir::cleanPath(m_root + L("/usr/bin/../") + QStringLiteral(YAMMERLY_MODULE_INSTALL_DIR) +
                                             QStringLiteral("/libyammerly_%1.so").arg(module));
        QVERIFY2(QFileInfo(path).isFile(), qPrintable(path + L(" is not in the package")));
        QLibrary loaded(path);
        QVERIFY2(loaded.resolve(entry.constData()), qPrintable(loaded.errorString()));
    }

    // Built with the hardening dpkg-buildflags gives every package: it calls the stack
    // protector's check, is a position-independent executable, and its relocations are read-only
    // and bound at start-up. _FORTIFY_SOURCE is given too, but the program makes no C library
    // call whose buffer size the compiler knows (its copies go through Qt and the standard
    // library), so no fortified function shows in it to be checked here.
    void programIsHardened()
    {
        const QString program = m_root + L("/usr/bin/yammerly");
        QByteArray symbols, header, dynamic;
        QString failure;
        QVERIFY2(runTool(QStringLiteral("readelf"), {QStringLiteral("--dyn-syms"), QStringLiteral("-W"), program},
                         &failure, &symbols),
                 qPrintable(failure));
        // A sanitizer or Debug build leaves the compiler's hardening out (see cmake/Hardening.cmake);
        // its package is one for the tests, never handed to a user.
        if (YAMMERLY_HARDENED)
            QVERIFY2(symbols.contains("__stack_chk_fail"), "no stack protector");
        QVERIFY2(runTool(QStringLiteral("readelf"), {QStringLiteral("--file-header"), program}, &failure, &header),
                 qPrintable(failure));
        QVERIFY2(header.contains("DYN ("), "not a position-independent executable");
        QVERIFY2(runTool(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), QStringLiteral("--program-headers"),
                                                     program},
                         &failure, &dynamic),
                 qPrintable(failure));
        QVERIFY2(dynamic.contains("GNU_RELRO"), "no read-only relocations");
        QVERIFY2(dynamic.contains("BIND_NOW") || dynamic.contains("(FLAGS_1)            Flags: NOW"),
                 "relocations not bound at start-up");
    }

    // Debian's package checker finds no error and no warning; what it says besides is listed.
    void lintianFindsNoErrorOrWarning()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty())
            YAMMERLY_SKIP("lintian is not installed (`make test` installs it)");
        QByteArray report;
        QString failure;
        // --fail-on none: the tags are judged here, so that all of them are shown when one fails.
        QVERIFY2(runTool(QStringLiteral("lintian"),
                         {QStringLiteral("--fail-on"), QStringLiteral("none"), QStringLiteral("--display-info"),
                          QStringLiteral("--pedantic"), m_package},
                         &failure, &report),
                 qPrintable(failure));
        QStringList problems;
        for (const QByteArray& line : report.split('\n')) {
            if (line.startsWith("E: ") || line.startsWith("W: "))
                problems << QString::fromUtf8(line);
            else if (line.startsWith("I: ") || line.startsWith("P: ") || line.startsWith("X: "))
                qInfo("%s", line.constData());
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // Started from its entry in a working directory without sound files and with nothing pointing
    // at a sounds folder, the unpacked program still finds its own sounds under usr/share: a peer's
    // call brings the connection chime, not silence and not the stand-in sound.
    void unpackedProgramPlaysItsOwnSounds()
    {
        const QString entry = m_root + L("/usr/share/applications/") + appId + L(".desktop");
        QVERIFY2(QFileInfo::exists(entry), qPrintable(entry));
        const QString program = programOfEntry(entry, m_root + L("/usr/bin"));
        QVERIFY2(!program.isEmpty(), "the desktop entry's Exec names no program in the package's usr/bin");
        QVERIFY2(!QFileInfo::exists(QFileInfo(program).dir().filePath(QStringLiteral("sounds"))),
                 "a sounds folder beside the program would hide what is tested here");

        Desktop desktop;
        QVERIFY2(desktop.start(), qPrintable(desktop.failure()));
        SinkRecorder recorder(desktop);
        QVERIFY2(recorder.start(), qPrintable(recorder.failure()));
        QTemporaryDir workingDirectory;
        QVERIFY(workingDirectory.isValid());
        RunningProgram running(desktop);
        QVERIFY2(running.start(workingDirectory.path(), program), qPrintable(running.failure()));

        const quint16 port = freePort();
        QVERIFY(port != 0);
        QVERIFY2(running.selectTab(preferencesTab), qPrintable(running.failure()));
        QVERIFY2(running.replaceText(L("txtPort"), QString::number(port)), qPrintable(running.failure()));
        QVERIFY2(running.clickControl(L("cmdListen")), qPrintable(running.failure()));

        QTRY_VERIFY_WITH_TIMEOUT(recorder.quietFor(200), 10000);
        const qint64 mark = recorder.count();
        QTcpSocket peer;
        QVERIFY2(Calling::call(peer, port), qPrintable(Calling::callState(peer, port)));

        const auto soundOver = [&] {
            const SinkRecorder::Span span = recorder.audible(mark, -40.0, silenceAfterSoundMs);
            return !span.isEmpty() && recorder.count() > span.last + silenceAfterSoundMs * SinkRecorder::rate / 1000;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(soundOver(), qPrintable(QString::fromLocal8Bit(running.output())), 10000);
        const SinkRecorder::Span heard = recorder.audible(mark, -40.0, silenceAfterSoundMs);
        // The chime's notes are C, E and G above middle C; the stand-in sound is an A at 880 Hz.
        const double strongest = recorder.dominantFrequency(heard.first, heard.last);
        const bool chimeNote =
            qAbs(strongest - 523.3) < 10 || qAbs(strongest - 659.3) < 10 || qAbs(strongest - 784.0) < 10;
        QVERIFY2(chimeNote, qPrintable(QStringLiteral("strongest frequency %1 Hz").arg(strongest)));
        peer.abort();
    }
};

QTEST_GUILESS_MAIN(InstallPackageTest)
#include "tst_installpackage.moc"
