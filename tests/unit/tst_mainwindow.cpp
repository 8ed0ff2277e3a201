/*
 * Drives a real main window under Qt Test and compares what its widgets report with fixed values
 * written out here. The test functions build their own TestWindow and look controls up by object
 * name, so no state passes from one to the next. Four of them take rows from a partner whose name
 * ends in _data, which Qt Test calls first to fill the table that QFETCH reads. The helpers in the
 * unnamed namespace serve the pages that can be built late: they make the window, multiply the
 * rows, and turn windows into text so that a late window can be compared with a whole one.
 */
#include "Skip.h"
#include "TestWindow.h"

#include "InfoTabs.h"
#include "PictureBox.h"
#include "TabControl.h"
#include "TranscriptView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <functional>

// The window as it starts: its frame, its controls' places, colours and fonts, the focus order.
class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startUpState();
    void frame();
    void tabs();
    void controlPlaces_data();
    void controlPlaces();
    void coloursAndFonts();
    void captionsFitTheirControls();
    void accessibleNames();
    void focusOrder_data();
    void focusOrder();
    void informationPagesBuiltLater_data();
    void informationPagesBuiltLater();
    void exitClosesTheSocket();
    void minimize();
    void soundGetsReadyOnFirstInputOrConnection_data();
    void soundGetsReadyOnFirstInputOrConnection();
};

// No show() is called here, so these are the values the window has straight after construction. In
// the loops QVERIFY2 carries the control's name as its message, because a plain QVERIFY would
// report the same expression whichever control failed.
void TestMainWindow::startUpState()
{
    TestWindow w;
    QCOMPARE(w.window->windowTitle(), QStringLiteral("Yammerly - Version 2.02"));
    QCOMPARE(w.window->tabs()->currentIndex(), 0);
    QCOMPARE(w.find<QLineEdit>("txtPort")->text(), QStringLiteral("1750"));
    QVERIFY(w.find<QRadioButton>("Option1")->isChecked());
    QVERIFY(!w.find<QRadioButton>("Option2")->isChecked());
    QCOMPARE(w.find<QCheckBox>("Check1")->checkState(), Qt::Checked);
    for (const char* name : {"cmdListen", "cmdConnect", "cmdDisconnect"})
        QVERIFY2(w.find<QPushButton>(name)->isEnabled(), name);
    QCOMPARE(w.find<QLabel>("lblStatus")->text(), QStringLiteral("Status Bar    -    Yammerly by Tolvane"));
    const QString localIP = w.find<QLineEdit>("txtLocalIP")->text();
    // The box must hold the very address the socket reports, and that text must parse. A
    // QHostAddress made from empty or malformed text has no IPv4 protocol, so a blank box fails on
    // the next line.
    QCOMPARE(localIP, w.socket->LocalIP());
    QVERIFY(QHostAddress(localIP).protocol() == QAbstractSocket::IPv4Protocol);
    QVERIFY(w.find<QLineEdit>("txtLocalIP")->isReadOnly());
    // The same value 0 is what exitClosesTheSocket expects once a listening socket has been
    // closed.
    QCOMPARE(w.socket->State(), qint16(0));
    for (const char* name : {"txtMessage", "txtPopup", "txtURL", "txtRemoteIP"})
        QVERIFY2(w.find<QLineEdit>(name)->text().isEmpty(), name);
    QVERIFY(w.window->transcript()->Text().isEmpty());
}

// Equal minimum and maximum sizes pin the window at 587 by 490, so nobody can resize it.
// geometry() leaves out any frame the window system adds, so 151, 91 is the corner of the window's
// own area.
void TestMainWindow::frame()
{
    TestWindow w;
    w.show();
    QCOMPARE(w.window->objectName(), QStringLiteral("frmMain"));
    QCOMPARE(w.window->geometry(), QRect(151, 91, 587, 490));
    QCOMPARE(w.window->minimumSize(), QSize(587, 490));
    QCOMPARE(w.window->maximumSize(), QSize(587, 490));
    const Qt::WindowFlags flags = w.window->windowFlags();
    QVERIFY(flags & Qt::WindowTitleHint);
    // The mask gives a non-zero result if even one of the four bits is set, so the negation
    // demands that all four are absent. The window has its own picture boxes for Minimize and
    // Exit, checked below.
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint |
                       Qt::WindowSystemMenuHint)));
    QCOMPARE(w.window->palette().color(QPalette::Window), QColor(Qt::black));
    QVERIFY(!w.window->windowIcon().isNull());
    QCOMPARE(w.find<PictureBox>("picMin")->toolTip(), QStringLiteral("Minimize"));
    QCOMPARE(w.find<PictureBox>("picExit")->toolTip(), QStringLiteral("Exit"));
    QVERIFY(!w.find<PictureBox>("picExit")->pixmap().isNull());
}

// Checks the tab control by geometry first and then by a real click, so both the layout and the
// switching of pages are covered.
void TestMainWindow::tabs()
{
    TestWindow w;
    TabControl* tabs = w.window->tabs();
    QCOMPARE(tabs->geometry(), QRect(0, 24, 587, 441));
    const QStringList captions{QStringLiteral("Welcome"),
                               QStringLiteral("Message Center"),
                               QStringLiteral("Preferences & Options"),
                               QStringLiteral("Places of Interest"),
                               QStringLiteral("Other Software"),
                               QStringLiteral("Help and Support")};
    QCOMPARE(tabs->count(), 6);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(tabs->tabText(i), captions[i]);
        // Two rows of three, the first row on top, every tab inside the control's width.
        QCOMPARE(tabs->tabRect(i).top(), (i / 3) * 20);
        QCOMPARE(tabs->tabRect(i).height(), 20);
        QVERIFY(tabs->rect().contains(tabs->tabRect(i)));
    }
    QCOMPARE(tabs->tabRect(0).left(), 0);
    // QRect::right() is left + width - 1, so a row that fills the 587 pixels ends at 586, not 587.
    QCOMPARE(tabs->tabRect(2).right(), 586);
    QCOMPARE(tabs->tabRect(3).left(), 0);

    // A click on a tab shows its page and hides the others.
    w.show();
    // mouseClick delivers the event to the widget it is given and does not look for a child at
    // that point, so the widget under the tab's centre is found first. childAt returns null when
    // nothing is there, hence the check before the click.
    QWidget* tab = tabs->childAt(tabs->tabRect(4).center());
    QVERIFY(tab);
    QTest::mouseClick(tab, Qt::LeftButton);
    QCOMPARE(tabs->currentIndex(), 4);
    QVERIFY(tabs->page(4)->isVisible());
    // txtMessage sits on page 1, so it must be hidden while page 4 shows.
    QVERIFY(!w.find("txtMessage")->isVisible());
}

// One row for each control: its object name, the index of its page and its rectangle in the
// parent's coordinates. Page -1 stands for the window itself. For example, lblStatus starts at
// 472, below the tab control, which ends at 24 + 441 = 465. As twips, the 400, 360, 65, 17 of
// cmdSend are 6000, 5400, 975, 255.
void TestMainWindow::controlPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("page");
    QTest::addColumn<QRect>("place");

    // Pixels, worked out by hand from the form's twips (15 a pixel).
    QTest::newRow("picMin") << "picMin" << -1 << QRect(528, 0, 19, 19);
    QTest::newRow("picExit") << "picExit" << -1 << QRect(560, 0, 19, 19);
    QTest::newRow("lblStatus") << "lblStatus" << -1 << QRect(0, 472, 585, 17);
    QTest::newRow("RTFText") << "RTFText" << 1 << QRect(8, 48, 457, 283);
    QTest::newRow("Label4") << "Label4" << 1 << QRect(464, 48, 105, 17);
    QTest::newRow("txtMessage") << "txtMessage" << 1 << QRect(8, 360, 385, 19);
    QTest::newRow("cmdSend") << "cmdSend" << 1 << QRect(400, 360, 65, 17);
    QTest::newRow("txtPopup") << "txtPopup" << 1 << QRect(8, 384, 385, 19);
    QTest::newRow("cmdPopUp") << "cmdPopUp" << 1 << QRect(400, 384, 65, 17);
    QTest::newRow("txtURL") << "txtURL" << 1 << QRect(8, 408, 385, 19);
    QTest::newRow("cmdWebSite") << "cmdWebSite" << 1 << QRect(400, 408, 65, 17);
    QTest::newRow("cmdSendFile") << "cmdSendFile" << 1 << QRect(8, 336, 81, 17);
    QTest::newRow("cmdSlap") << "cmdSlap" << 1 << QRect(480, 72, 81, 25);
    QTest::newRow("cmdSting") << "cmdSting" << 1 << QRect(480, 120, 81, 25);
    QTest::newRow("cmdbeback") << "cmdbeback" << 1 << QRect(480, 144, 81, 25);
    QTest::newRow("cmdMock") << "cmdMock" << 1 << QRect(480, 184, 81, 25);
    QTest::newRow("cmdPoop") << "cmdPoop" << 1 << QRect(480, 208, 81, 25);
    QTest::newRow("cmdLaugh") << "cmdLaugh" << 1 << QRect(480, 248, 81, 25);
    QTest::newRow("cmdSpring") << "cmdSpring" << 1 << QRect(480, 272, 81, 25);
    QTest::newRow("cmdHorn") << "cmdHorn" << 1 << QRect(480, 312, 81, 25);
    QTest::newRow("cmdDoorbell") << "cmdDoorbell" << 1 << QRect(480, 336, 81, 25);
    QTest::newRow("cmdCuckoo") << "cmdCuckoo" << 1 << QRect(480, 376, 81, 25);
    QTest::newRow("cmdCough") << "cmdCough" << 1 << QRect(480, 400, 81, 25);
    QTest::newRow("Label6") << "Label6" << 2 << QRect(112, 72, 380, 13);
    QTest::newRow("txtLocalIP") << "txtLocalIP" << 2 << QRect(16, 128, 177, 22);
    QTest::newRow("txtRemoteIP") << "txtRemoteIP" << 2 << QRect(16, 192, 177, 22);
    QTest::newRow("txtPort") << "txtPort" << 2 << QRect(16, 256, 177, 22);
    QTest::newRow("Label9") << "Label9" << 2 << QRect(200, 256, 160, 45);
    QTest::newRow("cmdClear") << "cmdClear" << 2 << QRect(376, 128, 81, 25);
    QTest::newRow("cmdListen") << "cmdListen" << 2 << QRect(376, 168, 81, 25);
    QTest::newRow("cmdDisconnect") << "cmdDisconnect" << 2 << QRect(376, 208, 81, 25);
    QTest::newRow("cmdConnect") << "cmdConnect" << 2 << QRect(376, 248, 81, 25);
    QTest::newRow("Picture1") << "Picture1" << 2 << QRect(400, 296, 150, 130);
    QTest::newRow("Option2") << "Option2" << 2 << QRect(24, 320, 97, 25);
    QTest::newRow("Option1") << "Option1" << 2 << QRect(24, 360, 89, 25);
    QTest::newRow("Check1") << "Check1" << 2 << QRect(24, 392, 89, 33);
    QTest::newRow("Label19") << "Label19" << 2 << QRect(120, 400, 193, 29);
}

void TestMainWindow::controlPlaces()
{
    QFETCH(QString, name);
    QFETCH(int, page);
    QFETCH(QRect, place);

    TestWindow w;
    QWidget* control = w.find(name.toLatin1().constData());
    QCOMPARE(control->geometry(), place);
    // geometry() is relative to the parent, so a matching rectangle under the wrong parent would
    // still put the control in the wrong place; the parent is therefore compared too. The cast
    // gives both arms of the conditional the same pointer type.
    QWidget* expectedParent = page < 0 ? static_cast<QWidget*>(w.window.get()) : w.window->tabs()->page(page);
    QCOMPARE(control->parentWidget(), expectedParent);
    // Nothing on a page starts inside the tab rows, and nothing leaves the page.
    if (page >= 0) {
        // The two rows of tabs reach down to 40, and the smallest top in the table for a control
        // on a page is 48. At the other end cmdCough stops at 400 + 25 = 425, inside the height of
        // 441.
        QVERIFY(control->geometry().top() >= w.window->tabs()->rowsHeight());
        QVERIFY(w.window->tabs()->rect().contains(control->geometry()));
    }
}

// Each lambda reads the palette role that its kind of control draws with: Text and Base for the
// edit boxes, WindowText for labels and option buttons. A colour stored under another role would
// not be found here.
void TestMainWindow::coloursAndFonts()
{
    TestWindow w;
    const auto text = [&](const char* name) { return w.find(name)->palette().color(QPalette::Text); };
    const auto base = [&](const char* name) { return w.find(name)->palette().color(QPalette::Base); };
    const auto fore = [&](const char* name) { return w.find(name)->palette().color(QPalette::WindowText); };

    QCOMPARE(text("txtMessage"), QColor(0xFF, 0xFF, 0xC0));
    QCOMPARE(text("txtPopup"), QColor(0xFF, 0x80, 0x00));
    QCOMPARE(text("txtURL"), QColor(0xC0, 0xFF, 0xC0));
    QCOMPARE(text("txtLocalIP"), QColor(0xFF, 0xFF, 0xC0));
    QCOMPARE(text("txtRemoteIP"), QColor(Qt::white));
    QCOMPARE(text("txtPort"), QColor(Qt::white));
    for (const char* name : {"txtMessage", "txtPopup", "txtURL", "txtLocalIP", "txtRemoteIP", "txtPort"})
        QCOMPARE(base(name), QColor(Qt::black));
    QCOMPARE(fore("lblStatus"), QColor(0xFF, 0xFF, 0x00));
    QCOMPARE(fore("Label4"), QColor(0x00, 0x00, 0x80));
    QCOMPARE(fore("Label2"), QColor(0x00, 0x00, 0xC0));
    QCOMPARE(fore("Option2"), QColor(0xC0, 0x00, 0x00));
    QCOMPARE(fore("Option1"), QColor(0x00, 0x80, 0x80));
    // The option buttons stand on the classic active-border grey.
    for (const char* name : {"Option1", "Option2"}) {
        QWidget* option = w.find(name);
        // backgroundRole() tells which role the button uses for its background, so the check does
        // not depend on which one that is. A colour in the palette is not enough by itself: Qt
        // fills the background with it before painting only when autoFillBackground is on.
        QCOMPARE(option->palette().color(option->backgroundRole()), QColor(0xB4, 0xB4, 0xB4));
        QVERIFY(option->autoFillBackground());
    }

    // family() returns the family that was asked for, not the one the system found, so these
    // checks do not need the fonts to be installed. pixelSize() is -1 for a font sized in points,
    // so 11 and 13 also show that the size was set in pixels.
    const auto font = [&](const char* name) { return w.find(name)->font(); };
    QCOMPARE(font("lblStatus").family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(font("lblStatus").pixelSize(), 11);
    QVERIFY(font("lblStatus").bold());
    QCOMPARE(font("txtPort").family(), QStringLiteral("Liberation Serif"));
    QCOMPARE(font("txtPort").pixelSize(), 13);
    QCOMPARE(font("Check1").family(), QStringLiteral("Liberation Sans"));
    QVERIFY(font("Check1").bold());
    QCOMPARE(font("cmdSend").pixelSize(), 11);
    QVERIFY(!font("cmdSend").bold());
    // The mask drops the vertical alignment bits, which this check leaves open.
    QCOMPARE(w.find<QLineEdit>("txtPort")->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
}

void TestMainWindow::captionsFitTheirControls()
{
    // The free faces stand in for the classic ones only if every caption still fits its control.
    TestWindow w;
    // QFontInfo describes the font really in use, unlike QFont::family(). With another font in its
    // place the widths below would say nothing about the captions, so the test is skipped.
    const QFontInfo info(w.find("cmdSend")->font());
    if (info.family() != QStringLiteral("Liberation Sans"))
        YAMMERLY_SKIP("the Liberation fonts are not installed");

    for (QAbstractButton* button : w.window->findChildren<QAbstractButton*>()) {
        if (button->text().isEmpty())
            continue;
        // A push button gives up 4 pixels of its width and any other kind of button 20. So
        // cmdSend, 65 wide, has 61 for its caption, and Option1, 89 wide, has 69.
        const int room = qobject_cast<QPushButton*>(button) ? button->width() - 4 : button->width() - 20;
        const int needed = QFontMetrics(button->font()).horizontalAdvance(button->text());
        QVERIFY2(needed <= room, qPrintable(button->objectName() + QStringLiteral(" needs %1 px").arg(needed)));
    }
    // Labels that do not fit are gathered before the check, so one failure names them all. The
    // button loop above stops at its first misfit, because QVERIFY2 returns from the function.
    QStringList clipped;
    for (QLabel* label : w.window->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->wordWrap())
            continue;
        // heightForWidth lays the text out at the label's present width, so a caption that wraps
        // onto one line more shows up as extra height. A label 29 pixels high passes at 31 and is
        // listed at 32.
        const int needed = label->heightForWidth(label->width());
        // The last line's descenders may touch the edge, as they did in the original face.
        if (needed > label->height() + 2)
            clipped.append(label->objectName() +
                           QStringLiteral(" needs %1 px, has %2").arg(needed).arg(label->height()));
    }
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
}

// Exact names are checked for a few controls; the loop then covers whatever else can take the
// focus, so a control added later without a name fails here. Widgets without an object name are
// passed over, and so are those starting with qt_, the prefix Qt gives its internal widgets. A new
// control therefore needs an object name to be covered.
void TestMainWindow::accessibleNames()
{
    TestWindow w;
    const auto name = [&](const char* control) { return w.find(control)->accessibleName(); };
    QCOMPARE(name("txtLocalIP"), QStringLiteral("Local IP Address"));
    QCOMPARE(name("txtRemoteIP"), QStringLiteral("Remote IP To Connect To"));
    QCOMPARE(name("txtPort"), QStringLiteral("Port To Listen or Connect To"));
    QCOMPARE(name("picExit"), QStringLiteral("Exit"));
    QCOMPARE(name("picMin"), QStringLiteral("Minimize"));
    QCOMPARE(name("cmdSend"), QStringLiteral("Send!"));
    QCOMPARE(name("Check1"), QStringLiteral("Allow Web!"));
    // Every control a person uses has a name to speak.
    for (QWidget* widget : w.window->findChildren<QWidget*>()) {
        if (widget->focusPolicy() != Qt::NoFocus && !widget->objectName().isEmpty() &&
            !widget->objectName().startsWith(QStringLiteral("qt_")))
            QVERIFY2(!widget->accessibleName().isEmpty() || !widget->toolTip().isEmpty() ||
                         qobject_cast<QAbstractButton*>(widget) ||
                         // a link is named by the address it shows
                         (qobject_cast<QLabel*>(widget) && !qobject_cast<QLabel*>(widget)->text().isEmpty()),
                     qPrintable(widget->objectName()));
    }
}

namespace {

// How a window's information pages come to be: with the window, just after it is shown, or by
// switching to one of its pages first.
enum class PagesBuilt { WithWindow, AfterShow, OnSwitch };

// AfterShow and OnSwitch start from the same window, one without its information pages. The caller
// makes the difference afterwards, by calling buildInformationPages() once the window is shown or
// by changing the tab.
TestWindow windowWithPages(PagesBuilt built)
{
    return TestWindow(std::make_unique<Winsock>(), nullptr, nullptr,
                      built == PagesBuilt::WithWindow ? MainWindow::InformationPages::WithWindow
                                                      : MainWindow::InformationPages::Later);
}

// Adds three rows under one name, one for each way of building the pages, such as "Welcome, pages
// built with the window". The callback supplies the remaining columns of each row.
void addPagesBuiltRows(const char* name, const std::function<void(QTestData&)>& columns)
{
    const std::pair<PagesBuilt, const char*> ways[] = {
        {PagesBuilt::WithWindow, "with the window"},
        {PagesBuilt::AfterShow, "after the window is shown"},
        {PagesBuilt::OnSwitch, "on switching to a page"},
    };
    for (const auto& [built, way] : ways) {
        // The int goes in first because "built" is the first column the caller declares. Values
        // are matched to columns by position and type, so the callback must add its own in the
        // declared order.
        QTestData& row = QTest::addRow("%s, pages built %s", name, way) << int(built);
        columns(row);
    }
}

// Everything a person, a screen reader or a test sees of a control, by object name.
QMap<QString, QString> controlsSeen(const QWidget* window)
{
    // The key is the object name, so if two controls shared one, the later insert would replace
    // the earlier.
    QMap<QString, QString> seen;
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->objectName().isEmpty() || widget->objectName().startsWith(QStringLiteral("qt_")))
            continue;
        // The widgets found are all descendants of the window, so parentWidget() below is never
        // null.
        const QRect place = widget->geometry();
        QString text;
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            text = label->text();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            text = button->text();
        // Each arg call fills the lowest numbered places still left, so the order of the calls has
        // to follow the order of the numbers. isVisibleTo(window) tells whether the control would
        // show if the window did, which lets windows be described and compared before show().
        seen.insert(widget->objectName(),
                    QStringLiteral("%1 in %2 at %3,%4 %5x%6 focus %7 %8 shown %9 | %10 | %11 | %12 | %13 | %14 | %15")
                        .arg(QString::fromLatin1(widget->metaObject()->className()),
                             widget->parentWidget()->objectName())
                        .arg(place.x())
                        .arg(place.y())
                        .arg(place.width())
                        .arg(place.height())
                        .arg(int(widget->focusPolicy()))
                        .arg(widget->font().toString())
                        .arg(widget->isVisibleTo(window))
                        .arg(text, widget->accessibleName(), widget->accessibleDescription(), widget->toolTip(),
                             widget->palette().color(widget->foregroundRole()).name())
                        .arg(int(widget->cursor().shape())));
    }
    return seen;
}

// The controls seen differently in two windows, each with what is seen of it in both.
QStringList differences(const QMap<QString, QString>& seen, const QMap<QString, QString>& expected)
{
    QStringList different;
    // Both key lists are joined so that a control present in just one window is reported as well,
    // with "(none)" on the side that lacks it. Without removeDuplicates a control that differs in
    // both would be listed twice.
    QStringList names = seen.keys() + expected.keys();
    names.removeDuplicates();
    for (const QString& name : names) {
        if (seen.value(name) != expected.value(name))
            different.append(name + QStringLiteral(": ") + seen.value(name, QStringLiteral("(none)")) +
                             QStringLiteral(" / ") + expected.value(name, QStringLiteral("(none)")));
    }
    return different;
}

} // namespace

// Six calls to add with three ways of building the pages give 18 rows. The stops are written as
// one string of object names and split at the spaces, so "picExit SSTab1 picgone picMin" becomes
// four stops.
void TestMainWindow::focusOrder_data()
{
    QTest::addColumn<int>("built");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QStringList>("stops");

    const QString pre = QStringLiteral("picExit SSTab1 ");
    const auto add = [](const char* name, int tab, const QString& stops) {
        addPagesBuiltRows(name, [&](QTestData& row) { row << tab << stops.split(u' '); });
    };
    add("Welcome", 0, pre + QStringLiteral("picgone picMin"));
    add("Message Center", 1,
        pre + QStringLiteral("txtMessage cmdSend cmdPopUp txtPopup cmdCuckoo cmdLaugh cmdCough cmdSpring cmdHorn "
                             "cmdDoorbell picMin txtURL cmdWebSite cmdSendFile cmdMock cmdPoop cmdSting cmdbeback cmdSlap"));
    // Option1 stands here without Option2 because Tab enters a group of exclusive radio buttons at
    // the checked one, and Option1 is checked at the start.
    add("Preferences & Options", 2,
        pre + QStringLiteral("cmdConnect cmdDisconnect cmdListen cmdClear txtRemoteIP txtPort Option1 "
                             "Check1 picMin chkPrivate cboListeners"));
    // The links of the information pages come after the pages' own stops.
    add("Places of Interest", 3, pre + QStringLiteral("picMin lblPlace1 lblPlace2 lblPlace3 lblTolvane"));
    add("Other Software", 4,
        pre + QStringLiteral("picMin Command1 txtProgramName Command2 Label37 Label38 Label39 Label40"));
    add("Help and Support", 5, pre + QStringLiteral("picMin lblVisit Label21"));
}

// Walks the window with the Tab key and records the object name of each widget that gets the
// focus, then compares the whole walk with the row's list.
void TestMainWindow::focusOrder()
{
    QFETCH(int, built);
    QFETCH(int, tab);
    QFETCH(QStringList, stops);

    TestWindow w = windowWithPages(PagesBuilt(built));
    w.show();
    if (PagesBuilt(built) == PagesBuilt::AfterShow)
        w.window->buildInformationPages();
    // QApplication::focusWidget() is null while no window of the application is active, so this
    // also guards the loop, which uses the pointer unchecked.
    QCOMPARE(QApplication::focusWidget(), w.find("picExit"));
    // In the OnSwitch rows this change of tab is what brings the information pages into being. For
    // tab 0 the index stays as it was and nothing is switched.
    w.window->tabs()->setCurrentIndex(tab);
    // Changing the tab can move the focus, so it is put back on the first stop before the walk.
    w.find("picExit")->setFocus();

    QStringList visited;
    // The name is recorded before Tab is pressed, so as many presses follow as there are stops.
    // For "Welcome" the fourth press leaves picMin and should land on picExit again.
    for (int i = 0; i < stops.size(); ++i) {
        visited.append(QApplication::focusWidget()->objectName());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(visited, stops);
    // ... and round again to the first stop.
    QCOMPARE(QApplication::focusWidget()->objectName(), stops.first());
}

void TestMainWindow::informationPagesBuiltLater_data()
{
    QTest::addColumn<int>("built");
    QTest::addColumn<int>("tab");
    // This row stays on tab 0 so that no switch happens and the explicit call in the test has to
    // do the building.
    QTest::addRow("after the window is shown") << int(PagesBuilt::AfterShow) << 0;
    for (int tab = 1; tab < 6; ++tab)
        QTest::addRow("on switching to page %d", tab) << int(PagesBuilt::OnSwitch) << tab;
}

// Describes a window built whole, then holds a window built late against it twice: before its
// information pages exist and after. Both descriptions must match control by control.
void TestMainWindow::informationPagesBuiltLater()
{
    QFETCH(int, built);
    QFETCH(int, tab);

    const TestWindow whole = windowWithPages(PagesBuilt::WithWindow);
    // Taken before show() and on the first tab, the same condition in which the second window is
    // first described.
    const QMap<QString, QString> atStart = controlsSeen(whole.window.get());
    whole.show();
    whole.window->tabs()->setCurrentIndex(tab);
    const QMap<QString, QString> expected = controlsSeen(whole.window.get());
    whole.window->hide();

    TestWindow w = windowWithPages(PagesBuilt(built));
    // Until then the window has every control but those of the three pages behind "Welcome",
    // and "Welcome" shows its picture.
    QMap<QString, QString> first = atStart;
    const std::vector<ControlSpec> later = InfoTabs::informationPageControls();
    // An empty list would let the loop below pass without checking anything, and nothing would be
    // removed from the expected controls.
    QVERIFY(!later.empty());
    for (const ControlSpec& row : later) {
        QVERIFY(row.page >= 3);
        first.remove(QString(row.name));
    }
    const QStringList differentAtStart = differences(controlsSeen(w.window.get()), first);
    QVERIFY2(differentAtStart.isEmpty(), qPrintable(differentAtStart.join(u'\n')));
    QVERIFY(!w.find<PictureBox>("picgone")->pixmap().isNull());

    w.show();
    // For the OnSwitch rows this alone must build the pages, on tabs 1 and 2 as well, because the
    // expected description includes the controls of pages 3 to 5 whatever tab is chosen.
    w.window->tabs()->setCurrentIndex(tab);
    if (PagesBuilt(built) == PagesBuilt::AfterShow)
        w.window->buildInformationPages();
    const QStringList different = differences(controlsSeen(w.window.get()), expected);
    QVERIFY2(different.isEmpty(), qPrintable(different.join(u'\n')));
    // A second call builds nothing more, and the links are wired once: a click opens once.
    const int controls = int(w.window->findChildren<QWidget*>().size());
    w.window->buildInformationPages();
    QCOMPARE(int(w.window->findChildren<QWidget*>().size()), controls);
    // The link's page has to be in front for the click, and most rows end on another tab.
    w.window->tabs()->setCurrentIndex(3);
    QTest::mouseClick(w.find("lblPlace1"), Qt::LeftButton);
    QCOMPARE(w.shell->files(), QStringList{QStringLiteral("https://www.wikipedia.org/")});
}

void TestMainWindow::exitClosesTheSocket()
{
    TestWindow w;
    w.show();
    // Port 0 leaves the choice of a free port to the system, so the test does not clash with one
    // already in use. Both calls return a value that tests false on success.
    QVERIFY(!w.socket->setLocalPort(0));
    QVERIFY(!w.socket->Listen());
    // Confirms that the socket is open first; otherwise the 0 after the click could simply be the
    // state it began with.
    QCOMPARE(w.socket->State(), qint16(SocketControl::sckListening));
    QTest::mouseClick(w.find("picExit"), Qt::LeftButton);
    QCOMPARE(w.socket->State(), qint16(0));
    QVERIFY(!w.window->isVisible());
}

// The title is compared again because minimizing must leave it as it was at the start.
void TestMainWindow::minimize()
{
    TestWindow w;
    w.show();
    QTest::mouseClick(w.find("picMin"), Qt::LeftButton);
    QVERIFY(w.window->windowState() & Qt::WindowMinimized);
    QCOMPARE(w.window->windowTitle(), QStringLiteral("Yammerly - Version 2.02"));
}

void TestMainWindow::soundGetsReadyOnFirstInputOrConnection_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("pointer moved over a label") << QStringLiteral("move");
    QTest::newRow("mouse press on a label") << QStringLiteral("press");
    QTest::newRow("key press") << QStringLiteral("key");
    QTest::newRow("Listen clicked by the program") << QStringLiteral("listen");
    QTest::newRow("Connect clicked by the program") << QStringLiteral("connect");
}

// Painting, showing again and idling leave the sound server alone; the first thing the person
// does, or a connection begun from the command line, gets it ready, once.
void TestMainWindow::soundGetsReadyOnFirstInputOrConnection()
{
    QFETCH(QString, what);
    TestWindow w;
    w.show();
    // Waiting for exposure makes sure the window has really reached the screen before the count is
    // required to be 0; repaint() then paints at once instead of queueing the work.
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    w.window->repaint();
    w.window->hide();
    w.window->show();
    QCoreApplication::processEvents();
    QCOMPARE(w.sound->preparations, 0);

    // Sends the row's kind of input. The Shift key and the label are used because they set nothing
    // else off. For Listen and Connect, click() emits the button's signal without any mouse event,
    // so those rows test the way through the buttons and not the one through input.
    const auto act = [&] {
        if (what == QLatin1StringView("move"))
            QTest::mouseMove(w.find("lblStatus"));
        else if (what == QLatin1StringView("press"))
            QTest::mousePress(w.find("lblStatus"), Qt::LeftButton);
        else if (what == QLatin1StringView("key"))
            QTest::keyPress(w.window.get(), Qt::Key_Shift);
        else
            qobject_cast<QPushButton*>(w.find(what == QLatin1StringView("listen") ? "cmdListen" : "cmdConnect"))->click();
    };
    act();
    QCOMPARE(w.sound->preparations, 1);
    // The same action again, then a press on a different control, must leave the count at 1.
    act();
    QTest::mousePress(w.find("cmdClear"), Qt::LeftButton);
    QCOMPARE(w.sound->preparations, 1);
}

// Supplies a main() that creates the QApplication and runs the slots. The class is declared in a
// .cpp, so the code moc generates for it has to be included after it, or the program does not
// link.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
