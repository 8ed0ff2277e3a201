/*
 * Installs the built program once into a temporary folder and then inspects the result from the
 * outside, as files, as loadable modules and as input to other tools. The setup step fills the
 * shared prefix, and Qt Test runs no test function if it fails. The tests only read that tree, so
 * they do not depend on each other's order. Most take their rows from a matching _data function,
 * which hands out paths relative to the prefix. The two parsers at the top serve the last test,
 * which compares names across the desktop entry, the icons, the metadata and the build's own
 * constants.
 */
#include "RunTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QLibrary>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>

using L = QLatin1StringView;

namespace {

// The desktop file, the metainfo file and the icons all carry this id as their base name, so a
// changed id moves every one of those expected paths together.
const QString appId = QStringLiteral(YAMMERLY_APP_ID);

// The [Desktop Entry] group of a desktop file, key by key.
QHash<QString, QString> desktopEntry(const QString& path)
{
    // A file that cannot be opened gives an empty hash, which namesAgree() rejects before it looks
    // up a key.
    QHash<QString, QString> entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entry;
    bool inEntry = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Each group header switches collecting on or off, so an Exec or Icon key in a later
        // group, such as a desktop action, cannot replace the one in the main group.
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == L("[Desktop Entry]");
            continue;
        }
        // Only the first equals sign splits the line: "Exec=tool --mode=x" gives the key "Exec"
        // and the value "tool --mode=x". Blank lines yield -1 and are dropped by the test for a
        // position above 0. A repeated key keeps its last value.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inEntry && equals > 0 && !line.startsWith(QLatin1Char('#')))
            entry.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return entry;
}

// A field stays empty when its element is absent or the file cannot be read, so the comparisons in
// namesAgree() then fail.
struct Metainfo {
    QString id, launchable, releaseVersion;
};

Metainfo readMetainfo(const QString& path)
{
    Metainfo info;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return info;
    QXmlStreamReader xml(&file);
    // atEnd() also turns true on a parse error, so malformed XML ends the loop with whatever was
    // read up to there.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Elements are matched by name at any depth. A later id or launchable replaces an earlier
        // one, while for releases the first one with a version is kept.
        if (xml.name() == L("id"))
            info.id = xml.readElementText().trimmed();
        else if (xml.name() == L("launchable"))
            info.launchable = xml.readElementText().trimmed();
        else if (xml.name() == L("release") && info.releaseVersion.isEmpty())
            info.releaseVersion = xml.attributes().value(L("version")).toString();
    }
    return info;
}

} // namespace

// `cmake --install` into a fresh prefix lays out what a desktop needs to list, show and start the
// program, and the desktop's own validators accept the entry and the metadata.
class InstallTreeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_prefix;

    // Valid only once initTestCase() has created the prefix; before that the pointer is null.
    QString installed(const QString& relative) const { return m_prefix->filePath(relative); }

private Q_SLOTS:
    void initTestCase()
    {
        const QString buildDir = qEnvironmentVariable("YAMMERLY_BUILD_DIR");
        // This is the script that cmake --install runs from a build folder, so its presence shows
        // that the variable points at a configured build.
        QVERIFY2(QFileInfo::exists(buildDir + L("/cmake_install.cmake")),
                 "YAMMERLY_BUILD_DIR names no build folder (run the test through ctest)");
        // The folder is removed with its contents when the test object is destroyed.
        m_prefix = std::make_unique<QTemporaryDir>();
        QVERIFY(m_prefix->isValid());
        QString failure;
        QVERIFY2(runTool(qEnvironmentVariable("YAMMERLY_CMAKE", QStringLiteral("cmake")),
                         {QStringLiteral("--install"), buildDir, QStringLiteral("--prefix"), m_prefix->path()},
                         &failure),
                 qPrintable(failure));
    }

    void installedFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("iconSize"); // a PNG of this size; 0 for other files

        QTest::newRow("program") << QStringLiteral("bin/yammerly") << 0;
        for (const char* sound : {"lol", "cuckoo", "cough", "spring", "horn", "doorbell", "slap", "sting", "beback",
                                  "mock", "poop", "ymestab", "ymdiscon", "default"}) {
            QTest::addRow("sound %s", sound)
                << QStringLiteral("share/yammerly/sounds/%1.wav").arg(QLatin1StringView(sound)) << 0;
        }
        QTest::newRow("desktop entry") << QStringLiteral("share/applications/%1.desktop").arg(appId) << 0;
        QTest::newRow("metainfo") << QStringLiteral("share/metainfo/%1.metainfo.xml").arg(appId) << 0;
        // The size goes into both the path and the iconSize column: 48 gives
        // share/icons/hicolor/48x48/apps/ plus the id and .png, and the picture must then measure
        // 48 by 48.
        for (int size : {16, 24, 32, 48, 64, 128, 256}) {
            QTest::addRow("icon %d", size)
                << QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(appId) << size;
        }
        QTest::newRow("scalable icon") << QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(appId) << 0;
        QTest::newRow("manual page") << QStringLiteral("share/man/man1/yammerly.1.gz") << 0;
        QTest::newRow("copyright") << QStringLiteral("share/doc/yammerly/copyright") << 0;
    }

    void installedFile()
    {
        // The path and the icon size choose the extra check below. Files that match no branch,
        // such as the manual page, need only exist and hold something.
        QFETCH(QString, path);
        QFETCH(int, iconSize);
        const QFileInfo file(installed(path));
        QVERIFY2(file.isFile(), qPrintable(path + L(" is not installed")));
        QVERIFY2(file.size() > 0, qPrintable(path + L(" is empty")));

        if (path.startsWith(L("bin/"))) {
            QVERIFY(file.isExecutable());
        } else if (path.endsWith(L(".wav"))) {
            QFile wave(file.filePath());
            QVERIFY(wave.open(QIODevice::ReadOnly));
            // A wave file starts with "RIFF", four bytes of length, then "WAVE", so bytes 8 to 11
            // are compared. A file shorter than 12 bytes gives a shorter piece and fails.
            const QByteArray header = wave.read(12);
            QVERIFY2(header.startsWith("RIFF") && header.mid(8) == "WAVE", "not a wave file");
        } else if (iconSize > 0) {
            // The icon theme files an icon by its size: a picture of any other size is shown scaled or not at all.
            const QImage icon(file.filePath());
            QVERIFY2(!icon.isNull(), "not a readable PNG");
            // Comparing the size first also guarantees that the pixels read below lie inside the
            // picture; for size 16 the middle one is at 8, 8.
            QCOMPARE(icon.size(), QSize(iconSize, iconSize));
            QVERIFY(icon.hasAlphaChannel());
            QCOMPARE(icon.pixelColor(0, 0).alpha(), 0); // the corners show the desktop through
            QVERIFY(icon.pixelColor(iconSize / 2, iconSize / 2).alpha() > 0);
        } else if (path.endsWith(L(".svg"))) {
            QFile svg(file.filePath());
            QVERIFY(svg.open(QIODevice::ReadOnly));
            QVERIFY(svg.readAll().contains("<svg"));
        }
    }

    // The parts loaded at run time lie where the installed program looks for them, from its own
    // folder, and each gives its entry point; the program itself links neither the sound nor the
    // TLS library, which only the modules bring.
    void modulesWhereTheProgramLooks_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QByteArray>("library");
        // The library is given without its version, so a module linked to, say, libcrypto.so.3
        // still matches.
        QTest::newRow("sound") << QStringLiteral("sound") << QByteArray("yammerly_make_sound_player")
                               << QByteArray("libQt6Multimedia.so");
        QTest::newRow("private call") << QStringLiteral("privatecall") << QByteArray("yammerly_private_crypto")
                                      << QByteArray("libcrypto.so");
    }
    void modulesWhereTheProgramLooks()
    {
        QFETCH(QString, module);
        QFETCH(QByteArray, entry);
        QFETCH(QByteArray, library);
        // The path starts from bin and steps up again, and cleanPath() folds "bin/.." away: a
        // module folder of lib/x would give lib/x/libyammerly_sound.so under the prefix.
        const QString path = QDir::cleanPath(installed(QStringLiteral("bin/../") + QStringLiteral(YAMMERLY_MODULE_INSTALL_DIR)) +
                                             QStringLiteral("/libyammerly_%1.so").arg(module));
        QVERIFY2(QFileInfo(path).isFile(), qPrintable(path + L(" is not installed")));
        QLibrary loaded(path);
        // resolve() loads the module first, so a dependency that cannot be found fails here too,
        // as does an entry point not exported under its plain, unmangled name.
        QVERIFY2(loaded.resolve(entry.constData()), qPrintable(loaded.errorString()));

        QByteArray programNeeds, moduleNeeds;
        QString failure;
        QVERIFY2(runTool(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), installed(QStringLiteral("bin/yammerly"))},
                         &failure, &programNeeds),
                 qPrintable(failure));
        QVERIFY2(runTool(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), path}, &failure, &moduleNeeds),
                 qPrintable(failure));
        // readelf prints each directly needed library in square brackets. The opening bracket ties
        // the match to the start of the name, and the missing closing one leaves room for a
        // version suffix.
        QVERIFY2(moduleNeeds.contains("[" + library), moduleNeeds.constData());
        QVERIFY2(!programNeeds.contains("[" + library), programNeeds.constData());
    }

    // An install of one's own (~/.local, /usr/local) gets the program as it was built and nothing
    // that is only the Debian package's business.
    void nothingDebianOnlyAndTheProgramAsBuilt_data()
    {
        QTest::addColumn<QString>("path");
        // This row names a folder, the next a file; QFileInfo::exists() answers for both.
        QTest::newRow("lintian overrides") << QStringLiteral("share/lintian");
        QTest::newRow("Debian changelog") << QStringLiteral("share/doc/yammerly/changelog.Debian.gz");
    }
    void nothingDebianOnlyAndTheProgramAsBuilt()
    {
        QFETCH(QString, path);
        QVERIFY2(!QFileInfo::exists(installed(path)), qPrintable(path + L(" is installed")));
        QVERIFY2(QFileInfo::exists(installed(QStringLiteral("share/doc/yammerly/copyright"))), "no copyright file");

        // Not stripped, and the compiler's notes still in it: the package strips, an install does not.
        QFile program(installed(QStringLiteral("bin/yammerly")));
        QVERIFY(program.open(QIODevice::ReadOnly));
        const QByteArray bytes = program.readAll();
        // An ELF file stores its section names as plain text, so searching the bytes is enough to
        // find the symbol table's section without parsing the file.
        QVERIFY2(bytes.contains(".symtab"), "the installed program is stripped");
        QVERIFY2(bytes.contains("GCC: (") || bytes.contains("clang version"), "the compiler's notes were removed");
    }

    void validatorAccepts_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file");
        QTest::newRow("desktop entry") << QStringLiteral("desktop-file-validate") << QStringList{}
                                       << QStringLiteral("share/applications/%1.desktop").arg(appId);
        QTest::newRow("metainfo") << QStringLiteral("appstreamcli")
                                  << QStringList{QStringLiteral("validate"), QStringLiteral("--no-net")}
                                  << QStringLiteral("share/metainfo/%1.metainfo.xml").arg(appId);
    }

    void validatorAccepts()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        QByteArray output;
        QString failure;
        // The file goes last, after the row's own arguments: appstreamcli validate --no-net, then
        // the path. Appending changes only the local copy that QFETCH made.
        QVERIFY2(runTool(program, arguments << installed(file), &failure, &output), qPrintable(failure));
        // desktop-file-validate reports problems but exits 0 for some of them.
        QVERIFY2(!output.contains("error:"), output.constData());
    }

    // The desktop ties the pieces together by name: a menu entry whose icon or program is not
    // found under the name it gives shows a blank icon or does nothing when clicked.
    void namesAgree()
    {
        const QHash<QString, QString> entry =
            desktopEntry(installed(QStringLiteral("share/applications/%1.desktop").arg(appId)));
        QVERIFY(!entry.isEmpty());

        // Only the part before the first space is the program: "tool %u" gives "tool".
        const QString program = entry.value(QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0);
        QVERIFY2(!program.contains(QLatin1Char('/')), "Exec should name the program, found through PATH");
        QVERIFY2(QFileInfo(installed(L("bin/") + program)).isExecutable(), qPrintable(L("Exec=") + program));
        QCOMPARE(entry.value(QStringLiteral("Terminal")), QStringLiteral("false"));

        const QString icon = entry.value(QStringLiteral("Icon"));
        for (const QString& size : {QStringLiteral("16x16"), QStringLiteral("48x48"), QStringLiteral("scalable")}) {
            // The Icon key is joined to a suffix here, so it must be a bare name without an
            // extension. Scalable icons are SVG files, the fixed sizes PNG.
            const QString suffix = size == L("scalable") ? QStringLiteral(".svg") : QStringLiteral(".png");
            QVERIFY2(
                QFileInfo::exists(installed(QStringLiteral("share/icons/hicolor/%1/apps/").arg(size) + icon + suffix)),
                qPrintable(QStringLiteral("no %1 icon named %2").arg(size, icon)));
        }

        const Metainfo metainfo = readMetainfo(installed(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(appId)));
        QCOMPARE(metainfo.id, appId);
        // The launchable must equal the file name of the desktop entry, id and suffix together,
        // since that is how the metadata points to its menu entry.
        QCOMPARE(metainfo.launchable, appId + L(".desktop"));
        // readMetainfo() keeps the first release listed, so raising the program's version also
        // needs a new release entry at the top of the metainfo file.
        QCOMPARE(metainfo.releaseVersion, QStringLiteral(YAMMERLY_VERSION));
    }
};

// The guiless main creates no GUI application and so needs no display; QImage can load and read
// pictures without one.
QTEST_GUILESS_MAIN(InstallTreeTest)
#include "tst_installtree.moc"
