#include "AccessibilityBus.h"
#include "AtspiProbe.h"
#include "Desktop.h"
#include "InfoTabs.h"
#include "RunningProgram.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int timeoutMs = 15000;

QString addressOf(const QString& caption, int nth)
{
    int seen = 0;
    for (const InfoLink& link : infoLinks()) {
        if (QString(link.caption) == caption && seen++ == nth)
            return QString(link.address);
    }
    return QString();
}

} // namespace

// Every link of the information pages reached with the Tab key after the page's own stops, and
// opened from the keyboard: the address reaches the desktop's browser through the real xdg-open.
// Each key is confirmed by the focus it moves (read over the accessibility bus) or by the browser
// being asked, before the next.
class KeyboardLinksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_desktop = std::make_unique<Desktop>();
        m_bus = std::make_unique<AccessibilityBus>(*m_desktop);
        m_program = std::make_unique<RunningProgram>(*m_desktop);
    }

    void cleanup()
    {
        m_program.reset();
        m_probe.reset();
        m_bus.reset();
        m_desktop.reset();
    }

    void everyLinkOpensFromTheKeyboard()
    {
        QVERIFY2(m_desktop->start(), qPrintable(m_desktop->failure()));
        QVERIFY2(m_bus->start(), qPrintable(m_bus->failure()));
        m_probe = std::make_unique<AtspiProbe>(m_bus->accessibilityAddress());
        QVERIFY2(m_probe->start(), qPrintable(m_probe->failure()));
        m_program->addEnvironment(m_bus->environment());
        QVERIFY(m_workingDirectory.isValid());
        QVERIFY2(m_program->start(m_workingDirectory.path()), qPrintable(m_program->failure()));
        // Without a window manager the window is active once clicked: a click on the status line,
        // which moves no focus.
        QVERIFY2(m_program->clickControl(QLatin1StringView("lblStatus")), qPrintable(m_program->failure()));
        QVERIFY2(QTest::qWaitFor([&] { return m_probe->focusedName() == QStringLiteral("Exit"); }, timeoutMs),
                 qPrintable(m_probe->focusedName()));

        const struct {
            const char* tab;
            QStringList stops; // after the tab list; a link is named by its caption
            int links;         // the last this many stops are links
        } pages[] = {
            {"Places of Interest",
             {QStringLiteral("Minimize"), QStringLiteral("https://www.wikipedia.org"),
              QStringLiteral("https://archive.org"), QStringLiteral("https://www.openstreetmap.org"),
              QStringLiteral("https://yammerly.example")},
             4},
            {"Other Software",
             {QStringLiteral("Minimize"), QStringLiteral("This is probably not a good button to press..."),
              QStringLiteral("New program title"), QStringLiteral("Change It!"),
              QStringLiteral("https://www.mozilla.org/firefox"), QStringLiteral("https://www.audacityteam.org"),
              QStringLiteral("https://yammerly.example"), QStringLiteral("https://www.thunderbird.net")},
             4},
            {"Help and Support",
             {QStringLiteral("Minimize"), QStringLiteral("https://yammerly.example"),
              QStringLiteral("tolvane@yammerly.example")},
             2},
        };
        QStringList opened;
        QHash<QString, int> captionsSeen;
        bool useSpace = false;
        for (const auto& page : pages) {
            // Ctrl+Page Down to the page's tab, which takes the focus.
            const QString tab = QLatin1StringView(page.tab);
            for (int step = 0; step < 6 && m_probe->focusedName() != tab; ++step) {
                const QString before = m_probe->focusedName();
                QVERIFY2(m_program->key(QStringLiteral("ctrl+Next")), qPrintable(m_program->failure()));
                QVERIFY2(QTest::qWaitFor([&] { return m_probe->focusedName() != before; }, timeoutMs),
                         qPrintable(before));
            }
            QCOMPARE(m_probe->focusedName(), tab);
            for (int i = 0; i < page.stops.size(); ++i) {
                const QString& stop = page.stops.at(i);
                QVERIFY2(m_program->key(QStringLiteral("Tab")), qPrintable(m_program->failure()));
                QVERIFY2(
                    QTest::qWaitFor([&] { return m_probe->focusedName() == stop; }, timeoutMs),
                    qPrintable(QStringLiteral("on %1, wanted %2, focus on %3").arg(tab, stop, m_probe->focusedName())));
                if (i < page.stops.size() - page.links)
                    continue;
                const QString address = addressOf(stop, captionsSeen[stop]++);
                QVERIFY2(!address.isEmpty(), qPrintable(stop));
                QVERIFY2(m_program->key(useSpace ? QStringLiteral("space") : QStringLiteral("Return")),
                         qPrintable(m_program->failure()));
                useSpace = !useSpace;
                opened << address;
                QTRY_COMPARE_WITH_TIMEOUT(m_desktop->browserRequests(), opened, timeoutMs);
                // The focus stayed on the link: the chat line is on a page not shown.
                QCOMPARE(m_probe->focusedName(), stop);
            }
        }
        QCOMPARE(opened.size(), int(infoLinks().size()) - 1); // all but the picture link
    }

private:
    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<AccessibilityBus> m_bus;
    std::unique_ptr<AtspiProbe> m_probe;
    std::unique_ptr<RunningProgram> m_program;
    QTemporaryDir m_workingDirectory;
};

QTEST_GUILESS_MAIN(KeyboardLinksTest)
#include "tst_keyboardlinks.moc"
