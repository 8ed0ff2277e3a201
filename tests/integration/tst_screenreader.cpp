#include "AccessibilityBus.h"
#include "AtspiProbe.h"
#include "Calling.h"
#include "Desktop.h"
#include "FreePort.h"
#include "RunningProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using L = QLatin1StringView;

namespace {

constexpr int preferencesTab = 2;
constexpr int timeoutMs = 10000;

// A message box of the program, which stands beside its window at the top of its tree.
AtspiProbe::Object messageBox(const AtspiProbe& probe)
{
    for (const AtspiProbe::Object& program : probe.programs()) {
        for (const AtspiProbe::Object& window : probe.children(program)) {
            if (probe.roleName(window) == QStringLiteral("alert message"))
                return window;
        }
    }
    return AtspiProbe::Object();
}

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
        m_probe.reset();
        m_program.reset();
        m_bus.reset();
        m_desktop.reset();
        m_workingDirectory.reset();
    }

    // The status line is a status bar whose name and text are what it shows, through a real
    // Listen and a raw peer's call, and each new text is announced as it comes.
    void statusLineThroughListenAndACall()
    {
        const QString failure = startProgram();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        AtspiProbe& probe = *m_probe;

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
        QVERIFY2(m_program->replaceText(L("txtPort"), QString::number(port), portShown()),
                 qPrintable(m_program->failure()));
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

    // A peer's note of 2,000 lines: the box a screen reader finds stays on the screen
    // with OK in reach, and the whole note can be read in its details. A screenshot of it is
    // left beside the test for a person to look at.
    void aLongNoteFitsTheScreen()
    {
        const QString failure = startProgram();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        AtspiProbe& probe = *m_probe;
        AtspiProbe::Object status;
        QTRY_VERIFY_WITH_TIMEOUT((status = probe.find(QStringLiteral("status bar"))).isValid(), timeoutMs);

        const quint16 port = freePort();
        QVERIFY(port != 0);
        QVERIFY2(m_program->selectTab(preferencesTab), qPrintable(m_program->failure()));
        QVERIFY2(m_program->replaceText(L("txtPort"), QString::number(port), portShown()),
                 qPrintable(m_program->failure()));
        QVERIFY2(m_program->clickControl(L("cmdListen")), qPrintable(m_program->failure()));
        QVERIFY2(Calling::call(m_peer, port, timeoutMs), qPrintable(Calling::callState(m_peer, port)));
        QTRY_COMPARE_WITH_TIMEOUT(probe.text(status), QStringLiteral("Connection Has Been Established!"), timeoutMs);

        // 2,000 lines, far taller than the screen, and 26,000 bytes: one segment. TCP sends a
        // write of more than half the receiver's window (about 32 KiB here) as two, a busy
        // receiver can read between them, and each read is a message of its own by the wire's
        // rules, so a longer note may come as a note and a chat line.
        QStringList lines;
        for (int i = 0; i < 2000; ++i)
            lines.append(QString::number(i).rightJustified(12, u'.'));
        const QString note = lines.join(QLatin1Char('\n'));
        m_peer.write("|" + note.toLatin1());
        QVERIFY(m_peer.waitForBytesWritten(timeoutMs));

        AtspiProbe::Object box;
        QTRY_VERIFY_WITH_TIMEOUT((box = messageBox(probe)).isValid(), timeoutMs);
        QCOMPARE(probe.name(box), QStringLiteral("127.0.0.1 says..."));
        const AtspiProbe::Object ok = probe.find(QStringLiteral("push button"), QStringLiteral("OK"), box);
        QVERIFY(ok.isValid());
        const QRect screen(0, 0, 1024, 768);
        QTRY_VERIFY_WITH_TIMEOUT(!probe.extents(box).isEmpty(), timeoutMs);
        const QString screenshot = QDir::current().filePath(QStringLiteral("tst_screenreader-long-note.png"));
        if (m_desktop->screenshot(screenshot))
            qInfo("the box on the screen: %s", qPrintable(screenshot));
        const auto where = [](const QRect& r) {
            return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        QVERIFY2(screen.contains(probe.extents(box)), qPrintable(where(probe.extents(box))));
        QVERIFY2(screen.contains(probe.extents(ok)), qPrintable(where(probe.extents(ok))));

        // The whole note, in the details the box opens.
        const AtspiProbe::Object showDetails =
            probe.find(QStringLiteral("push button"), QStringLiteral("Show Details..."), box);
        QVERIFY(showDetails.isValid());
        QVERIFY2(m_program->click(probe.extents(showDetails).center()), qPrintable(m_program->failure()));
        AtspiProbe::Object details;
        QTRY_VERIFY_WITH_TIMEOUT((details = probe.find(QStringLiteral("text"), QString(), box)).isValid(), timeoutMs);
        QTRY_VERIFY2_WITH_TIMEOUT(probe.text(details) == note,
                                  qPrintable(QStringLiteral("%1 characters of %2").arg(probe.text(details).size()).arg(note.size())),
                                  timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(screen.contains(probe.extents(box)), timeoutMs);
        QVERIFY2(screen.contains(probe.extents(ok)), qPrintable(where(probe.extents(ok))));
        const QString withDetails = QDir::current().filePath(QStringLiteral("tst_screenreader-long-note-details.png"));
        if (m_desktop->screenshot(withDetails))
            qInfo("the box with its details: %s", qPrintable(withDetails));

        // OK is in reach: a click on it closes the box.
        QVERIFY2(m_program->click(probe.extents(ok).center()), qPrintable(m_program->failure()));
        QTRY_VERIFY_WITH_TIMEOUT(!messageBox(probe).isValid(), timeoutMs);
    }

private:
    // The port box's text, read on the accessibility bus.
    std::function<QString()> portShown() const
    {
        const AtspiProbe::Object box = m_probe->find(QStringLiteral("text"), QStringLiteral("Port To Listen or Connect To"));
        return [this, box] { return m_probe->text(box); };
    }

    // The desktop, the buses, a probe on the accessibility bus and the program; a failure's reason.
    QString startProgram()
    {
        if (!m_desktop->start())
            return m_desktop->failure();
        if (!m_bus->start())
            return m_bus->failure();
        m_probe = std::make_unique<AtspiProbe>(m_bus->accessibilityAddress());
        if (!m_probe->start())
            return m_probe->failure();
        m_program->addEnvironment(m_bus->environment());
        if (!m_workingDirectory->isValid())
            return QStringLiteral("no working directory");
        if (!m_program->start(m_workingDirectory->path()))
            return m_program->failure();
        return QString();
    }

    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<AccessibilityBus> m_bus;
    std::unique_ptr<RunningProgram> m_program;
    std::unique_ptr<AtspiProbe> m_probe;
    std::unique_ptr<QTemporaryDir> m_workingDirectory;
    QTcpSocket m_peer;
};

QTEST_GUILESS_MAIN(ScreenReaderTest)
#include "tst_screenreader.moc"
