/*
 * Builds a window around fakes, reads it through QAccessible as a screen reader would, and
 * compares roles, names, texts and actions with fixed expectations. Each test makes its own
 * TestWindow, finds widgets by object name and turns them into interfaces with accessibleOf, so
 * the tests share no window and can run alone. Where an announcement matters as well as the
 * resulting state, an AccessibilityRecorder is made after the window and before the change, then
 * asked for the events of one widget. The data-driven tests get a fresh window for each row.
 */
#include "AccessibilityRecorder.h"
#include "FakeSocket.h"
#include "TestWindow.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <functional>

namespace {

// What the status line shows before any handler has run. It is both the first text checked and the
// text the first update must report as removed.
const QString startCaption = QStringLiteral("Status Bar    -    Yammerly by Tolvane");

// Looks the interface up and ends the whole run with qFatal if there is none, so callers use the
// result without a null check. Qt's accessibility cache owns the interface: callers must not
// delete it.
QAccessibleInterface* accessibleOf(QWidget* widget)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    if (!iface)
        qFatal("no accessible interface for %s", qPrintable(widget->objectName()));
    return iface;
}

// Reads from 0 up to characterCount(), the end being exclusive. A widget without a text interface
// yields a marker string, so the comparison fails with a readable message instead of a null
// dereference.
QString wholeText(QAccessibleInterface* iface)
{
    QAccessibleTextInterface* text = iface->textInterface();
    return text ? text->text(0, text->characterCount()) : QStringLiteral("<no text interface>");
}

// Listen, Connect, ConnectFails and Disconnect are played by clicking the window's buttons; the
// other four are played by the fake socket, as if they came from the network.
enum class Step {
    Listen,
    Connect,
    ConnectFails,
    CallAccepted,
    OutgoingCallConnects,
    PeerCloses,
    SocketError,
    Disconnect
};

} // namespace
// Lets a Step be stored in a QVariant, which is how test data columns hold their values. The macro
// specializes a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Step)

// What a screen reader finds in the window: the status line read and announced as it changes,
// the title, and every control's name, role, description and action.
class TestAccessibility : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs the two by name: the slot ending in _data fills the table, then the slot
    // without the suffix runs once for each row. Renaming one without the other breaks the pair.
    void statusLineFollowsEachHandler_data();
    void statusLineFollowsEachHandler();
    void statusLineTextUnits();
    void titleAfterChangeIt();
    void labelsSpeakTheirCurrentText();
    void everyControlHasAName();
    void controls_data();
    void controls();
    void pagesSitInTheirTabs();
    void screenReaderPresses();
};

void TestAccessibility::statusLineFollowsEachHandler_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<QStringList>("texts"); // each text the status line shows, in order

    const QString established = QStringLiteral("Connection Has Been Established!");
    QTest::newRow("Listen") << Step::Listen << QStringList{QStringLiteral("Listening For Connection Request")};
    QTest::newRow("Connect") << Step::Connect << QStringList{QStringLiteral("Connecting to 192.168.1.30")};
    // The one row with two texts: the attempt is shown first and the failure replaces it, so two
    // updates are expected, in this order.
    QTest::newRow("Connect fails") << Step::ConnectFails
                                   << QStringList{QStringLiteral("Connecting to 192.168.1.30"),
                                                  QStringLiteral("Invalid argument")};
    QTest::newRow("call accepted") << Step::CallAccepted << QStringList{established};
    QTest::newRow("outgoing call connects") << Step::OutgoingCallConnects << QStringList{established};
    QTest::newRow("peer closes") << Step::PeerCloses << QStringList{QStringLiteral("Connection Has Been Closed.")};
    QTest::newRow("socket error") << Step::SocketError
                                  << QStringList{QStringLiteral("Connection is forcefully rejected")};
    QTest::newRow("Disconnect") << Step::Disconnect
                                << QStringList{QStringLiteral("Disconnected - Not Listening For Request.")};
}

// Plays one step, then checks the result twice: the state a reader finds when it asks, and the
// events it was sent on the way. The second check catches a text that was set but not announced,
// or announced twice.
void TestAccessibility::statusLineFollowsEachHandler()
{
    QFETCH(Step, step);
    QFETCH(QStringList, texts);

    auto fake = std::make_unique<FakeSocket>();
    // Taken before the move, since the unique_ptr is null afterwards. The window then owns the
    // socket, so this pointer is good only while w lives.
    FakeSocket* socket = fake.get();
    TestWindow w(std::move(fake));
    w.find<QLineEdit>("txtRemoteIP")->setText(QStringLiteral("192.168.1.30"));
    auto* status = w.find<QLabel>("lblStatus");
    QAccessibleInterface* iface = accessibleOf(status);
    QCOMPARE(iface->role(), QAccessible::StatusBar);
    QCOMPARE(iface->text(QAccessible::Name), startCaption);
    QCOMPARE(wholeText(iface), startCaption);

    // Made only after the window is built and its start caption checked, so the count below covers
    // the step alone.
    AccessibilityRecorder recorder;
    const auto click = [&](const char* name) { w.find<QAbstractButton>(name)->click(); };
    switch (step) {
    case Step::Listen: click("cmdListen"); break;
    case Step::Connect: click("cmdConnect"); break;
    case Step::ConnectFails:
        // Has to be set before the click, because the click is what makes the connection attempt.
        socket->connectFailure = QStringLiteral("Invalid argument");
        click("cmdConnect");
        break;
    case Step::CallAccepted: socket->callIn(7); break;
    case Step::OutgoingCallConnects: socket->establish(); break;
    case Step::PeerCloses: socket->peerClose(); break;
    case Step::SocketError: socket->raiseError(10061, QStringLiteral("Connection is forcefully rejected")); break;
    case Step::Disconnect: click("cmdDisconnect"); break;
    }

    // What it says now, as its name and as its text...
    QCOMPARE(status->text(), texts.last());
    QCOMPARE(iface->text(QAccessible::Name), texts.last());
    QCOMPARE(wholeText(iface), texts.last());
    // ... and each change announced as it happened: the old text replaced by the new.
    const auto updates = recorder.eventsOf(status, QAccessible::TextUpdated);
    // Comes before the loop on purpose: a failed QCOMPARE leaves the function, so the loop cannot
    // index past the recorded updates.
    QCOMPARE(int(updates.size()), texts.size());
    QString before = startCaption;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // Position 0 together with the full old and new texts means that the line is replaced
        // whole, even where the two texts have a beginning in common.
        QCOMPARE(updates[size_t(i)].position, 0);
        QCOMPARE(updates[size_t(i)].removed, before);
        QCOMPARE(updates[size_t(i)].inserted, texts[i]);
        before = texts[i];
    }
    // A label's name is its text, so each change must also be told once as a change of name.
    QCOMPARE(int(recorder.eventsOf(status, QAccessible::NameChanged).size()), texts.size());
}

// Checks how the status line splits into characters, words and lines when a reader steps through
// it. Offsets count from 0 and ends are exclusive: in "Connection Has Been Closed." the word "Has"
// is 11 to 14 and the length is 27.
void TestAccessibility::statusLineTextUnits()
{
    TestWindow w;
    auto* status = w.find<QLabel>("lblStatus");
    status->setText(QStringLiteral("Connection Has Been Closed."));
    QAccessibleTextInterface* text = accessibleOf(status)->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), 27);
    QCOMPARE(text->text(11, 14), QStringLiteral("Has"));

    // Offset 12 is the "a" of "Has", so the word is found from its middle, and the neighbours are
    // the blanks at 10 and 14: a blank is a unit of its own. Offset 27, just behind the last
    // character, is still valid and gives an empty unit, with the full stop before it.
    const struct {
        QAccessible::TextBoundaryType boundary;
        int offset;
        const char *at, *before, *after;
        int atStart, atEnd;
    } cases[] = {
        {QAccessible::WordBoundary, 12, "Has", " ", " ", 11, 14},
        {QAccessible::CharBoundary, 0, "C", "", "o", 0, 1},
        {QAccessible::LineBoundary, 5, "Connection Has Been Closed.", "", "", 0, 27},
        {QAccessible::WordBoundary, 27, "", ".", "", 27, 27},
    };
    for (const auto& c : cases) {
        // -2 is neither a real offset nor the -1 that reports failure, so a call that leaves start
        // and end unset is noticed.
        int start = -2, end = -2;
        QCOMPARE(text->textAtOffset(c.offset, c.boundary, &start, &end), QString::fromLatin1(c.at));
        // The range is compared before the next two calls, which write to the same two variables.
        QCOMPARE(start, c.atStart);
        QCOMPARE(end, c.atEnd);
        QCOMPARE(text->textBeforeOffset(c.offset, c.boundary, &start, &end), QString::fromLatin1(c.before));
        QCOMPARE(text->textAfterOffset(c.offset, c.boundary, &start, &end), QString::fromLatin1(c.after));
    }
    int start = -2, end = -2;
    // One past the last valid offset, 27: the answer is an empty string and a start of -1.
    QCOMPARE(text->textAtOffset(28, QAccessible::WordBoundary, &start, &end), QString());
    QCOMPARE(start, -1);
}

// The window's accessible name has to follow its title. The first press takes the title typed in
// txtProgramName; the second, with nothing typed in between, brings the first title back.
void TestAccessibility::titleAfterChangeIt()
{
    TestWindow w;
    QAccessibleInterface* window = accessibleOf(w.window.get());
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Yammerly - Version 2.02"));
    AccessibilityRecorder recorder;

    w.find<QLineEdit>("txtProgramName")->setText(QStringLiteral("Chat with Ann"));
    w.find<QAbstractButton>("Command2")->click();
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Chat with Ann"));
    QCOMPARE(recorder.eventsOf(w.window.get(), QAccessible::NameChanged).size(), size_t(1));

    w.find<QAbstractButton>("Command2")->click();
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Yammerly - Version 2.02"));
    // The recorder keeps what it has seen, so this is the total of both presses: 2, not 1.
    QCOMPARE(recorder.eventsOf(w.window.get(), QAccessible::NameChanged).size(), size_t(2));
}

// A label's spoken name must come from its text. A fixed accessibleName would go on being spoken
// after the text had changed, so it has to be empty.
void TestAccessibility::labelsSpeakTheirCurrentText()
{
    TestWindow w;
    int labels = 0;
    for (QLabel* label : w.window->findChildren<QLabel*>()) {
        // Pictures have no text to compare with. Label2 speaks more than its own text, as it adds
        // the address, and is checked separately below.
        if (!label->pixmap().isNull() || label->inherits("PictureBox") || label->objectName() == u"Label2" ||
            label->objectName() == u"lblInternetIP")
            continue;
        ++labels;
        QVERIFY2(label->accessibleName().isEmpty(), qPrintable(label->objectName()));
        QCOMPARE(accessibleOf(label)->text(QAccessible::Name), label->text());
    }
    // Without a lower bound the loop would also pass if the search found no labels, or if the
    // filter above skipped nearly all of them.
    QVERIFY(labels > 40);

    // The local address is no stop of the Tab key: its caption says it, and follows it.
    auto* localCaption = w.find<QLabel>("Label2");
    auto* localIP = w.find<QLineEdit>("txtLocalIP");
    QCOMPARE(accessibleOf(localCaption)->text(QAccessible::Name),
             QStringLiteral("Local IP Address: ") + localIP->text());
    // Changing the field alone must change what the caption says; the caption's own text is not
    // touched here.
    localIP->setText(QStringLiteral("192.0.2.7"));
    QCOMPARE(accessibleOf(localCaption)->text(QAccessible::Name), QStringLiteral("Local IP Address: 192.0.2.7"));

    // Any label the program changes says its new text, and says that it changed.
    AccessibilityRecorder recorder;
    auto* tagline = w.find<QLabel>("Label16");
    tagline->setText(QStringLiteral("A new tagline"));
    QCOMPARE(accessibleOf(tagline)->text(QAccessible::Name), QStringLiteral("A new tagline"));
    QCOMPARE(recorder.eventsOf(tagline, QAccessible::NameChanged).size(), size_t(1));
}

// Every control on every page, and every thing on the window, that stands for something has a
// name to speak; only containers and separators go without.
void TestAccessibility::everyControlHasAName()
{
    TestWindow w;
    QStringList unnamed;
    int visited = 0;
    // A std::function, because the lambda has to call itself by name. It goes depth first through
    // the accessible tree, not the widget tree, so it also meets children that only the interfaces
    // report.
    const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* iface) {
        ++visited;
        const QAccessible::Role role = iface->role();
        const bool container = role == QAccessible::Client || role == QAccessible::Pane ||
                               role == QAccessible::Separator || role == QAccessible::ScrollBar;
        // A name made of blanks counts as missing, since nothing would be spoken. The entry gives
        // object name and role in hexadecimal: a nameless cmdSend, role 43, would be listed as
        // "cmdSend/2b".
        if (!container && iface->text(QAccessible::Name).trimmed().isEmpty())
            unnamed.append(iface->object()->objectName() + QLatin1Char('/') + QString::number(int(role), 16));
        for (int i = 0; i < iface->childCount(); ++i) {
            if (QAccessibleInterface* child = iface->child(i))
                walk(child);
        }
    };
    walk(accessibleOf(w.window.get()));
    // Shows that the walk got into the pages; a tree cut off near the top would otherwise pass
    // with few names to check.
    QVERIFY(visited > 100);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
}

void TestAccessibility::controls_data()
{
    QTest::addColumn<QString>("control");
    // Held as int, which Qt Test can store and print without further declarations; controls()
    // converts the interface's role the same way.
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("action");      // one of the actions it offers, or none of press and toggle
    QTest::addColumn<QString>("describedBy"); // the help label whose text is its description; "-": none

    const QString press = QAccessibleActionInterface::pressAction();
    const QString toggle = QAccessibleActionInterface::toggleAction();
    // The control's name is also the row's tag, so one control can be run by itself. describedBy
    // left out means that the description is not checked at all, unlike "-", which demands an
    // empty one.
    const auto row = [](const char* control, QAccessible::Role role, const char* name, const QString& action,
                        const char* describedBy = "") {
        QTest::newRow(control) << QString::fromLatin1(control) << int(role) << QString::fromLatin1(name) << action
                               << QString::fromLatin1(describedBy);
    };
    // On the window
    row("picExit", QAccessible::Button, "Exit", press, "-");
    row("picMin", QAccessible::Button, "Minimize", press, "-");
    row("SSTab1", QAccessible::PageTabList, "Tabs", QString());
    row("lblStatus", QAccessible::StatusBar, "Status Bar    -    Yammerly by Tolvane", QString());
    // Welcome: a picture that does nothing when clicked, whatever its tooltip says
    row("picgone", QAccessible::Graphic, "Welcome to Yammerly", QString(), "-");
    // Message Center
    row("RTFText", QAccessible::EditableText, "Conversation", QString());
    row("txtMessage", QAccessible::EditableText, "Message", QString());
    row("cmdSend", QAccessible::Button, "Send!", press);
    row("cmdPoop", QAccessible::Button, "Even Me :)", press);
    row("Label4", QAccessible::StaticText, "Sound Effects", QString());
    // Preferences & Options
    row("txtLocalIP", QAccessible::EditableText, "Local IP Address", QString(), "Label7");
    row("txtPort", QAccessible::EditableText, "Port To Listen or Connect To", QString(), "Label9");
    row("cmdListen", QAccessible::Button, "Listen", press, "Label11");
    row("cmdConnect", QAccessible::Button, "Connect", press, "Label13");
    row("Option2", QAccessible::RadioButton, "Sounds Off!", toggle, "Label14");
    row("Check1", QAccessible::CheckBox, "Allow Web!", toggle, "Label19");
    row("Picture1", QAccessible::Button, "Move that mouse! (or click here...)", press);
    // A separator is one of the roles everyControlHasAName lets go without a name, and here the
    // name must really be empty.
    row("Line1", QAccessible::Separator, "", QString());
    // Places of Interest, Other Software, Help and Support
    row("lblPlace2", QAccessible::Link, "https://archive.org", press);
    row("txtProgramName", QAccessible::EditableText, "New program title", QString(), "Label42");
    row("Command2", QAccessible::Button, "Change It!", press);
    row("Label21", QAccessible::Link, "tolvane@yammerly.example", press);
    row("Label23", QAccessible::StaticText, "*  You are connected to the Internet.", QString());
}

void TestAccessibility::controls()
{
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, action);
    QFETCH(QString, describedBy);

    TestWindow w;
    QWidget* widget = w.find(control.toLatin1().constData());
    QAccessibleInterface* iface = accessibleOf(widget);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    // A widget may have no action interface; that counts as offering no actions.
    const QStringList actions = iface->actionInterface() ? iface->actionInterface()->actionNames() : QStringList();
    // An empty action forbids press and toggle but lets others pass, such as setting the focus. A
    // named action only has to be among those offered.
    if (action.isEmpty()) {
        QVERIFY2(!actions.contains(QAccessibleActionInterface::pressAction()), qPrintable(actions.join(u',')));
        QVERIFY2(!actions.contains(QAccessibleActionInterface::toggleAction()), qPrintable(actions.join(u',')));
    } else {
        QVERIFY2(actions.contains(action), qPrintable(actions.join(u',')));
    }
    // The description is compared with the help label's present text, so rewording the help needs
    // no change in the table.
    if (describedBy == QLatin1StringView("-"))
        QCOMPARE(iface->text(QAccessible::Description), QString());
    else if (!describedBy.isEmpty())
        QCOMPARE(iface->text(QAccessible::Description), w.find<QLabel>(describedBy.toLatin1().constData())->text());
}

// Tab list, tab, page, control: each page is found inside its tab and leads back to it.
void TestAccessibility::pagesSitInTheirTabs()
{
    TestWindow w;
    // Needed for the check of the invisible state: in a window not shown, the first page would be
    // invisible as well.
    w.show();
    QAccessibleInterface* window = accessibleOf(w.window.get());
    QCOMPARE(window->role(), QAccessible::Window);
    QAccessibleInterface* list = accessibleOf(w.window->tabs());
    QCOMPARE(list->parent()->object(), w.window.get());
    QCOMPARE(list->childCount(), 6);
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* tab = list->child(i);
        QCOMPARE(tab->role(), QAccessible::PageTab);
        // Checks the way down and the way back: child(i) leads to the tab and indexOfChild must
        // return the same i. Readers use both directions, and a mismatch would make them lose
        // their place.
        QCOMPARE(list->indexOfChild(tab), i);
        QCOMPARE(tab->childCount(), 1);
        QAccessibleInterface* page = tab->child(0);
        QCOMPARE(page->object(), w.window->tabs()->page(i));
        QCOMPARE(page->role(), QAccessible::Pane);
        QCOMPARE(page->text(QAccessible::Name), w.window->tabs()->tabText(i));
        QCOMPARE(page->parent()->object(), tab->object());
        QCOMPARE(tab->indexOfChild(page), 0);
        // Only the page of the current tab is visible, and at the start that is tab 0.
        QCOMPARE(page->state().invisible, i != 0);
    }

    // From a control up to the window.
    QStringList chain;
    // Climbs by parent() and stops at the window, so the application above it stays out of the
    // chain. "Preferences & Options" is expected twice, once for the page and once for its tab, as
    // both bear the same name.
    for (QAccessibleInterface* iface = accessibleOf(w.find("cmdListen")); iface; iface = iface->parent()) {
        chain.append(iface->text(QAccessible::Name));
        if (iface->object() == w.window.get())
            break;
    }
    QCOMPARE(chain, (QStringList{QStringLiteral("Listen"), QStringLiteral("Preferences & Options"),
                                 QStringLiteral("Preferences & Options"), QStringLiteral("Tabs"),
                                 QStringLiteral("Yammerly - Version 2.02")}));
}

// What a screen reader's "activate" does on the controls only the mouse could use before.
void TestAccessibility::screenReaderPresses()
{
    TestWindow w;
    w.show();
    // Goes through the action interface and sends no mouse or key event, so it works for controls
    // on pages that are not shown.
    const auto press = [&](const char* name) {
        accessibleOf(w.find(name))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    press("lblVisit");
    press("Label21");
    press("Picture1");
    // One address for each of the three presses, in the order pressed; Picture1 opens the same
    // page as lblVisit.
    QCOMPARE(w.shell->files(), (QStringList{QStringLiteral("https://yammerly.example/"),
                                            QStringLiteral("mailto:tolvane@yammerly.example"),
                                            QStringLiteral("https://yammerly.example/")}));
    // The chat line is on a page not shown: the focus stays where it was.
    QCOMPARE(QApplication::focusWidget(), w.find("picExit"));
    press("picgone"); // nothing to press: it stays a picture
    press("picMin");
    // The window state is a set of flags, so the minimized bit is tested and not the whole value.
    QVERIFY(w.window->windowState() & Qt::WindowMinimized);
}

// Makes the QApplication and runs the slots. The .moc include below is needed because a class with
// Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
