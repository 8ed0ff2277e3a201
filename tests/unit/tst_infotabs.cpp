#include "TestWindow.h"

#include "Artwork.h"
#include "InfoTabs.h"
#include "LinkLabel.h"
#include "PictureBox.h"
#include "QtMessageBoxes.h"
#include "TabControl.h"

#include <QBitmap>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QtTest>

// The informational pages: their links, the title change, the joke button, the checklist and the
// pictures.
class TestInfoTabs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linkTable();
    // Qt Test pairs a slot with its rows through the _data suffix and runs the slot once per row,
    // so both names have to change together.
    void linkClick_data();
    void linkClick();
    void linkKeys_data();
    void linkKeys();
    void changeTitle_data();
    void changeTitle();
    void jokeButton();
    void jokeButtonShowsARealBox();
    void checklist_data();
    void checklist();
    void places_data();
    void places();
    void pictures();
    void artwork();
};

namespace {

// The status line as it stands before anything is reported. Comparing with it after an action
// shows that the action wrote nothing there.
const QString statusDesign = QStringLiteral("Status Bar    -    Yammerly by Tolvane");

// The joke with its carriage returns kept, so the real box is compared character for character.
QString jokeText()
{
    return QStringLiteral("...but of course you went ahead and\r\npressed it anyway.\r\n\r\nI knew you would.");
}

} // namespace

// Checks the table and the window against one another in both directions: an entry must name a
// control of the right type, and a link label must have an entry.
void TestInfoTabs::linkTable()
{
    TestWindow w;
    QSet<QString> names;
    for (const InfoLink& link : infoLinks()) {
        const QString name(link.name);
        const QString caption(link.caption);
        const QString address(link.address);
        // A repeated name would point two entries at the same control, so the first duplicate ends
        // the test.
        QVERIFY2(!names.contains(name), qPrintable(name));
        names.insert(name);

        // Strict parsing rejects malformed addresses instead of repairing them. The comparison
        // after it also demands the normal form: a scheme in capitals would come back in lower
        // case and fail.
        const QUrl url(address, QUrl::StrictMode);
        QVERIFY2(url.isValid(), qPrintable(address));
        QCOMPARE(url.toString(), address);
        if (url.scheme() == QStringLiteral("mailto")) {
            // The mail link shows the bare address and opens it behind the scheme.
            QCOMPARE(address, QStringLiteral("mailto:") + caption);
            QVERIFY(caption.contains(u'@'));
        } else {
            QCOMPARE(url.scheme(), QStringLiteral("https"));
            QVERIFY2(!url.host().isEmpty(), qPrintable(address));
            // A caption shows the address it opens, or the site of the deeper address it opens.
            if (!caption.isEmpty())
                QVERIFY2(address.startsWith(caption), qPrintable(name));
        }
        QWidget* control = w.find(link.name.data());
        // An empty caption marks a picture link, which must be a PictureBox; an entry with a
        // caption must be a LinkLabel.
        QVERIFY2(caption.isEmpty() ? qobject_cast<PictureBox*>(control) != nullptr
                                   : qobject_cast<LinkLabel*>(control) != nullptr,
                 qPrintable(name));
    }
    // Every link label of the window is in the table, so none is left unwired.
    const QList<LinkLabel*> labels = w.window->findChildren<LinkLabel*>();
    // The fixed count keeps the loop below from passing on an empty list. It equals the eleven
    // rows of linkClick_data() less Picture1, and must be raised when a link label is added.
    QCOMPARE(labels.size(), 10);
    for (LinkLabel* label : labels)
        QVERIFY2(names.contains(label->objectName()), qPrintable(label->objectName()));
}

// The addresses are repeated here rather than read from infoLinks(), so an accidental change in
// that table shows up as a failure. linkKeys() uses the same rows.
void TestInfoTabs::linkClick_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("address");

    // Shared by lblTolvane, lblVisit and Picture1, which lead to the same address.
    const QString home = QStringLiteral("https://yammerly.example/");
    QTest::newRow("lblPlace1") << "lblPlace1" << 3 << "https://www.wikipedia.org/";
    QTest::newRow("lblPlace2") << "lblPlace2" << 3 << "https://archive.org/";
    QTest::newRow("lblPlace3") << "lblPlace3" << 3 << "https://www.openstreetmap.org/";
    QTest::newRow("lblTolvane") << "lblTolvane" << 3 << home;
    QTest::newRow("Label37") << "Label37" << 4 << "https://www.mozilla.org/firefox/new/";
    QTest::newRow("Label38") << "Label38" << 4 << "https://www.audacityteam.org/download/";
    QTest::newRow("Label39") << "Label39" << 4 << "https://yammerly.example/download/yammerly.tar.gz";
    QTest::newRow("Label40") << "Label40" << 4 << "https://www.thunderbird.net/";
    QTest::newRow("lblVisit") << "lblVisit" << 5 << home;
    QTest::newRow("Label21") << "Label21" << 5 << "mailto:tolvane@yammerly.example";
    QTest::newRow("Picture1") << "Picture1" << 2 << home;
}

void TestInfoTabs::linkClick()
{
    QFETCH(QString, name);
    QFETCH(int, tab);
    QFETCH(QString, address);

    // Whether or not the desktop can open the address, the click says nothing and hands the focus on.
    for (const bool opens : {true, false}) {
        // A new window for each outcome starts with an empty request list, so the count of one
        // below belongs to this click alone.
        TestWindow w;
        w.show();
        w.shell->result = opens;
        w.window->tabs()->setCurrentIndex(tab);
        QWidget* link = w.find(name.toLatin1().constData());
        // Gives the focus a known place first; without it the later focus check could not tell
        // whether the click had moved it.
        w.find("picExit")->setFocus();

        QTest::mouseClick(link, Qt::LeftButton);

        // Has to come before first(), which must not be called on an empty list; a failed
        // comparison leaves the function here.
        QCOMPARE(w.shell->requests.size(), 1);
        const FakeShelldoc::Request& request = w.shell->requests.first();
        QCOMPARE(request.file, address);
        QCOMPARE(request.operation, QStringLiteral("Open"));
        QVERIFY(request.parametersNull);
        QVERIFY(request.directoryNull);
        QCOMPARE(request.showState, 0);
        // The chat line is on a page not shown: the focus stays where it was.
        QCOMPARE(QApplication::focusWidget(), w.find("picExit"));
        QCOMPARE(w.window->tabs()->currentIndex(), tab);
        QCOMPARE(w.find<QLabel>("lblStatus")->text(), statusDesign);
        QVERIFY(w.boxes->boxes.isEmpty());

        // The link labels point with the hand; the picture link keeps the ordinary pointer.
        if (qobject_cast<LinkLabel*>(link)) {
            // Qt reports BitmapCursor for a cursor made from a program's own bitmaps. The hot spot
            // is the one artwork() checks for the hand.
            QCOMPARE(link->cursor().shape(), Qt::BitmapCursor);
            QCOMPARE(link->cursor().hotSpot(), QPoint(6, 0));
        } else {
            QCOMPARE(link->cursor().shape(), Qt::ArrowCursor);
        }
    }
}

void TestInfoTabs::linkKeys_data()
{
    // Reuses the click rows, so keyboard and mouse are held to the same addresses. The column
    // names and types must go on matching the QFETCH lines of both tests.
    linkClick_data();
}

// A link that has the focus opens with Enter, the keypad's Enter or the space bar, and keeps the
// focus; Enter there is not the default button's.
void TestInfoTabs::linkKeys()
{
    QFETCH(QString, name);
    QFETCH(int, tab);
    QFETCH(QString, address);

    TestWindow w;
    w.show();
    w.window->tabs()->setCurrentIndex(tab);
    // A marker for the default button: if Enter were passed on and the message sent or cleared,
    // the last comparison would notice.
    w.find<QLineEdit>("txtMessage")->setText(QStringLiteral("unsent"));
    QWidget* link = w.find(name.toLatin1().constData());
    // The picture link on Preferences & Options stays out of the page's Tab order.
    if (name == QLatin1StringView("Picture1")) {
        // The row ends here as passed, since a control that refuses the focus has no key presses
        // to test.
        QCOMPARE(link->focusPolicy(), Qt::NoFocus);
        return;
    }
    // The policy is a set of bits, so a stronger policy that includes Tab focus passes as well.
    QVERIFY(link->focusPolicy() & Qt::TabFocus);
    link->setFocus();
    // Waits and retries, because a window becomes active through the event loop and the focus
    // widget may not be reported at once.
    QTRY_COMPARE(QApplication::focusWidget(), link);

    QTest::keyClick(link, Qt::Key_Return);
    // The keypad key has its own key code and modifier, so handling Return alone would not cover
    // it.
    QTest::keyClick(link, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(link, Qt::Key_Space);
    // Three copies of the address, one per key press. A key that opened nothing, or opened twice,
    // would change the length of the list.
    QCOMPARE(w.shell->files(), QStringList(3, address));
    QCOMPARE(QApplication::focusWidget(), link);
    QCOMPARE(w.find<QLabel>("lblStatus")->text(), statusDesign);
    QCOMPARE(w.find<QLineEdit>("txtMessage")->text(), QStringLiteral("unsent"));
}

void TestInfoTabs::changeTitle_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");

    QTest::newRow("text") << "Chatterbox 3000"
                          << "Chatterbox 3000";
    // An empty text falls back to the version title, while the row of three spaces must arrive
    // untrimmed. Together they show that the test is for emptiness, not for blank text.
    QTest::newRow("empty box: the version title") << ""
                                                  << "Yammerly - Version 2.02";
    QTest::newRow("spaces are text too") << "   "
                                         << "   ";
}

void TestInfoTabs::changeTitle()
{
    QFETCH(QString, text);
    QFETCH(QString, title);

    TestWindow w;
    w.show();
    w.window->tabs()->setCurrentIndex(4);
    auto* box = w.find<QLineEdit>("txtProgramName");
    // A title changed before, so the empty box visibly brings the version title back.
    box->setText(QStringLiteral("Before"));
    QTest::mouseClick(w.find("Command2"), Qt::LeftButton);
    QCOMPARE(w.window->windowTitle(), QStringLiteral("Before"));

    box->setText(text);
    // The focus starts in the text box, so finding it on Command2 afterwards proves that the click
    // moved it there.
    box->setFocus();
    QTest::mouseClick(w.find("Command2"), Qt::LeftButton);

    QCOMPARE(w.window->windowTitle(), title);
    // The box is emptied once its text has been used, so a second click straight away would take
    // the empty-box path.
    QVERIFY(box->text().isEmpty());
    // The chat line is on a page not shown: the focus stays on the button.
    QCOMPARE(QApplication::focusWidget(), w.find("Command2"));
    QCOMPARE(w.window->tabs()->currentIndex(), 4);
    QCOMPARE(w.find<QLabel>("lblStatus")->text(), statusDesign);
}

// Looks at the request made to the recording boxes, so nothing appears on screen and the click
// returns at once.
void TestInfoTabs::jokeButton()
{
    TestWindow w;
    w.show();
    w.window->tabs()->setCurrentIndex(4);
    w.find("Command1")->setFocus();
    QTest::mouseClick(w.find("Command1"), Qt::LeftButton);

    QCOMPARE(w.boxes->boxes.size(), 1);
    const FakeMessageBoxes::Box& box = w.boxes->boxes.first();
    QCOMPARE(box.kind, FakeMessageBoxes::Kind::Message);
    QCOMPARE(box.title, QStringLiteral("Humans!"));
    // Splitting at the carriage return and line feed gives four parts; the empty third one is the
    // blank line before the last sentence.
    QCOMPARE(box.text.split(QStringLiteral("\r\n")),
             QStringList({QStringLiteral("...but of course you went ahead and"), QStringLiteral("pressed it anyway."),
                          QString(), QStringLiteral("I knew you would.")}));
    QCOMPARE(QApplication::focusWidget(), w.find("Command1"));
    QCOMPARE(w.window->tabs()->currentIndex(), 4);
}

// Runs the same click through QtMessageBoxes, to check the box that Qt really shows. The platform
// is put together by hand here because TestWindow supplies recording boxes.
void TestInfoTabs::jokeButtonShowsARealBox()
{
    Platform platform;
    platform.socket = std::make_unique<Winsock>();
    platform.sound = std::make_unique<FakeSoundPlayer>();
    platform.shell = std::make_unique<FakeShelldoc>();
    platform.boxes = std::make_unique<QtMessageBoxes>();
    // The platform holds its parts through unique pointers, so it is moved into the window and
    // must not be used afterwards.
    MainWindow window(std::move(platform));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.tabs()->setCurrentIndex(4);

    QString title, text;
    // Starts with a value the box should not have. If no box were found, the icon would stay
    // Critical and the title empty, and the comparisons would fail.
    QMessageBox::Icon icon = QMessageBox::Critical;
    QList<QAbstractButton*> buttons;
    // Has to be set before the click, which does not return while the modal box is open. The timer
    // fires inside the box's own event loop, copies what is needed and presses OK, which lets the
    // click finish.
    QTimer::singleShot(0, this, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible())
                continue;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            // Good for counting only: the buttons belong to the box and may be gone once it has
            // closed.
            buttons = box->buttons();
            QVERIFY(box->isModal());
            box->button(QMessageBox::Ok)->click();
        }
    });
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("Command1")), Qt::LeftButton);

    QCOMPARE(title, QStringLiteral("Humans!"));
    QCOMPARE(text, jokeText());
    QCOMPARE(icon, QMessageBox::NoIcon);
    QCOMPARE(buttons.size(), 1);
}

void TestInfoTabs::checklist_data()
{
    QTest::addColumn<QString>("name");
    // The lines stand 24 pixels apart, from 200 for the first to 200 + 8 * 24 = 392 for the ninth.
    QTest::addColumn<int>("top");
    QTest::addColumn<QString>("text");

    // Two spaces after each asterisk, and the last line as it has always stood.
    QTest::newRow("Label23") << "Label23" << 200 << "*  You are connected to the Internet.";
    QTest::newRow("Label24") << "Label24" << 224
                             << "*  You have given your friend the correct IP address to connect to.";
    QTest::newRow("Label25") << "Label25" << 248
                             << "*  Your friend has given you the correct IP address to connect to.";
    QTest::newRow("Label26") << "Label26" << 272
                             << "*  You and your friend are both using the same port number to connect.";
    QTest::newRow("Label27") << "Label27" << 296
                             << "*  Neither you nor your friend are behind a firewall, or you have access allowed.";
    QTest::newRow("Label28") << "Label28" << 320 << "*  You are an Atlanta Braves fan.";
    QTest::newRow("Label29") << "Label29" << 344 << "*  Alien abductions are only real for the delusional.";
    QTest::newRow("Label30") << "Label30" << 368 << "*  You are in no way associated with the Federal Government.";
    QTest::newRow("Label31") << "Label31" << 392
                             << "*  If you hare still having trouble, email me at the address listed above.";
}

void TestInfoTabs::checklist()
{
    QFETCH(QString, name);
    QFETCH(int, top);
    QFETCH(QString, text);

    TestWindow w;
    auto* label = w.find<QLabel>(name.toLatin1().constData());
    QCOMPARE(label->text(), text);
    QCOMPARE(label->parentWidget(), w.window->tabs()->page(5));
    QCOMPARE(label->pos(), QPoint(72, top));
    // Sized to its text: one line, nothing cut off.
    QVERIFY(!label->wordWrap());
    // With wrapping off, the size hint is the room the whole line needs, so an equal size means
    // the text is neither clipped nor padded.
    QCOMPARE(label->size(), label->sizeHint());
    QVERIFY(w.window->tabs()->rect().contains(label->geometry()));
}

void TestInfoTabs::places_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("page");
    // Pixels, worked out by hand from the form's twips; an empty size: sized to its caption.
    QTest::addColumn<QRect>("place");

    // A default QSize is -1 by -1 and therefore not valid, which is how places() tells these rows
    // from those with a fixed size. at(216, 136) checks the position exactly and leaves the size
    // to the size hint.
    const auto at = [](int left, int top) { return QRect(QPoint(left, top), QSize()); };
    QTest::newRow("picgone") << "picgone" << 0 << QRect(104, 112, 383, 217);
    QTest::newRow("Label16") << "Label16" << 0 << QRect(104, 352, 388, 14);
    QTest::newRow("Label17") << "Label17" << 3 << QRect(80, 64, 449, 17);
    QTest::newRow("Label18") << "Label18" << 3 << QRect(80, 80, 449, 17);
    QTest::newRow("lblPlace1") << "lblPlace1" << 3 << at(216, 136);
    QTest::newRow("Label43") << "Label43" << 3 << at(224, 152);
    QTest::newRow("lblPlace2") << "lblPlace2" << 3 << at(216, 192);
    QTest::newRow("Label45") << "Label45" << 3 << at(227, 208);
    QTest::newRow("lblPlace3") << "lblPlace3" << 3 << at(232, 248);
    QTest::newRow("Label47") << "Label47" << 3 << at(256, 264);
    QTest::newRow("lblTolvane") << "lblTolvane" << 3 << at(240, 304);
    QTest::newRow("Label46") << "Label46" << 3 << at(253, 320);
    QTest::newRow("Label32") << "Label32" << 4 << QRect(72, 80, 449, 17);
    QTest::newRow("Label41") << "Label41" << 4 << QRect(72, 96, 449, 17);
    QTest::newRow("Label33") << "Label33" << 4 << at(120, 144);
    QTest::newRow("Label37") << "Label37" << 4 << at(360, 144);
    QTest::newRow("Label36") << "Label36" << 4 << at(120, 264);
    QTest::newRow("Label40") << "Label40" << 4 << at(360, 264);
    QTest::newRow("Label42") << "Label42" << 4 << QRect(112, 320, 393, 29);
    QTest::newRow("txtProgramName") << "txtProgramName" << 4 << QRect(112, 352, 305, 19);
    QTest::newRow("Command2") << "Command2" << 4 << QRect(424, 352, 81, 17);
    QTest::newRow("Command1") << "Command1" << 4 << QRect(128, 392, 361, 33);
    QTest::newRow("Label5") << "Label5" << 5 << at(24, 64);
    QTest::newRow("lblVisit") << "lblVisit" << 5 << at(256, 64);
    QTest::newRow("Label20") << "Label20" << 5 << at(24, 96);
    QTest::newRow("Label21") << "Label21" << 5 << at(256, 96);
    QTest::newRow("Label22") << "Label22" << 5 << QRect(24, 160, 372, 37);
}

void TestInfoTabs::places()
{
    QFETCH(QString, name);
    QFETCH(int, page);
    QFETCH(QRect, place);

    TestWindow w;
    QWidget* control = w.find(name.toLatin1().constData());
    QCOMPARE(control->parentWidget(), w.window->tabs()->page(page));
    QCOMPARE(control->pos(), place.topLeft());
    // Rows made by at() carry no size, and their control must match its own size hint instead.
    if (place.size().isValid())
        QCOMPARE(control->size(), place.size());
    else
        QCOMPARE(control->size(), control->sizeHint());
    // Positions are measured from the top of the tab control, rows of tabs included, so a control
    // placed higher than this would lie behind the tabs.
    QVERIFY(control->geometry().top() >= w.window->tabs()->rowsHeight());
    QVERIFY(w.window->tabs()->rect().contains(control->geometry()));

    // A link label and the text on its left never run into each other.
    if (auto* link = qobject_cast<LinkLabel*>(control)) {
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::red));
        QVERIFY(link->font().bold());
        QVERIFY(!link->autoFillBackground());
        // Compares with the other labels of the same page. Label5 starts at 24 and lblVisit at 256
        // on the same line, so Label5 may be at most 232 pixels wide; touching edges do not count
        // as an overlap.
        for (QLabel* other : link->parentWidget()->findChildren<QLabel*>()) {
            if (other != link)
                QVERIFY2(!other->geometry().intersects(link->geometry()), qPrintable(other->objectName()));
        }
    }
}

void TestInfoTabs::pictures()
{
    TestWindow w;
    w.show();
    auto* welcome = w.find<PictureBox>("picgone");
    QCOMPARE(welcome->toolTip(), QStringLiteral("Minimize"));
    QCOMPARE(welcome->pixmap().size(), QSize(383, 217));
    QCOMPARE(welcome->palette().color(QPalette::Window), QColor(Qt::black));
    auto* pictureLink = w.find<PictureBox>("Picture1");
    QCOMPARE(pictureLink->toolTip(), QStringLiteral("Move that mouse! (or click here...)"));
    QCOMPARE(pictureLink->pixmap().size(), QSize(150, 130));

    // The welcome picture only looks like the minimize picture's tooltip says: a click does nothing.
    w.find("picExit")->setFocus();
    // The focus was parked on picExit just before, so this click must leave no request, no
    // minimized window and no change of focus.
    QTest::mouseClick(welcome, Qt::LeftButton);
    QVERIFY(w.shell->requests.isEmpty());
    QVERIFY(!w.window->isMinimized());
    QCOMPARE(QApplication::focusWidget(), w.find("picExit"));
}

void TestInfoTabs::artwork()
{
    const QList<QSize> iconSizes = Artwork::windowIcon().availableSizes();
    for (int side : {16, 24, 32, 48, 64})
        QVERIFY2(iconSizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
    QVERIFY(Artwork::iconImage(256).size() == QSize(256, 256));
    const QImage mark = Artwork::iconImage(32);
    // The corner must be fully transparent and the middle painted, which rules out both an empty
    // image and a filled square.
    QCOMPARE(qAlpha(mark.pixel(0, 0)), 0);
    QVERIFY(qAlpha(mark.pixel(16, 16)) > 0);

    // Light glyphs on black, filling their 19 x 19 pictures.
    for (const QPixmap& glyph : {Artwork::minimizeGlyph(), Artwork::exitGlyph()}) {
        QCOMPARE(glyph.size(), QSize(19, 19));
        const QImage image = glyph.toImage();
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::black));
        // Counts pixels with a grey value above 160, each true comparison adding one. At least 12
        // of the 361 must be light, enough to rule out an all-black picture without fixing the
        // exact drawing.
        int light = 0;
        for (int y = 0; y < 19; ++y) {
            for (int x = 0; x < 19; ++x)
                light += qGray(image.pixel(x, y)) > 160;
        }
        QVERIFY(light >= 12);
    }

    // The hand's hot spot is on its fingertip: drawn black, nothing drawn above or beside it in the air.
    const QCursor cursor = Artwork::linkCursor();
    QCOMPARE(cursor.hotSpot(), QPoint(6, 0));
    QCOMPARE(cursor.bitmap().size(), QSize(32, 32));
    const QImage bits = cursor.bitmap().toImage();
    const QImage mask = cursor.mask().toImage();
    // In a Qt cursor the mask decides whether a pixel is drawn and the bitmap decides its colour:
    // both set gives black, mask alone gives white, neither leaves it transparent. Hence black()
    // asks drawn() first.
    const auto drawn = [&](int x, int y) { return mask.pixelIndex(x, y) != 0; };
    const auto black = [&](int x, int y) { return drawn(x, y) && bits.pixelIndex(x, y) != 0; };
    QVERIFY(black(6, 0));
    // Three pixels to either side of the tip in the top row must be clear, so the hot spot lies on
    // a narrow finger and not on a wide edge.
    QVERIFY(!drawn(3, 0) && !drawn(9, 0));
    QVERIFY(!drawn(31, 31));

    // The same sizes are expected of the pixmaps in pictures(), so a redrawn picture has to keep
    // them or both tests must change.
    QCOMPARE(Artwork::welcomePicture().size(), QSize(383, 217));
    const QPixmap pictureLink = Artwork::pictureLink();
    QCOMPARE(pictureLink.size(), QSize(150, 130));
    QVERIFY(pictureLink.hasAlpha());
}

// Supplies main() with a QApplication, which widgets and pixmaps need, and runs the slots. The moc
// file is included below because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestInfoTabs)
#include "tst_infotabs.moc"
