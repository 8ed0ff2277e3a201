#include "ModulePrivateCrypto.h"
#include "ModuleSoundPlayer.h"
#include "PrivateCallModule.h"
#include "RuntimeModule.h"
#include "SoundModule.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QtTest>

// Finding and loading the program's run-time modules: the build tree's own, and the ways a module
// can be missing or broken, which must leave the program running without the part.
class TestRuntimeModule : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { RuntimeModule::setSearchPath({}); }

    void defaultPathLooksBesideTheProgram()
    {
        const QStringList path = RuntimeModule::searchPath();
        QCOMPARE(path.size(), 2);
        const QString binDir = QCoreApplication::applicationDirPath();
        QCOMPARE(path.at(0), QDir::cleanPath(binDir + QStringLiteral("/") + QStringLiteral(YAMMERLY_MODULEDIR_FROM_BINDIR)));
        QCOMPARE(path.at(1), binDir + QStringLiteral("/modules"));
    }

    void builtModulesGiveTheirEntryPoints_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("sound") << QString::fromLatin1(SoundModule::name) << QByteArray(SoundModule::entry);
        QTest::newRow("private call") << QString::fromLatin1(PrivateCallModule::name)
                                      << QByteArray(PrivateCallModule::entry);
    }
    void builtModulesGiveTheirEntryPoints()
    {
        QFETCH(QString, module);
        QFETCH(QByteArray, entry);
        QTemporaryDir empty;
        // The first folder that holds the module is the one used.
        RuntimeModule::setSearchPath({empty.path(), QStringLiteral(YAMMERLY_MODULE_BUILD_DIR)});
        QString failure;
        QVERIFY2(RuntimeModule::entryPoint(module, entry.constData(), &failure), qPrintable(failure));
        QVERIFY2(!RuntimeModule::entryPoint(module, "no_such_entry", &failure), "a made-up entry point resolved");
        QVERIFY2(failure.contains(QStringLiteral("no_such_entry")), qPrintable(failure));
    }

    void missingOrBrokenModuleIsReported_data()
    {
        QTest::addColumn<QByteArray>("contents"); // of the module's file; empty: no file
        QTest::addColumn<QString>("said");
        QTest::newRow("no file") << QByteArray() << QStringLiteral("libyammerly_sound.so is in none of");
        QTest::newRow("not a library") << QByteArray("not an ELF file") << QStringLiteral("libyammerly_sound.so");
    }
    void missingOrBrokenModuleIsReported()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, said);
        QTemporaryDir folder;
        if (!contents.isEmpty()) {
            QFile file(folder.filePath(QStringLiteral("libyammerly_sound.so")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        RuntimeModule::setSearchPath({folder.path()});
        QString failure;
        QVERIFY(!RuntimeModule::entryPoint(QString::fromLatin1(SoundModule::name), SoundModule::entry, &failure));
        QVERIFY2(failure.contains(said), qPrintable(failure));
        QVERIFY2(failure.contains(folder.path()) || !contents.isEmpty(), qPrintable(failure));
    }

    // Without its module, a sound is silence and the program goes on.
    void soundWithoutItsModuleIsSilence()
    {
        QTemporaryDir empty;
        RuntimeModule::setSearchPath({empty.path()});
        ModuleSoundPlayer player;
        player.prepare();
        player.play(QStringLiteral("slap.wav"));
        player.play(QStringLiteral("slap.wav"));
    }

    // The program's private-call cryptography from the built module: a certificate and key that
    // Qt reads back, and random values that differ.
    void privateCryptoFromTheModule()
    {
        RuntimeModule::setSearchPath({QStringLiteral(YAMMERLY_MODULE_BUILD_DIR)});
        ModulePrivateCrypto& crypto = ModulePrivateCrypto::instance();
        QByteArray certificatePem, keyPem;
        QVERIFY(crypto.makeIdentity(QDateTime::currentDateTimeUtc(), certificatePem, keyPem));
        QVERIFY(!QSslCertificate(certificatePem, QSsl::Pem).isNull());
        QVERIFY(!QSslKey(keyPem, QSsl::Ec, QSsl::Pem).isNull());
        QByteArray one(32, '\0'), two(32, '\0');
        QVERIFY(crypto.random(one.data(), one.size()));
        QVERIFY(crypto.random(two.data(), two.size()));
        QVERIFY(one != two);
        QVERIFY(one != QByteArray(32, '\0'));
    }
};

QTEST_GUILESS_MAIN(TestRuntimeModule)
#include "tst_runtimemodule.moc"
