#include "AccessibilityBus.h"
#include "AtspiProbe.h"
#include "Calling.h"
#include "Desktop.h"
#include "FreePort.h"
#include "RunningProgram.h"
#include "ScreenReader.h"
#include "Skip.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using L = QLatin1StringView;

namespace {

constexpr int welcomeTab = 0;
constexpr int messageCenterTab = 1;
constexpr int preferencesTab = 2;
constexpr int timeoutMs = 15000;

} // namespace

// A step of a test in a function of its own: the test ends where the step failed.
#define STEP(call)                                                                                                     \
    do {                                                                                                               \
        call;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

// The real program with the real screen reader, Orca, on a desktop of the test's own: what a blind
// person hears is what Orca's log says it spoke.
class OrcaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_desktop = std::make_unique<Desktop>();
        m_bus = std::make_unique<AccessibilityBus>(*m_desktop);
        m_reader = std::make_unique<ScreenReader>(*m_desktop, *m_bus);
        m_program = std::make_unique<RunningProgram>(*m_desktop);
        m_workingDirectory = std::make_unique<QTemporaryDir>();
        m_started = false;
        m_conversation = AtspiProbe::Object();
    }

    void cleanup()
    {
        m_peer.abort();
        m_probe.reset();
        m_program.reset();
        if (m_reader && !m_reader->log().isEmpty()) {
            // Kept beside the test for a look at what Orca did.
            QFile kept(QDir::current().filePath(
                QStringLiteral("orca-%1.log").arg(QString::fromLatin1(QTest::currentTestFunction()))));
            if (kept.open(QIODevice::WriteOnly))
                kept.write(m_reader->log());
        }
        m_reader.reset();
        m_bus.reset();
        m_desktop.reset();
        m_workingDirectory.reset();
    }

    // Listen, a call, the caller's hang-up and a failure: each status text is spoken once, wherever
    // the focus is.
    void statusChangesAreSpokenOnce()
    {
        startAll();
        if (!m_started)
            return;
        const quint16 port = freePort();
        QVERIFY(port != 0);
        STEP(showTab(preferencesTab));
        STEP(typeInto(L("txtPort"), QStringLiteral("Port To Listen or Connect To"), QString::number(port)));
        int from = m_reader->spoken().size();
        QVERIFY2(m_program->clickControl(L("cmdListen")), qPrintable(m_program->failure()));
        STEP(expectSaidOnce(from, QStringLiteral("Listening For Connection Request")));

        from = m_reader->spoken().size();
        QVERIFY2(Calling::call(m_peer, port, timeoutMs), qPrintable(Calling::callState(m_peer, port)));
        STEP(expectSaidOnce(from, QStringLiteral("Connection Has Been Established!")));

        from = m_reader->spoken().size();
        m_peer.disconnectFromHost();
        STEP(expectSaidOnce(from, QStringLiteral("Connection Has Been Closed.")));

        // A call to a port where nothing listens fails with the socket's description.
        const quint16 closedPort = freePort();
        STEP(typeInto(L("txtRemoteIP"), QStringLiteral("Remote IP To Connect To"), QStringLiteral("127.0.0.1")));
        STEP(typeInto(L("txtPort"), QStringLiteral("Port To Listen or Connect To"), QString::number(closedPort)));
        from = m_reader->spoken().size();
        QVERIFY2(m_program->clickControl(L("cmdConnect")), qPrintable(m_program->failure()));
        STEP(expectSaidOnce(from, QStringLiteral("Connecting to 127.0.0.1")));
        STEP(expectSaidOnce(from, QStringLiteral("Connection refused")));
    }

    // A program that reaches the screen reader only after its window became active is still
    // named and its focus followed (startAll checks both).
    void aWindowActiveBeforeScreenReadersCanReachItIsNamed()
    {
        startAll(Reachable::AfterTheWindow);
        if (!m_started)
            return;
        STEP(showTab(preferencesTab));
    }

    // What the friend sends is heard as it arrives: a chat line, a cue's name, a link that opened;
    // a flood is spoken a line at a time, the newest, not every line.
    void incomingIsSpoken()
    {
        startAll();
        if (!m_started)
            return;
        STEP(connectPeer());
        int from = m_reader->spoken().size();
        QVERIFY(m_peer.write("hello there") > 0);
        QVERIFY(m_peer.waitForBytesWritten(timeoutMs));
        STEP(expectSaidOnce(from, QStringLiteral("hello there")));

        from = m_reader->spoken().size();
        QVERIFY(m_peer.write("&") > 0);
        QVERIFY(m_peer.waitForBytesWritten(timeoutMs));
        STEP(expectSaidOnce(from, QStringLiteral("Doorbell")));

        // A link opened: heard as opened, and really handed to the browser.
        from = m_reader->spoken().size();
        QVERIFY(m_peer.write("`https://example.com/page") > 0);
        QVERIFY(m_peer.waitForBytesWritten(timeoutMs));
        STEP(expectSaidOnce(from, QStringLiteral("Opened link https://example.com/page")));
        QCOMPARE(m_desktop->browserRequests(), QStringList{QStringLiteral("https://example.com/page")});

        from = m_reader->spoken().size();
        constexpr int floodLines = 40;
        for (int i = 1; i <= floodLines; ++i) {
            m_peer.write(QByteArray("flood line ") + QByteArray::number(i));
            m_peer.flush();
            QTest::qWait(10);
        }
        const QString newest = QStringLiteral("flood line %1").arg(floodLines);
        QVERIFY2(m_reader->waitToSay(from, newest, timeoutMs) >= 0, qPrintable(m_reader->transcript(from)));
        // Spread over about half a second, a spoken line a second leaves room for very few.
        QVERIFY2(m_reader->countSaid(from, QStringLiteral("flood line")) <= 4, qPrintable(m_reader->transcript(from)));
    }

    // A click on the transcript hands the focus to the chat line, and Orca follows it there.
    void focusFollowsTheHandOn()
    {
        startAll();
        if (!m_started)
            return;
        STEP(showTab(messageCenterTab));
        STEP(focusByClick(L("txtPopup"), QStringLiteral("[text | Popup note]")));
        QVERIFY2(m_program->clickControl(L("RTFText")), qPrintable(m_program->failure()));
        QVERIFY2(m_reader->waitForFocus(QStringLiteral("[text | Message]"), timeoutMs),
                 qPrintable(m_reader->transcript()));
        QTest::qWait(500);
        QCOMPARE(m_reader->focus(), QStringLiteral("[text | Message]"));
    }

    // On Preferences & Options the page's labels are read as the focus enters it, with the local
    // address (no stop of the Tab key) in them, and without the help texts of the controls; each
    // help text is spoken once, with its control.
    void preferencesPage()
    {
        startAll();
        if (!m_started)
            return;
        // As a blind user gets there: to the tabs and on to the page by keys.
        for (const char* keys : {"ctrl+Tab", "ctrl+Tab"})
            QVERIFY2(m_program->key(QString::fromLatin1(keys)), qPrintable(m_program->failure()));
        QVERIFY2(m_reader->waitToSay(0, QStringLiteral("Preferences & Options page tab"), timeoutMs) >= 0,
                 qPrintable(m_reader->transcript()));
        int from = m_reader->spoken().size();
        QVERIFY2(m_program->key(QStringLiteral("Tab")), qPrintable(m_program->failure()));
        STEP(expectSaidOnce(from, QStringLiteral("Click here to talk with the other computer.")));
        const int page = m_reader->waitToSay(from, QStringLiteral("Adjust different preferences"), timeoutMs);
        QVERIFY2(page >= 0, qPrintable(m_reader->transcript(from)));
        const QString labels = m_reader->spoken().at(page);
        const QRegularExpression address(QStringLiteral("Local IP Address: \\d+\\.\\d+\\.\\d+\\.\\d+ "));
        QVERIFY2(address.match(labels).hasMatch(), qPrintable(labels));
        // The internet address too, with why it is empty (the test turns the forwarding off).
        QVERIFY2(labels.contains(QStringLiteral("Internet address: none, port forwarding is off")), qPrintable(labels));
        // The local address's own help stays: that box is never reached by the focus.
        QVERIFY2(labels.contains(QStringLiteral("This is your IP address.")), qPrintable(labels));
        for (const char* help : {"Click here to", "When you wish to hang up", "This is the other computer's IP",
                                 "This is the port to use", "If you do not want to hear", "Uncheck this box"})
            QVERIFY2(!labels.contains(QLatin1StringView(help)), qPrintable(labels));

        // The next stop, by the Tab key: its help once, the page's labels not again.
        from = m_reader->spoken().size();
        QVERIFY2(m_program->key(QStringLiteral("Tab")), qPrintable(m_program->failure()));
        STEP(expectSaidOnce(from, QStringLiteral("When you wish to hang up, click here.")));
        QCOMPARE(m_reader->countSaid(from, QStringLiteral("Adjust different preferences")), 0);
    }

    // Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PageDown and Ctrl+PageUp move between the six tabs from
    // anywhere in the window, wrapping at both ends, and Orca names the tab reached.
    void tabKeys()
    {
        startAll();
        if (!m_started)
            return;
        // The Tab key onto the tab list: the open tab is named.
        {
            const int from = m_reader->spoken().size();
            QVERIFY2(m_program->key(QStringLiteral("Tab")), qPrintable(m_program->failure()));
            STEP(expectSaidOnce(from, QStringLiteral("Welcome page tab")));
        }
        const struct {
            const char* keys;
            const char* tab;
        } steps[] = {
            {"ctrl+Tab", "Message Center"}, {"ctrl+shift+Tab", "Welcome"},      {"ctrl+shift+Tab", "Help and Support"},
            {"ctrl+Next", "Welcome"},       {"ctrl+Prior", "Help and Support"}, {"ctrl+Prior", "Other Software"},
        };
        for (const auto& step : steps) {
            const int from = m_reader->spoken().size();
            QVERIFY2(m_program->key(QString::fromLatin1(step.keys)), qPrintable(m_program->failure()));
            STEP(expectSaidOnce(from, QStringLiteral("%1 page tab").arg(QLatin1StringView(step.tab))));
        }
        // From inside a text box too, where the keys might have been taken as typing.
        STEP(showTab(messageCenterTab));
        STEP(focusByClick(L("txtMessage"), QStringLiteral("[text | Message]")));
        const int from = m_reader->spoken().size();
        QVERIFY2(m_program->key(QStringLiteral("ctrl+Tab")), qPrintable(m_program->failure()));
        STEP(expectSaidOnce(from, QStringLiteral("Preferences & Options page tab")));
    }

    // A call arrives while Preferences & Options shows: the focus stays on that page, Orca with it,
    // and the keys typed next reach no hidden box (before, they went to the friend unseen).
    void callArrivingOnAnotherPage()
    {
        startAll();
        if (!m_started)
            return;
        const quint16 port = freePort();
        QVERIFY(port != 0);
        STEP(showTab(preferencesTab));
        STEP(typeInto(L("txtPort"), QStringLiteral("Port To Listen or Connect To"), QString::number(port)));
        QVERIFY2(m_program->clickControl(L("cmdListen")), qPrintable(m_program->failure()));
        const QString remote = QStringLiteral("[text | Remote IP To Connect To]");
        STEP(focusByClick(L("txtRemoteIP"), remote));
        int from = m_reader->spoken().size();
        QVERIFY2(Calling::call(m_peer, port, timeoutMs), qPrintable(Calling::callState(m_peer, port)));
        STEP(expectSaidOnce(from, QStringLiteral("Connection Has Been Established!")));
        QVERIFY2(m_reader->countSaid(from, QStringLiteral("Message")) == 0, qPrintable(m_reader->transcript(from)));
        QCOMPARE(m_reader->reportedFocus(), remote);

        // The keys go into the box the user sees; Enter sends nothing (Send! has an empty line).
        const int logFrom = m_reader->logLineCount();
        QVERIFY2(m_program->key(QStringLiteral("End")), qPrintable(m_program->failure()));
        QVERIFY2(m_program->type(QStringLiteral("abc")), qPrintable(m_program->failure()));
        QVERIFY2(m_reader->waitForLogLines(
                     logFrom, QStringLiteral("EVENT MANAGER: object:text-changed:insert for ") + remote, 3, timeoutMs),
                 qPrintable(m_reader->transcript(from)));
        QVERIFY2(m_program->key(QStringLiteral("Return")), qPrintable(m_program->failure()));
        // Then a line typed where it belongs: it is the first thing the friend receives.
        STEP(showTab(messageCenterTab));
        STEP(typeInto(L("txtMessage"), QStringLiteral("Message"), QStringLiteral("ok")));
        QVERIFY2(m_program->key(QStringLiteral("Return")), qPrintable(m_program->failure()));
        QByteArray received;
        QVERIFY(QTest::qWaitFor(
            [&] {
                received += m_peer.readAll();
                return received.size() >= 2;
            },
            timeoutMs));
        QCOMPARE(received, QByteArray("ok"));
    }

    // Three lines quicker than speech: each is heard, and as the friend's.
    void quickLinesAreAllHeard()
    {
        startAll();
        if (!m_started)
            return;
        STEP(connectPeer());
        const int from = m_reader->spoken().size();
        const char* const lines[] = {"first quick line", "second quick line", "third quick line"};
        for (const char* line : lines)
            STEP(sendLine(line));
        for (const char* line : lines)
            QVERIFY2(m_reader->waitToSay(from, QStringLiteral("Friend: %1").arg(QLatin1StringView(line)), timeoutMs) >=
                         0,
                     qPrintable(m_reader->transcript(from)));
    }

    // A friend's line that copies the program's status is not heard as the status; a NUL in a line
    // cuts nothing of it.
    void friendsLinesSoundLikeTheFriendsWhole()
    {
        startAll();
        if (!m_started)
            return;
        STEP(connectPeer());
        int from = m_reader->spoken().size();
        STEP(sendLine(QByteArray("before\0after", 12)));
        const int whole = m_reader->waitForSpeech(
            from, [](const QString& said) { return said.contains(QStringLiteral("before")); }, timeoutMs);
        QVERIFY2(whole >= 0, qPrintable(m_reader->transcript(from)));
        QVERIFY2(m_reader->spoken().at(whole).contains(QStringLiteral("after")),
                 qPrintable(m_reader->transcript(from)));

        const QString status = QStringLiteral("Connection Has Been Closed.");
        from = m_reader->spoken().size();
        STEP(sendLine(status.toLatin1()));
        const int friends = m_reader->waitToSay(from, status, timeoutMs);
        QVERIFY2(friends >= 0, qPrintable(m_reader->transcript(from)));
        m_peer.disconnectFromHost();
        const int real = m_reader->waitToSay(friends + 1, status, timeoutMs);
        QVERIFY2(real >= 0, qPrintable(m_reader->transcript(from)));
        const QString heardFromFriend = m_reader->spoken().at(friends);
        const QString heardAsStatus = m_reader->spoken().at(real);
        QVERIFY2(heardFromFriend != heardAsStatus, qPrintable(m_reader->transcript(from)));
        QVERIFY2(heardFromFriend.contains(QStringLiteral("Friend")), qPrintable(heardFromFriend));
        QVERIFY2(!heardAsStatus.contains(QStringLiteral("Friend")), qPrintable(heardAsStatus));
    }

    // F6 goes from the chat line into the conversation; Ctrl+Home and Down read its first lines,
    // Escape goes back.
    void readingTheConversation()
    {
        startAll();
        if (!m_started)
            return;
        STEP(connectPeer());
        int from = m_reader->spoken().size();
        constexpr int lines = 30;
        for (int i = 1; i <= lines; ++i)
            STEP(sendLine(QByteArray("line ") + QByteArray::number(i) + " of thirty"));
        // The flood has been spoken to its end: what is said next is the reading.
        QVERIFY2(m_reader->waitToSay(from, QStringLiteral("line 30 of thirty"), timeoutMs) >= 0,
                 qPrintable(m_reader->transcript(from)));
        STEP(showTab(messageCenterTab));
        STEP(focusByClick(L("txtMessage"), QStringLiteral("[text | Message]")));
        QVERIFY2(m_program->key(QStringLiteral("F6")), qPrintable(m_program->failure()));
        QVERIFY2(m_reader->waitForFocus(QStringLiteral("[text | Conversation]"), timeoutMs),
                 qPrintable(m_reader->transcript(from)));
        from = m_reader->spoken().size();
        QVERIFY2(m_program->keyDown(QStringLiteral("ctrl")), qPrintable(m_program->failure()));
        QVERIFY2(m_program->key(QStringLiteral("Home")), qPrintable(m_program->failure()));
        const int first = m_reader->waitToSay(from, QStringLiteral("line 1 of thirty"), timeoutMs);
        QVERIFY2(m_program->keyUp(QStringLiteral("ctrl")), qPrintable(m_program->failure()));
        QVERIFY2(first >= 0, qPrintable(m_reader->transcript(from)));
        from = m_reader->spoken().size();
        QVERIFY2(m_program->key(QStringLiteral("Down")), qPrintable(m_program->failure()));
        QVERIFY2(m_reader->waitToSay(from, QStringLiteral("line 2 of thirty"), timeoutMs) >= 0,
                 qPrintable(m_reader->transcript(from)));
        QVERIFY2(m_program->key(QStringLiteral("Escape")), qPrintable(m_program->failure()));
        QVERIFY2(m_reader->waitForFocus(QStringLiteral("[text | Message]"), timeoutMs),
                 qPrintable(m_reader->transcript(from)));
    }

    // An Orca (re)started while the conversation's page is hidden reviews it once it is shown: flat
    // review from the chat line upwards reaches the conversation's line. Orca keeps the states it
    // read, so the page it met hidden must be told visible.
    void laterOrcaReviewsTheShownPage()
    {
        startAll();
        if (!m_started)
            return;
        STEP(connectPeer());
        const QString line = QStringLiteral("a line to review later");
        STEP(sendLine(line.toLatin1()));

        // Orca goes and comes back on Preferences, as when a user restarts it.
        m_reader.reset();
        m_reader = std::make_unique<ScreenReader>(*m_desktop, *m_bus);
        QVERIFY2(m_reader->start(), qPrintable(m_reader->failure()));
        STEP(focusByClick(L("txtPort"), QStringLiteral("[text | Port To Listen or Connect To]")));
        const int shown = m_reader->spoken().size();
        STEP(showTab(messageCenterTab));
        STEP(focusByClick(L("txtMessage"), QStringLiteral("[text | Message]")));
        // Orca's own focus is there before the review starts from it.
        QVERIFY2(m_reader->waitForFocus(QStringLiteral("[text | Message]"), timeoutMs),
                 qPrintable(m_reader->transcript(shown)));

        // The keypad's review keys (Num Lock off): the current line, then line by line upwards,
        // each key heard before the next.
        const int reviewStart = m_reader->spoken().size();
        const auto anything = [](const QString&) { return true; };
        QVERIFY2(m_program->key(QStringLiteral("KP_Up")), qPrintable(m_program->failure()));
        QVERIFY2(m_reader->waitForSpeech(reviewStart, anything, timeoutMs) >= 0,
                 qPrintable(m_reader->transcript(reviewStart)));
        constexpr int maxLines = 20;
        for (int i = 0; i < maxLines && m_reader->countSaid(reviewStart, line) == 0; ++i) {
            const int from = m_reader->spoken().size();
            QVERIFY2(m_program->key(QStringLiteral("KP_Home")), qPrintable(m_program->failure()));
            QVERIFY2(m_reader->waitForSpeech(from, anything, timeoutMs) >= 0,
                     qPrintable(m_reader->transcript(reviewStart)));
        }
        QVERIFY2(m_reader->countSaid(reviewStart, line) > 0, qPrintable(m_reader->transcript(reviewStart)));
    }

private:
    // Sends a line as one message and waits until the program has put it in the conversation, so
    // the next is read on its own.
    void sendLine(const QByteArray& line)
    {
        QVERIFY(m_probe);
        if (!m_conversation.isValid())
            m_conversation = m_probe->find(QStringLiteral("text"), QStringLiteral("Conversation"));
        QVERIFY(m_conversation.isValid());
        const qsizetype before = m_probe->insertedTexts(m_conversation).size();
        QVERIFY(m_peer.write(line) > 0);
        QVERIFY(m_peer.waitForBytesWritten(timeoutMs));
        QVERIFY2(QTest::qWaitFor([&] { return m_probe->insertedTexts(m_conversation).size() > before; }, timeoutMs),
                 line.constData());
    }

    // Whether the program can reach screen readers as it starts, or only once its window is up
    // (the session slow to say where the accessibility bus is).
    enum class Reachable { AtStart, AfterTheWindow };

    void startAll(Reachable reachable = Reachable::AtStart)
    {
        QVERIFY2(m_desktop->start(), qPrintable(m_desktop->failure()));
        QVERIFY2(m_bus->start(), qPrintable(m_bus->failure()));
        if (!m_reader->start()) {
            if (m_reader->unavailable())
                YAMMERLY_SKIP(m_reader->failure().toUtf8());
            YAMMERLY_SKIP("Orca cannot be started here: " + m_reader->failure().toUtf8());
        }
        m_probe = std::make_unique<AtspiProbe>(m_bus->accessibilityAddress());
        QVERIFY2(m_probe->start(), qPrintable(m_probe->failure()));
        m_program->addEnvironment(m_bus->environment());
        m_program->confirmKeysWith([this](const std::function<bool()>& send, bool press) {
            return m_reader->sendKeyEvent(send, press, timeoutMs);
        });
        QVERIFY(m_workingDirectory->isValid());
        const int from = m_reader->spoken().size();
        if (reachable == Reachable::AfterTheWindow)
            m_bus->holdLauncher(true);
        QVERIFY2(m_program->start(m_workingDirectory->path()), qPrintable(m_program->failure()));
        if (reachable == Reachable::AfterTheWindow) {
            // The window is shown; a second more for it to become active, which nothing outside
            // the program can see before screen readers reach it.
            QTest::qWait(1000);
            m_bus->holdLauncher(false);
        }
        // Orca has found the window once it has named it.
        QVERIFY2(m_reader->waitToSay(from, QStringLiteral("Yammerly - Version 2.02"), timeoutMs) >= 0,
                 qPrintable(m_reader->transcript(from)));
        // and has followed the focus to the first stop.
        QVERIFY2(m_reader->waitForFocus(QStringLiteral("[push button | Exit]"), timeoutMs),
                 qPrintable(m_reader->transcript(from)));
        m_started = true;
    }

    // Clicks a tab. Nothing is heard: a click on a tab leaves the focus where it was.
    void showTab(int index) { QVERIFY2(m_program->selectTab(index), qPrintable(m_program->failure())); }

    // Clicks a control until Orca takes it as the focus ("[role | name]"): the click before it
    // may still be on its way through a busy accessibility bus.
    void focusByClick(QLatin1StringView control, const QString& roleAndName)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            QVERIFY2(m_program->clickControl(control), qPrintable(m_program->failure()));
            if (m_reader->waitForFocus(roleAndName, 3000, ScreenReader::ReportedFocus))
                return;
        }
        QFAIL(
            qPrintable(QStringLiteral("Orca never took %1 as the focus. %2").arg(roleAndName, m_reader->transcript())));
    }

    // Clicks a text box until Orca is there too, types the text over what it holds, and waits
    // until the box has taken every character in. Keys reach a program that a screen reader
    // watches only once the screen reader has seen them, so a click soon after could overtake them.
    void typeInto(QLatin1StringView box, const QString& accessibleName, const QString& text)
    {
        const QString object = QStringLiteral("[text | %1]").arg(accessibleName);
        STEP(focusByClick(box, object));
        QVERIFY2(m_program->key(QStringLiteral("ctrl+a")), qPrintable(m_program->failure()));
        const int from = m_reader->logLineCount();
        QVERIFY2(m_program->type(text), qPrintable(m_program->failure()));
        QVERIFY2(m_reader->waitForLogLines(from,
                                           QStringLiteral("EVENT MANAGER: object:text-changed:insert for ") + object,
                                           int(text.size()), timeoutMs),
                 qPrintable(QStringLiteral("%1 did not take \"%2\" in").arg(accessibleName, text)));
    }

    void connectPeer()
    {
        const quint16 port = freePort();
        QVERIFY(port != 0);
        STEP(showTab(preferencesTab));
        STEP(typeInto(L("txtPort"), QStringLiteral("Port To Listen or Connect To"), QString::number(port)));
        QVERIFY2(m_program->clickControl(L("cmdListen")), qPrintable(m_program->failure()));
        const int from = m_reader->spoken().size();
        QVERIFY2(Calling::call(m_peer, port, timeoutMs), qPrintable(Calling::callState(m_peer, port)));
        QVERIFY2(m_reader->waitToSay(from, QStringLiteral("Connection Has Been Established!"), timeoutMs) >= 0,
                 qPrintable(m_reader->transcript(from)));
    }

    // Orca speaks `text` once from utterance `from` on (and not again within a moment).
    void expectSaidOnce(int from, const QString& text)
    {
        QVERIFY2(m_reader->waitToSay(from, text, timeoutMs) >= 0,
                 qPrintable(QStringLiteral("Orca never said \"%1\". %2").arg(text, m_reader->transcript(from))));
        QTest::qWait(700);
        QVERIFY2(
            m_reader->countSaid(from, text) == 1,
            qPrintable(QStringLiteral("Orca said \"%1\" more than once. %2").arg(text, m_reader->transcript(from))));
    }

    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<AccessibilityBus> m_bus;
    std::unique_ptr<ScreenReader> m_reader;
    std::unique_ptr<RunningProgram> m_program;
    std::unique_ptr<AtspiProbe> m_probe;
    AtspiProbe::Object m_conversation;
    std::unique_ptr<QTemporaryDir> m_workingDirectory;
    QTcpSocket m_peer;
    bool m_started = false; // set by startAll once everything runs
};

QTEST_GUILESS_MAIN(OrcaTest)
#include "tst_orca.moc"
