#include "AccessibilityBus.h"
#include "AtspiProbe.h"
#include "Calling.h"
#include "Desktop.h"
#include "FreePort.h"
#include "RunningProgram.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using L = QLatin1StringView;

namespace {

constexpr int preferencesTab = 2;
constexpr int timeoutMs = 10000;

} // namespace

// The real program on its own desktop with the accessibility bus, read from outside as a screen
// reader reads it.
class ScreenReaderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_desktop = std::make_unique<Desktop>();
        m_bus = std::make_unique<AccessibilityBus>(*m_desktop);
        m_program = std::make_unique<RunningProgram>(*m_desktop);
        m_workingDirectory = std::make_unique<QTemporaryDir>();
    }

    void cleanup()
    {
        m_peer.abort();
        m_program.reset();
        m_bus.reset();
        m_desktop.reset();
        m_workingDirectory.reset();
    }

    // The status line is a status bar whose name and text are what it shows, through a real
    // Listen and a raw peer's call, and each new text is announced as it comes.
    void statusLineThroughListenAndACall()
    {
        QVERIFY2(m_desktop->start(), qPrintable(m_desktop->failure()));
        QVERIFY2(m_bus->start(), qPrintable(m_bus->failure()));
        AtspiProbe probe(m_bus->accessibilityAddress());
        QVERIFY2(probe.start(), qPrintable(probe.failure()));
        m_program->addEnvironment(m_bus->environment());
        QVERIFY(m_workingDirectory->isValid());
        QVERIFY2(m_program->start(m_workingDirectory->path()), qPrintable(m_program->failure()));

        AtspiProbe::Object status;
        QTRY_VERIFY_WITH_TIMEOUT((status = probe.find(QStringLiteral("status bar"))).isValid(), timeoutMs);
        const QString caption = QStringLiteral("Status Bar    -    Yammerly by Tolvane");
        QCOMPARE(probe.text(status), caption);
        QCOMPARE(probe.name(status), caption);

        // Announcements from start-up came before the answers just read: take them in first.
        QCoreApplication::processEvents();
        const int renamedBefore = probe.nameChanges(status);
        const quint16 port = freePort();
        QVERIFY(port != 0);
        QVERIFY2(m_program->selectTab(preferencesTab), qPrintable(m_program->failure()));
        QVERIFY2(m_program->replaceText(L("txtPort"), QString::number(port)), qPrintable(m_program->failure()));
        QVERIFY2(m_program->clickControl(L("cmdListen")), qPrintable(m_program->failure()));
        const QString listening = QStringLiteral("Listening For Connection Request");
        QTRY_COMPARE_WITH_TIMEOUT(probe.text(status), listening, timeoutMs);
        QCOMPARE(probe.name(status), listening);

        QVERIFY2(Calling::call(m_peer, port, timeoutMs), qPrintable(Calling::callState(m_peer, port)));
        const QString established = QStringLiteral("Connection Has Been Established!");
        QTRY_COMPARE_WITH_TIMEOUT(probe.text(status), established, timeoutMs);
        QCOMPARE(probe.name(status), established);

        QTRY_COMPARE_WITH_TIMEOUT(probe.insertedTexts(status), (QStringList{listening, established}), timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(probe.nameChanges(status) - renamedBefore, 2, timeoutMs);
    }

private:
    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<AccessibilityBus> m_bus;
    std::unique_ptr<RunningProgram> m_program;
    std::unique_ptr<QTemporaryDir> m_workingDirectory;
    QTcpSocket m_peer;
};

QTEST_GUILESS_MAIN(ScreenReaderTest)
#include "tst_screenreader.moc"
