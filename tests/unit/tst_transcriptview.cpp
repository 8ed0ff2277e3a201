/*
 * Drives the read-only conversation view as its window and a reader would: entries are appended,
 * keys and mouse events are sent, and text, colours, geometry, clipboard and accessibility events
 * are compared. Positions are UTF-16 offsets into the whole text, in which appendEntry ends an
 * entry with CR LF, so the expected numbers count two more characters per entry. Appending leaves
 * the layout pending, and settle lets it finish before scroll bars are read. The accessible
 * interface factory is installed once, before the other tests. The clipboard is shared between
 * tests, so those that read it clear it first.
 */
#include "AccessibilityRecorder.h"
#include "Colour.h"
#include "PaintCounter.h"
#include "TranscriptAccessible.h"
#include "TranscriptView.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace {

const QColor own = QColor::fromRgb(TranscriptColours::own);
const QColor received = QColor::fromRgb(TranscriptColours::received);

// The view as the window places it on the Message Center page.
std::unique_ptr<TranscriptView> shownView()
{
    auto view = std::make_unique<TranscriptView>();
    view->setObjectName(QStringLiteral("RTFText"));
    view->resize(457, 305);
    view->show();
    // A warning and not QVERIFY, because that macro leaves the function with a plain return, which
    // does not compile in one that returns a value. The test goes on, and the message in the log
    // helps to explain failures that follow.
    if (!QTest::qWaitForWindowExposed(view.get()))
        qWarning("view not exposed");
    return view;
}

// Lets the view catch up: while entries keep coming, its layout waits for the next frame.
void settle(TranscriptView& view)
{
    // QVERIFY returns from this helper alone: a timeout is recorded as a failure, but the calling
    // test runs on. qWaitFor tests the condition before it waits, so with nothing pending it runs
    // no events, and the processEvents after it is what delivers those already queued.
    QVERIFY(QTest::qWaitFor([&view] { return !view.isLayoutPending(); }));
    QCoreApplication::processEvents();
}

QScrollBar* bar(TranscriptView& view)
{
    return view.verticalScrollBar();
}

int viewHeight(TranscriptView& view)
{
    return view.viewport()->height();
}

// Events go straight to the view and are handled before sendEvent returns, whoever has the focus,
// so this works on a view that was never shown. ReadingPage::key goes through the focus widget
// instead, where the path of the focus is itself under test.
void sendKey(TranscriptView& view, int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(&view, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(&view, &release);
}

void sendMouse(TranscriptView& view, QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Qt gives a move no button of its own; the ones held are in buttons. For a release, callers
    // pass the state after it, which is NoButton. The event goes to the viewport, because a scroll
    // area gets its mouse input there.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), view.viewport()->mapToGlobal(QPointF(at)), button, buttons, modifiers);
    QApplication::sendEvent(view.viewport(), &event);
}

// The rectangle is in viewport coordinates, as sendMouse expects. Callers that want the position
// before a character subtract 2 pixels, so that the point is in the character's left half, nearer
// to that position than to the next one.
QPoint centreOf(TranscriptView& view, qsizetype position)
{
    return view.characterRect(position).center();
}

QAction* menuAction(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

bool isLineBreak(QChar c)
{
    return c == u'\r' || c == u'\n';
}

// The lines of a text as the view counts them: CR LF is one line break, CR or LF alone another,
// and the empty line after the last line break counts too.
int linesOf(const QString& text)
{
    int lines = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A CR directly before an LF is passed over and the LF counts for both. "a\r\nb" gives 2,
        // and the six characters "\n\n\r\n\r\r" give 6: five breaks and the line after the last.
        if (isLineBreak(text.at(i)) && !(text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n'))
            ++lines;
    }
    return lines;
}

// Whole milliseconds, rounded down: 60 Hz gives 16, which is also the answer when no rate is
// known. Rounding down makes the number of frames in a span come out larger, so the limit in
// burstIsPaintedOncePerFrame errs on the generous side.
int frameMs(const QWidget& widget)
{
    const qreal rate = widget.screen() ? widget.screen()->refreshRate() : 0;
    return rate > 0 ? int(1000 / rate) : 16;
}

} // namespace

class TestTranscriptView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void entriesKeepTheirTextAndColours();
    void caretIsClamped_data();
    void caretIsClamped();
    void insertionAwayFromTheEndStillAppends();
    void clearStartsAgainAtTheTop();

    void lineBreaks_data();
    void lineBreaks();
    void peerTextIsShownAsTyped_data();
    void peerTextIsShownAsTyped();

    void keysInsertNothing_data();
    void keysInsertNothing();
    void clickHandsTheFocusOn();
    void readingWithTheKeyboard_data();
    void readingWithTheKeyboard();
    void readingSelectsCopiesAndLeaves();

    void followsTheEndOnlyWhenAtTheBottom();

    void mouseSelection();
    void contextMenuCopiesPlainText();
    void keyboardCopyAndSelectAll();

    void accessibleText();
    void accessibleColourAttributes();
    void accessibleInsertEvents();
    void accessibleTextShowsControlSymbols_data();
    void accessibleTextShowsControlSymbols();

    void longEntry_data();
    void longEntry();
    void millionEntries();

    void boundedKeepsTheNewest_data();
    void boundedKeepsTheNewest();
    void selectionAcrossTheTrim_data();
    void selectionAcrossTheTrim();
    void scrolledUpReaderAcrossTheTrim();
    void accessibleRemoveEventsOnTrim();
    void burstIsPaintedOncePerFrame();
};

void TestTranscriptView::initTestCase()
{
    // QAccessible asks the installed factories when an interface is first wanted for an object.
    // This one has to be in place before then, or the view would get Qt's general interface for
    // its base class and the accessible tests would look at the wrong one.
    QAccessible::installFactory(transcriptAccessibleFactory);
}

void TestTranscriptView::entriesKeepTheirTextAndColours()
{
    auto view = shownView();
    view->appendEntry(QStringLiteral("hello"), own);
    view->appendEntry(QStringLiteral("hi there"), received);
    view->appendEntry(QStringLiteral("x"), received);
    view->appendEntry(QString(), own);

    // The empty entry adds its line break and nothing else. Entries start at 0, 7, 17 and 20, and
    // the table below checks that a line break has the colour of the entry it ends: 6 is own, 16
    // received.
    QCOMPARE(view->Text(), QStringLiteral("hello\r\nhi there\r\nx\r\n\r\n"));
    QCOMPARE(view->textLength(), view->Text().size());
    QCOMPARE(view->SelStart(), view->textLength());
    QCOMPARE(view->SelColor(), own);

    const struct {
        qsizetype position;
        QColor colour;
    } expected[] = {{0, own}, {4, own}, {6, own}, {7, received}, {16, received}, {17, received}, {20, own}};
    for (const auto& e : expected)
        QCOMPARE(view->colourAt(e.position), e.colour);
    QVERIFY(!view->colourAt(view->textLength()).isValid());
    QVERIFY(!view->colourAt(-1).isValid());

    // Each entry on its own line, in order, one line apart.
    const int line = view->characterRect(0).height();
    // No settle comes before these, so characterRect has to answer correctly for text that was
    // appended a moment ago.
    QCOMPARE(view->characterRect(0).top(), 0);
    QCOMPARE(view->characterRect(7).top(), line);
    QCOMPARE(view->characterRect(17).top(), 2 * line);
}

void TestTranscriptView::caretIsClamped_data()
{
    QTest::addColumn<qsizetype>("requested");
    QTest::addColumn<qsizetype>("expected");
    QTest::newRow("before the start") << qsizetype(-5) << qsizetype(0);
    QTest::newRow("inside") << qsizetype(3) << qsizetype(3);
    QTest::newRow("at the end") << qsizetype(7) << qsizetype(7);
    QTest::newRow("past the end") << qsizetype(1000) << qsizetype(7);
}

void TestTranscriptView::caretIsClamped()
{
    QFETCH(qsizetype, requested);
    QFETCH(qsizetype, expected);
    TranscriptView view;
    view.appendEntry(QStringLiteral("abcde"), own);
    view.setSelStart(requested);
    QCOMPARE(view.SelStart(), expected);
}

void TestTranscriptView::insertionAwayFromTheEndStillAppends()
{
    TranscriptView view;
    view.appendEntry(QStringLiteral("first"), own);
    view.setSelStart(2);
    view.setSelColor(received);
    // The caret stands at 2, yet the text goes to the end and takes the caret with it. setSelText
    // adds no line break, unlike appendEntry, and the new colour holds from 7 on, leaving the
    // earlier characters as they were.
    view.setSelText(QStringLiteral("late"));
    QCOMPARE(view.Text(), QStringLiteral("first\r\nlate"));
    QCOMPARE(view.SelStart(), view.textLength());
    QCOMPARE(view.colourAt(2), own);
    QCOMPARE(view.colourAt(7), received);
}

void TestTranscriptView::clearStartsAgainAtTheTop()
{
    auto view = shownView();
    for (int i = 0; i < 200; ++i)
        view->appendEntry(QStringLiteral("line %1").arg(i), i % 2 ? own : received);
    settle(*view);
    // Makes sure there is a scroll offset, and with the next line a selection, for the clearing to
    // undo; from a fresh view the checks below would pass without any reset.
    QVERIFY(bar(*view)->value() > 0);
    view->setSelection(3, 30);

    view->setText(QString());
    QCOMPARE(view->Text(), QString());
    QCOMPARE(view->textLength(), 0);
    QCOMPARE(view->SelStart(), 0);
    QVERIFY(!view->hasSelection());

    view->appendEntry(QStringLiteral("again"), own);
    settle(*view);
    QCOMPARE(view->Text(), QStringLiteral("again\r\n"));
    QCOMPARE(view->colourAt(0), own);
    QCOMPARE(view->characterRect(0).top(), 0);
    QCOMPARE(bar(*view)->value(), 0);
    QCOMPARE(bar(*view)->maximum(), 0);
    QCOMPARE(view->positionAt(QPoint(1, 1)), 0);
}

void TestTranscriptView::lineBreaks_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<int>("linesBetween"); // from the line of "a" to the line of "b"

    QTest::addColumn<int>("firstLineEnd"); // after the first line's break

    QTest::newRow("CR LF") << QStringList{QStringLiteral("a\r\nb")} << 1 << 3;
    QTest::newRow("lone CR") << QStringList{QStringLiteral("a\rb")} << 1 << 2;
    QTest::newRow("lone LF") << QStringList{QStringLiteral("a\nb")} << 1 << 2;
    QTest::newRow("LF CR is two") << QStringList{QStringLiteral("a\n\rb")} << 2 << 2;
    // The first CR has another CR after it and so is a break alone, ending the first line at 2;
    // the second CR pairs with the LF. That makes two breaks, not three.
    QTest::newRow("CR CR LF is two") << QStringList{QStringLiteral("a\r\r\nb")} << 2 << 2;
    QTest::newRow("empty line between") << QStringList{QStringLiteral("a\r\n\r\nb")} << 2 << 3;
    QTest::newRow("CR and LF inserted apart") << QStringList{QStringLiteral("a\r"), QStringLiteral("\nb")} << 1 << 3;
    QTest::newRow("CR LF then LF") << QStringList{QStringLiteral("a\r\n"), QStringLiteral("\nb")} << 2 << 3;
    QTest::newRow("no break") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << 0 << 2;
}

void TestTranscriptView::lineBreaks()
{
    QFETCH(QStringList, pieces);
    QFETCH(int, linesBetween);
    QFETCH(int, firstLineEnd);
    auto view = shownView();
    for (const QString& piece : pieces)
        view->setSelText(piece);
    settle(*view);

    const QString text = view->Text();
    QCOMPARE(text, pieces.join(QString()));
    const qsizetype a = text.indexOf(u'a');
    const qsizetype b = text.indexOf(u'b');
    const QRect first = view->characterRect(a);
    QCOMPARE(view->characterRect(b).top() - first.top(), linesBetween * first.height());
    // The line of "b" starts at "b" unless there was no break at all.
    QCOMPARE(view->lineStart(b), linesBetween ? b : 0);
    QCOMPARE(view->lineEnd(a), firstLineEnd);
}

void TestTranscriptView::peerTextIsShownAsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    const QString markup = QStringLiteral("<b>bold</b> &amp; <a href=\"x\">link</a> {\\rtf1 x}");
    QTest::newRow("markup") << markup << markup;
    QString controls = QStringLiteral("a");
    controls += QChar(0);
    // The literal is in parts because a \x escape takes in the hex digits that follow it: written
    // together, \x07 and c would be read as the single character 0x7c.
    controls += QStringLiteral("b\x07"
                               "c\x1b"
                               "d\x7f"
                               "e\x08");
    // The symbol for a code below 0x20 stands at 0x2400 plus the code, so 0x1B is drawn as 0x241B.
    // Delete, 0x7F, lies outside that range and has its own at 0x2421.
    QString controlsShown = QStringLiteral("a");
    controlsShown += QChar(0x2400);
    controlsShown += QStringLiteral("b");
    controlsShown += QChar(0x2407);
    controlsShown += u'c';
    controlsShown += QChar(0x241B);
    controlsShown += u'd';
    controlsShown += QChar(0x2421);
    controlsShown += u'e';
    controlsShown += QChar(0x2408);
    QTest::newRow("control characters") << controls << controlsShown;
    QTest::newRow("C1 control") << QStringLiteral("x\u0081y") << QStringLiteral("x\uFFFDy");
    QTest::newRow("tab") << QStringLiteral("x\ty") << QStringLiteral("x\ty");
}

void TestTranscriptView::peerTextIsShownAsTyped()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    auto view = shownView();
    view->appendEntry(text, received);
    settle(*view);

    QCOMPARE(view->Text(), text + QStringLiteral("\r\n"));
    // Text() gives back the characters as they came, displayedText the drawn form. One symbol
    // replaces one character, so both have the same length and an offset means the same place in
    // either.
    QCOMPARE(view->displayedText(0, text.size()), shown);
    // Everything stays on one line, and every character takes room of its own.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QRect place = view->characterRect(i);
        QCOMPARE(place.top(), 0);
        QVERIFY2(place.width() > 1, qPrintable(QStringLiteral("character %1 has no width").arg(i)));
        if (i > 0)
            QVERIFY(place.left() >= view->characterRect(i - 1).right());
    }
}

void TestTranscriptView::keysInsertNothing_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // This is the text a keyboard delivers with the key, 0x16 for Ctrl+V, so a view that inserted
    // event text without looking at the key would be caught too.
    QTest::addColumn<QString>("text");

    QTest::newRow("letter") << int(Qt::Key_A) << int(Qt::NoModifier) << QStringLiteral("a");
    QTest::newRow("space") << int(Qt::Key_Space) << int(Qt::NoModifier) << QStringLiteral(" ");
    QTest::newRow("accented") << int(Qt::Key_Eacute) << int(Qt::NoModifier) << QStringLiteral("\u00e9");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << QStringLiteral("\r");
    QTest::newRow("Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << QStringLiteral("\r");
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << int(Qt::NoModifier) << QStringLiteral("\b");
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << QStringLiteral("\x1b");
    QTest::newRow("Ctrl+V") << int(Qt::Key_V) << int(Qt::ControlModifier) << QStringLiteral("\x16");
}

// The view is read-only: no key types into it, and without a chat line to hand on to a typed
// character goes nowhere.
void TestTranscriptView::keysInsertNothing()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);

    TranscriptView view;
    view.appendEntry(QStringLiteral("before"), received);
    sendKey(view, key, Qt::KeyboardModifiers(modifiers), text);
    QCOMPARE(view.Text(), QStringLiteral("before\r\n"));
}

namespace {

// The view on a page with a chat line beside it, as the window has them.
struct ReadingPage {
    ReadingPage()
    {
        view = new TranscriptView(&page);
        view->setFocusPolicy(Qt::ClickFocus);
        line = new QLineEdit(&page);
        view->setGeometry(0, 0, 300, 120);
        line->setGeometry(0, 130, 300, 20);
        view->setHandOn(line);
        page.resize(300, 160);
        page.show();
        // focusWidget() answers for the active window, and key() and the focus checks rest on it,
        // so the page has to be active before the focus is set on the chat line.
        page.activateWindow();
        if (!QTest::qWaitForWindowActive(&page))
            qWarning("page not active");
        line->setFocus();
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
    }

    QWidget page;
    TranscriptView* view = nullptr;
    QLineEdit* line = nullptr;
};

} // namespace

void TestTranscriptView::clickHandsTheFocusOn()
{
    ReadingPage p;
    p.view->appendEntry(QStringLiteral("hello"), received);
    QTest::mouseClick(p.view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
    QTRY_COMPARE(QApplication::focusWidget(), p.line);
    // Focus given by code is handed on before setFocus returns, hence the plain compare; after a
    // click it may take a turn of the event loop, so that is waited for.
    p.view->setFocus(Qt::OtherFocusReason);
    QCOMPARE(QApplication::focusWidget(), p.line);
    QVERIFY(!p.view->isReading());
}

void TestTranscriptView::readingWithTheKeyboard_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("to");
    // "first line\r\n" 0..12, "second words here\r\n" 12..31, "a\U0001F600b\r\n" 31..37
    QTest::newRow("Right") << 1 << int(Qt::Key_Right) << 0 << 2;
    // The text of the first line ends at 10. CR LF counts as one step, so the caret passes from 10
    // to 12 and does not rest at 11, between the two.
    QTest::newRow("Right over the line break") << 10 << int(Qt::Key_Right) << 0 << 12;
    QTest::newRow("Right over a surrogate pair") << 32 << int(Qt::Key_Right) << 0 << 34;
    QTest::newRow("Right at the very end") << 35 << int(Qt::Key_Right) << 0 << 35;
    QTest::newRow("Left over the line break") << 12 << int(Qt::Key_Left) << 0 << 10;
    QTest::newRow("Left over a surrogate pair") << 34 << int(Qt::Key_Left) << 0 << 32;
    QTest::newRow("Left at the start") << 0 << int(Qt::Key_Left) << 0 << 0;
    QTest::newRow("Ctrl+Right") << 12 << int(Qt::Key_Right) << int(Qt::ControlModifier) << 19;
    // 25 is the start of "here". The word ends the line, and the caret stops before the line
    // break, at 29, and does not run on to the next line at 31.
    QTest::newRow("Ctrl+Right to the line's end") << 25 << int(Qt::Key_Right) << int(Qt::ControlModifier) << 29;
    QTest::newRow("Ctrl+Left") << 22 << int(Qt::Key_Left) << int(Qt::ControlModifier) << 19;
    QTest::newRow("Ctrl+Left to the line's start") << 16 << int(Qt::Key_Left) << int(Qt::ControlModifier) << 12;
    QTest::newRow("Down keeps the column") << 3 << int(Qt::Key_Down) << 0 << 15;
    // 20 is column 8 of its line, and the last line is 4 code units long, so the caret lands at
    // its end, 31 + 4 = 35.
    QTest::newRow("Down to a shorter line") << 20 << int(Qt::Key_Down) << 0 << 35;
    QTest::newRow("Down on the last line") << 31 << int(Qt::Key_Down) << 0 << 35;
    QTest::newRow("Up") << 15 << int(Qt::Key_Up) << 0 << 3;
    QTest::newRow("Up on the first line") << 4 << int(Qt::Key_Up) << 0 << 0;
    QTest::newRow("Home") << 20 << int(Qt::Key_Home) << 0 << 12;
    QTest::newRow("End") << 13 << int(Qt::Key_End) << 0 << 29;
    QTest::newRow("Ctrl+Home") << 20 << int(Qt::Key_Home) << int(Qt::ControlModifier) << 0;
    QTest::newRow("Ctrl+End: the last line, not the empty one after it")
        << 3 << int(Qt::Key_End) << int(Qt::ControlModifier) << 35;
    // The three lines fit into less than one page, so the caret goes down as far as there is text:
    // to the newest line at column 0, which starts at 31.
    QTest::newRow("Page Down") << 0 << int(Qt::Key_PageDown) << 0 << 31;
}

// F6 enters the conversation with the caret on the newest line; the keys move it, and each move
// is told to screen readers where it lands.
void TestTranscriptView::readingWithTheKeyboard()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, to);

    AccessibilityRecorder recorder;
    ReadingPage p;
    p.view->appendEntry(QStringLiteral("first line"), received);
    p.view->appendEntry(QStringLiteral("second words here"), own);
    p.view->appendEntry(QStringLiteral("a\U0001F600b"), received);
    p.key(Qt::Key_F6);
    QCOMPARE(QApplication::focusWidget(), p.view);
    QVERIFY(p.view->isReading());
    // Entering puts the caret at the start of the newest entry, 12 + 19 = 31, and not on the empty
    // line after its break at 37.
    QCOMPARE(p.view->caretPosition(), 31);

    // With both ends equal this selects nothing and just places the caret, which gives each row
    // its starting point whatever F6 chose.
    p.view->setSelection(from, from);
    p.key(key, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(p.view->caretPosition(), to);
    QVERIFY(!p.view->hasSelection());
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(p.view);
    QCOMPARE(iface->textInterface()->cursorPosition(), TranscriptAccessible::offsetFor(p.view, to));
    QVERIFY(iface->state().focused);
    if (to != from) {
        const auto moves = recorder.eventsOf(p.view, QAccessible::TextCaretMoved);
        QVERIFY(!moves.empty());
    }
    QCOMPARE(p.view->Text().size(), 37);
}

void TestTranscriptView::readingSelectsCopiesAndLeaves()
{
    ReadingPage p;
    QGuiApplication::clipboard()->clear();
    p.view->appendEntry(QStringLiteral("alpha beta"), received);
    p.view->appendEntry(QStringLiteral("gamma"), own);

    // Shift+F6 enters too; Shift with the keys selects, Ctrl+C copies the plain text.
    p.key(Qt::Key_F6, Qt::ShiftModifier);
    QVERIFY(p.view->isReading());
    p.key(Qt::Key_Home, Qt::ControlModifier);
    p.key(Qt::Key_Right, Qt::ControlModifier);
    // The caret is at 6, before "beta". One line down, "gamma" has five characters, so the moving
    // end lands at 12 + 5 = 17 and the selection spans the line break.
    p.key(Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(p.view->selectedText(), QStringLiteral("beta\r\ngamma"));
    p.key(Qt::Key_C, Qt::ControlModifier);
    // The view keeps CR LF, while the clipboard gets a plain LF for it. What is copied therefore
    // differs from selectedText() as soon as the selection spans a line break.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("beta\ngamma"));

    // Escape goes back to the chat line; F6 in again keeps the selection, F6 leaves.
    p.key(Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), p.line);
    QVERIFY(!p.view->isReading());
    p.key(Qt::Key_F6);
    QVERIFY(p.view->isReading());
    QCOMPARE(p.view->selectedText(), QStringLiteral("beta\r\ngamma"));
    p.key(Qt::Key_F6);
    QCOMPARE(QApplication::focusWidget(), p.line);

    // A character typed while reading lands in the chat line, and the focus with it; nothing is
    // typed into the conversation.
    p.key(Qt::Key_F6);
    QVERIFY(p.view->isReading());
    p.key(Qt::Key_H);
    p.key(Qt::Key_I);
    QCOMPARE(QApplication::focusWidget(), p.line);
    QCOMPARE(p.line->text(), QStringLiteral("hi"));
    QCOMPARE(p.view->Text(), QStringLiteral("alpha beta\r\ngamma\r\n"));

    // A click still hands on once reading is over.
    QTest::mouseClick(p.view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
    QTRY_COMPARE(QApplication::focusWidget(), p.line);

    // A hidden view cannot be entered.
    p.view->hide();
    p.key(Qt::Key_F6);
    QCOMPARE(QApplication::focusWidget(), p.line);
}

void TestTranscriptView::followsTheEndOnlyWhenAtTheBottom()
{
    auto view = shownView();
    for (int i = 0; i < 300; ++i)
        view->appendEntry(QStringLiteral("entry number %1 with a few words to read").arg(i), i % 2 ? own : received);
    settle(*view);
    QScrollBar* scroll = bar(*view);
    QVERIFY(scroll->maximum() > 0);
    QCOMPARE(scroll->value(), scroll->maximum());
    QVERIFY(view->isFollowingEnd());

    // At the bottom: a new entry is shown on the last line.
    view->appendEntry(QStringLiteral("newest"), received);
    settle(*view);
    QCOMPARE(scroll->value(), scroll->maximum());
    // The last character is the LF of the newest entry, and lineStart leads from it to the entry's
    // first one. Its line has to sit on the bottom pixel row, height - 1, so the empty line after
    // the final break is given no room.
    QCOMPARE(view->characterRect(view->lineStart(view->textLength() - 1)).bottom(), viewHeight(*view) - 1);

    // Scrolled up to read: new entries go to the end, the view stays put.
    scroll->setValue(scroll->maximum() / 2);
    settle(*view);
    const QPoint topLeft(5, 2);
    // Both the character at the top and the scroll value are recorded, since either could hold
    // while the other moved. The maximum has to grow meanwhile, which shows that the new entries
    // were laid out below.
    const qsizetype shownAtTop = view->positionAt(topLeft);
    const int value = scroll->value();
    QVERIFY(!view->isFollowingEnd());
    for (int i = 0; i < 20; ++i)
        view->appendEntry(QStringLiteral("while away %1").arg(i), received);
    settle(*view);
    QVERIFY(view->Text().endsWith(QStringLiteral("while away 19\r\n")));
    QCOMPARE(view->positionAt(topLeft), shownAtTop);
    QCOMPARE(scroll->value(), value);
    QVERIFY(scroll->maximum() > value);

    // Back at the bottom, it follows again.
    scroll->setValue(scroll->maximum());
    settle(*view);
    QVERIFY(view->isFollowingEnd());
    view->appendEntry(QStringLiteral("back"), own);
    settle(*view);
    QCOMPARE(scroll->value(), scroll->maximum());
    const QRect last = view->characterRect(view->textLength() - 6);
    QCOMPARE(last.bottom(), viewHeight(*view) - 1);

    // Shorter than the view: nothing to scroll, the text starts at the top.
    view->setText(QString());
    view->appendEntry(QStringLiteral("only"), own);
    settle(*view);
    QCOMPARE(scroll->maximum(), 0);
    QCOMPARE(view->characterRect(0).top(), 0);
}

void TestTranscriptView::mouseSelection()
{
    auto view = shownView();
    view->appendEntry(QStringLiteral("hello world"), own);
    view->appendEntry(QStringLiteral("second line"), received);
    settle(*view);
    QSignalSpy changes(view.get(), &TranscriptView::selectionChanged);

    // Press on "w", drag to inside "second", release.
    sendMouse(*view, QEvent::MouseButtonPress, centreOf(*view, 6) - QPoint(2, 0), Qt::LeftButton);
    // The press was at 6 and this point is just left of the middle of 16, the "o" of "second", so
    // the selection ends before it: five characters of "world", the line break and "sec".
    sendMouse(*view, QEvent::MouseMove, centreOf(*view, 16) - QPoint(2, 0), Qt::LeftButton);
    sendMouse(*view, QEvent::MouseButtonRelease, centreOf(*view, 16) - QPoint(2, 0), Qt::NoButton);
    QCOMPARE(view->selectionStart(), 6);
    QCOMPARE(view->selectionEnd(), 16);
    QCOMPARE(view->selectedText(), QStringLiteral("world\r\nsec"));
    QVERIFY(changes.count() > 0);

    // Shift-click extends from the same anchor.
    sendMouse(*view, QEvent::MouseButtonPress, centreOf(*view, 2) - QPoint(2, 0), Qt::LeftButton, Qt::ShiftModifier);
    // The anchor stays at 6 from the first press, though the new end, 2, lies before it, so the
    // selected text runs from 2 to 6.
    sendMouse(*view, QEvent::MouseButtonRelease, centreOf(*view, 2) - QPoint(2, 0), Qt::NoButton, Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), QStringLiteral("llo "));

    // A plain click drops the selection; a double click takes the word.
    sendMouse(*view, QEvent::MouseButtonPress, centreOf(*view, 15), Qt::LeftButton);
    sendMouse(*view, QEvent::MouseButtonRelease, centreOf(*view, 15), Qt::NoButton);
    QVERIFY(!view->hasSelection());
    sendMouse(*view, QEvent::MouseButtonDblClick, centreOf(*view, 15), Qt::LeftButton);
    QCOMPARE(view->selectedText(), QStringLiteral("second"));

    // Arriving entries leave the user's selection alone.
    view->appendEntry(QStringLiteral("third"), own);
    QCOMPARE(view->selectedText(), QStringLiteral("second"));
}

void TestTranscriptView::contextMenuCopiesPlainText()
{
    auto view = shownView();
    QGuiApplication::clipboard()->clear();
    view->appendEntry(QStringLiteral("<i>one</i>"), own);
    view->appendEntry(QStringLiteral("two"), received);
    view->setSelText(QStringLiteral("lone\rcr"));

    std::unique_ptr<QMenu> menu(view->createContextMenu(nullptr));
    QAction* copy = menuAction(*menu, QStringLiteral("Copy"));
    QAction* selectAll = menuAction(*menu, QStringLiteral("Select All"));
    QVERIFY(copy && selectAll);
    QVERIFY(!copy->isEnabled()); // nothing selected yet
    QVERIFY(selectAll->isEnabled());

    selectAll->trigger();
    QCOMPARE(view->selectionStart(), 0);
    QCOMPARE(view->selectionEnd(), view->textLength());

    // The reset deletes the first menu and its actions, so copy has to be looked up again before
    // use. The new menu shows the state after the selection.
    menu.reset(view->createContextMenu(nullptr));
    copy = menuAction(*menu, QStringLiteral("Copy"));
    QVERIFY(copy->isEnabled());
    copy->trigger();
    // CR LF and the lone CR both come out as LF. The tags are copied as the characters they are,
    // and no HTML form goes along that would let a paste target turn them into formatting.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("<i>one</i>\ntwo\nlone\ncr"));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data && !data->hasHtml());
}

void TestTranscriptView::keyboardCopyAndSelectAll()
{
    TranscriptView view;
    QGuiApplication::clipboard()->clear();
    view.appendEntry(QStringLiteral("alpha beta"), own);
    view.setSelection(6, 10);
    // The key event carries the control code 0x03, as a keyboard sends it, and the next one 0x01.
    // The last check would find either of them if it had been inserted.
    sendKey(view, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("beta"));

    sendKey(view, Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"));
    QCOMPARE(view.selectedText(), view.Text());

    // Neither inserts anything.
    QCOMPARE(view.Text(), QStringLiteral("alpha beta\r\n"));
}

void TestTranscriptView::accessibleText()
{
    auto view = shownView();
    view->appendEntry(QStringLiteral("hello world"), own);      // 0..13
    view->appendEntry(QStringLiteral("second line"), received); // 13..26
    view->appendEntry(QStringLiteral("third"), own);            // 26..33

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view.get());
    QVERIFY(iface);
    // The role says editable text, and the readOnly state beside it tells a screen reader that
    // nothing can be typed.
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().readOnly);
    QVERIFY(iface->state().multiLine);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Conversation"));
    view->setAccessibleName(QStringLiteral("Chat transcript"));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Chat transcript"));

    QAccessibleTextInterface* text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), 33);
    QCOMPARE(text->text(0, 33), view->Text());
    QCOMPARE(text->text(6, 11), QStringLiteral("world"));
    // The reading caret, which stays where the reader left it while entries arrive.
    QCOMPARE(text->cursorPosition(), 0);
    // The caret is one and the same on both sides: set in the view it is read through the
    // interface, and two lines on it is set through the interface and read in the view.
    view->setSelection(13, 13);
    QCOMPARE(text->cursorPosition(), 13);
    text->setCursorPosition(26);
    QCOMPARE(view->caretPosition(), 26);

    // The texts follow the order of the calls: at the offset, before it and after it, then the
    // range of the first. For the word at 8, "world" spans 6 to 11, with the space before it and
    // the line break after it as units of their own.
    struct Case {
        const char* name;
        QAccessible::TextBoundaryType boundary;
        int offset;
        QString at, before, after;
        int atStart, atEnd;
    };
    const Case cases[] = {
        // A line is read without its line break, also from an offset on the break.
        {"line in the middle", QAccessible::LineBoundary, 18, QStringLiteral("second line"),
         QStringLiteral("hello world"), QStringLiteral("third"), 13, 24},
        {"line at its break", QAccessible::LineBoundary, 12, QStringLiteral("hello world"), QString(),
         QStringLiteral("second line"), 0, 11},
        {"character", QAccessible::CharBoundary, 7, QStringLiteral("o"), QStringLiteral("w"), QStringLiteral("r"), 7,
         8},
        {"word", QAccessible::WordBoundary, 8, QStringLiteral("world"), QStringLiteral(" "), QStringLiteral("\r\n"), 6,
         11},
        {"whole text", QAccessible::NoBoundary, 5, view->Text(), QString(), QString(), 0, 33},
    };
    for (const Case& c : cases) {
        // -2 is not a value the calls are expected to return, so one that left start or end
        // untouched would fail the comparison.
        int start = -2, end = -2;
        QCOMPARE(text->textAtOffset(c.offset, c.boundary, &start, &end), c.at);
        QVERIFY2(start == c.atStart && end == c.atEnd, c.name);
        QCOMPARE(text->textBeforeOffset(c.offset, c.boundary, &start, &end), c.before);
        QCOMPARE(text->textAfterOffset(c.offset, c.boundary, &start, &end), c.after);
    }
    int start = -2, end = -2;
    QCOMPARE(text->textAtOffset(99, QAccessible::LineBoundary, &start, &end), QString());
    QCOMPARE(start, -1);

    QCOMPARE(text->selectionCount(), 0);
    text->setSelection(0, 13, 19);
    QCOMPARE(view->selectedText(), QStringLiteral("second"));
    text->selection(0, &start, &end);
    QCOMPARE(start, 13);
    QCOMPARE(end, 19);
    QCOMPARE(text->selectionCount(), 1);
    text->removeSelection(0);
    QCOMPARE(text->selectionCount(), 0);

    // Geometry: the rectangle of a character leads back to it.
    const QRect place = text->characterRect(14);
    QVERIFY(place.isValid());
    QCOMPARE(text->offsetAtPoint(place.center()), 14);
}

void TestTranscriptView::accessibleColourAttributes()
{
    TranscriptView view;
    view.appendEntry(QStringLiteral("mine"), own);        // 0..6
    view.appendEntry(QStringLiteral("more"), own);        // 6..12, same run
    view.appendEntry(QStringLiteral("theirs"), received); // 12..20
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&view)->textInterface();

    // Neighbouring entries of one colour form one run, their line breaks included, so 0 and 11
    // both answer 0 to 12. Offset 20 is the end of the text and answers with the last run; 21,
    // checked after the loop, lies beyond it and gives an empty string.
    const struct {
        int offset;
        const char* colour;
        int start, end;
    } cases[] = {
        {0, "color:rgb(255,255,192);", 0, 12},
        {11, "color:rgb(255,255,192);", 0, 12},
        {12, "color:rgb(0,255,0);", 12, 20},
        {20, "color:rgb(0,255,0);", 12, 20},
    };
    for (const auto& c : cases) {
        int start = -2, end = -2;
        const QString attributes = text->attributes(c.offset, &start, &end);
        QVERIFY2(attributes.contains(QLatin1StringView(c.colour)), qPrintable(attributes));
        QVERIFY(attributes.contains(QStringLiteral("background-color:rgb(0,0,0);")));
        QVERIFY(attributes.contains(QStringLiteral("font-family:\"Liberation Sans\";")));
        QCOMPARE(start, c.start);
        QCOMPARE(end, c.end);
    }
    int start = 0, end = 0;
    QCOMPARE(text->attributes(21, &start, &end), QString());
    QCOMPARE(start, -1);
}

void TestTranscriptView::accessibleInsertEvents()
{
    AccessibilityRecorder recorder;
    TranscriptView view;
    view.appendEntry(QStringLiteral("one"), own);
    view.setSelText(QStringLiteral("k"));
    view.setSelection(0, 2);
    view.setText(QString());

    const auto inserted = recorder.eventsOf(&view, QAccessible::TextInserted);
    QCOMPARE(inserted.size(), size_t(2));
    QCOMPARE(std::make_pair(inserted[0].position, inserted[0].inserted), std::make_pair(0, QStringLiteral("one\r\n")));
    QCOMPARE(std::make_pair(inserted[1].position, inserted[1].inserted), std::make_pair(5, QStringLiteral("k")));
    // The single event comes from setSelection. Clearing the text drops that selection too, but is
    // told as a removal and adds no selection event.
    QCOMPARE(recorder.eventsOf(&view, QAccessible::TextSelectionChanged).size(), size_t(1));
    const auto removed = recorder.eventsOf(&view, QAccessible::TextRemoved);
    QCOMPARE(removed.size(), size_t(1));
    QCOMPARE(std::make_pair(removed[0].position, removed[0].removed), std::make_pair(0, QStringLiteral("one\r\nk")));
}

void TestTranscriptView::accessibleTextShowsControlSymbols_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("shown");

    QTest::newRow("NUL") << QStringLiteral("before") + QChar(0) + QStringLiteral("after")
                         << QStringLiteral("before\u2400after");
    QTest::newRow("bell, escape and delete")
        << QStringLiteral("a\u0007b\u001Bc\u007Fd") << QStringLiteral("a\u2407b\u241Bc\u2421d");
    // U+0085 is a line separator to Unicode, but here it is one of the codes without a symbol: it
    // is drawn as U+FFFD and does not end the line, which the line reading at offset 9 confirms.
    QTest::newRow("C1 codes") << QStringLiteral("x\u0085y\u009Fz") << QStringLiteral("x\uFFFDy\uFFFDz");
    QTest::newRow("backspace at both ends") << QStringLiteral("\u0008mid\u0008") << QStringLiteral("\u2408mid\u2408");
}

// What the bus carries stops at a NUL: a screen reader gets the symbols the view draws instead,
// at the same offsets, for reads and for the events that announce new text.
void TestTranscriptView::accessibleTextShowsControlSymbols()
{
    QFETCH(QString, entry);
    QFETCH(QString, shown);

    AccessibilityRecorder recorder;
    TranscriptView view;
    view.appendEntry(QStringLiteral("first"), own); // 0..7
    view.appendEntry(entry, received);
    view.appendEntry(QStringLiteral("last"), own);
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&view)->textInterface();
    QVERIFY(text);

    const QString whole = QStringLiteral("first\r\n") + shown + QStringLiteral("\r\nlast\r\n");
    QCOMPARE(text->characterCount(), int(view.textLength()));
    QCOMPARE(text->text(0, text->characterCount()), whole);
    QCOMPARE(whole, view.displayedText(0, view.textLength()));
    int start = -2, end = -2;
    QCOMPARE(text->textAtOffset(0, QAccessible::NoBoundary, &start, &end), whole);
    QCOMPARE(text->textAtOffset(9, QAccessible::LineBoundary, &start, &end), shown);
    QCOMPARE(start, 7);
    QCOMPARE(text->textAfterOffset(9, QAccessible::LineBoundary, &start, &end), QStringLiteral("last"));
    // Catches control codes below 0x20 that got through, with CR and LF allowed as line breaks;
    // the code is printed in hex. Delete lies above that limit and is covered by the comparison of
    // the whole text.
    for (QChar c : text->text(0, text->characterCount()))
        QVERIFY2(c.unicode() >= 0x20 || c == u'\r' || c == u'\n', qPrintable(QString::number(c.unicode(), 16)));

    // The entry keeps its colour run at the same offsets.
    int runStart = 0, runEnd = 0;
    QVERIFY(text->attributes(8, &runStart, &runEnd).contains(QStringLiteral("color:rgb(0,255,0);")));
    QCOMPARE(runStart, 7);
    QCOMPARE(runEnd, 7 + int(entry.size()) + 2);

    const auto inserted = recorder.eventsOf(&view, QAccessible::TextInserted);
    QCOMPARE(inserted.size(), size_t(3));
    QCOMPARE(inserted[1].position, 7);
    QCOMPARE(inserted[1].inserted, shown + QStringLiteral("\r\n"));
    view.setText(QString());
    const auto removed = recorder.eventsOf(&view, QAccessible::TextRemoved);
    QCOMPARE(removed.size(), size_t(1));
    QCOMPARE(removed[0].removed, whole);
}

void TestTranscriptView::longEntry_data()
{
    QTest::addColumn<QString>("text");
    QString words;
    while (words.size() < 65536)
        words += QStringLiteral("lorem ipsum dolor sit amet ");
    words.truncate(65536);
    QTest::newRow("64 KiB of words") << words;
    QTest::newRow("64 KiB without a space") << QString(65536, u'x');
    QString breaks;
    while (breaks.size() < 65536)
        breaks += QStringLiteral("short\r\n");
    // 65536 is 9362 times 7 and 2 over, so after the cut the text ends in "sh", a line that gets
    // its break from appendEntry.
    breaks.truncate(65536);
    QTest::newRow("64 KiB of short lines") << breaks;
}

void TestTranscriptView::longEntry()
{
    QFETCH(QString, text);
    auto view = shownView();
    view->appendEntry(QStringLiteral("before"), own);
    view->appendEntry(text, received);
    settle(*view);

    QCOMPARE(view->textLength(), 8 + text.size() + 2);
    const qsizetype last = view->textLength() - 3; // the entry's last character
    const QRect end = view->characterRect(last);
    QCOMPARE(end.bottom(), viewHeight(*view) - 1);
    QVERIFY(end.right() < view->viewport()->width());
    QCOMPARE(view->colourAt(last), received);
    QCOMPARE(bar(*view)->value(), bar(*view)->maximum());
    if (!text.contains(u'\n'))
        QCOMPARE(view->lineStart(last), 8); // one line, however it is laid out

    // Every character on screen stays inside the view's width; the lines go down in order.
    int previousTop = INT_MIN;
    // Starts at the first character in view and ends at the last of the entry. A top that went
    // back up would mean that rows were laid out of order; characters wholly above the edge are
    // passed over.
    for (qsizetype p = view->positionAt(QPoint(5, 1)); p <= last; ++p) {
        const QRect place = view->characterRect(p);
        if (place.bottom() < 0)
            continue;
        QVERIFY(place.right() < view->viewport()->width());
        QVERIFY(place.top() >= previousTop);
        previousTop = place.top();
    }

    // The whole entry can be scrolled through back to its start.
    bar(*view)->setValue(0);
    settle(*view);
    // "before" takes one line, so with the view at the top the entry begins exactly one line
    // height down; the point 2 pixels lower must lead back to 8.
    QCOMPARE(view->characterRect(8).top(), view->characterRect(0).height());
    QCOMPARE(view->positionAt(QPoint(1, view->characterRect(0).height() + 2)), 8);
}

void TestTranscriptView::millionEntries()
{
    auto view = shownView();
    // Some 90 Mi characters: all of them kept, to see that nothing grows with the count.
    const int count = 1000000;
    // Both limits are raised above what the loop needs: an entry is one block, as it is far
    // shorter than 4096, so a million entries and the empty tail stay well under two million
    // blocks.
    view->setMaximumLength(128 * 1024 * 1024);
    view->setMaximumBlockCount(2 * count);
    const QString filler =
        QStringLiteral(" some words to make the entry about a hundred characters long, as chat lines go");
    for (int i = 0; i < count; ++i)
        view->appendEntry(QStringLiteral("entry %1").arg(i) + filler, i % 2 ? own : received);
    settle(*view);

    const QString lastEntry = QStringLiteral("entry %1").arg(count - 1) + filler + QStringLiteral("\r\n");
    const qsizetype lastStart = view->textLength() - lastEntry.size();
    QCOMPARE(view->Text().mid(lastStart), lastEntry);
    QCOMPARE(view->lineStart(view->textLength() - 1), lastStart);
    QCOMPARE(view->colourAt(lastStart), own);
    QCOMPARE(view->colourAt(lastStart - 1), received);
    QScrollBar* scroll = bar(*view);
    QCOMPARE(scroll->value(), scroll->maximum());
    QCOMPARE(view->characterRect(view->textLength() - 3).bottom(), viewHeight(*view) - 1);
    const QRect lastLine = view->characterRect(lastStart);
    QVERIFY(lastLine.top() > 0 && lastLine.bottom() < viewHeight(*view));

    // The top holds the first entry.
    scroll->setValue(0);
    settle(*view);
    QCOMPARE(view->positionAt(QPoint(1, 1)), 0);

    // Half way down: a line start from the middle of the conversation.
    scroll->setValue(scroll->maximum() / 2);
    settle(*view);
    const qsizetype middle = view->lineStart(view->positionAt(QPoint(1, 1)));
    const QString shown = view->Text().mid(middle, 20);
    QVERIFY2(shown.startsWith(QStringLiteral("entry ")), qPrintable(shown));
    // Twenty characters hold "entry ", six digits and a little more. mid(6) drops the word and
    // section takes the digits up to the next space.
    const int number = shown.mid(6).section(u' ', 0, 0).toInt();
    // Half of the scroll range need not hit the middle entry exactly, so any number in the middle
    // third, between 333333 and 666666, will do.
    QVERIFY2(number > count / 3 && number < 2 * count / 3, qPrintable(shown));

    // And back at the bottom the next entry shows on the last line.
    scroll->setValue(scroll->maximum());
    settle(*view);
    view->appendEntry(QStringLiteral("the very last"), received);
    settle(*view);
    QCOMPARE(scroll->value(), scroll->maximum());
    QCOMPARE(view->characterRect(view->textLength() - 3).bottom(), viewHeight(*view) - 1);
}

void TestTranscriptView::boundedKeepsTheNewest_data()
{
    QTest::addColumn<qsizetype>("maximum");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<qsizetype>("fewestKept");
    // "line": the kept text starts a line; "space": it starts after a space; "any": anywhere.
    QTest::addColumn<QString>("startsAt");
    QTest::addColumn<int>("maximumLines"); // 0: the default, far beyond these

    QStringList shortLines;
    for (int i = 0; i < 100; ++i)
        shortLines << QStringLiteral("entry %1 of the day").arg(i);
    QTest::newRow("short lines, trimmed many times")
        << qsizetype(200) << shortLines << qsizetype(100) << QStringLiteral("line") << 0;
    // Lines cost memory of their own: a peer that sends nothing but line breaks is held by the
    // count of lines, however few characters they take.
    QTest::newRow("line breaks alone, held by the count of lines")
        << qsizetype(100000) << (QStringList(30, QStringLiteral("\n\n\r\n\r\r")) << QStringLiteral("last"))
        << qsizetype(25) << QStringLiteral("line") << 40;
    // Three quarters of 40 lines is 30. The last of them is the empty one, which leaves 29
    // entries, and 19 characters is less than the shortest of them takes with its line break.
    QTest::newRow("short lines, held by the count of lines")
        << qsizetype(100000) << shortLines << qsizetype(29 * 19) << QStringLiteral("line") << 40;
    // The sixth entry takes the text from 222 to 374, past 300. Keeping three quarters, 225, puts
    // the cut at 149 or later, and the next line start is 219, where "d" begins. That leaves 155
    // characters, and 159 after the last entry.
    QTest::newRow("mixed lengths") << qsizetype(300)
                                   << QStringList{QStringLiteral("a"), QString(120, u'b'),  QString(),
                                                  QString(90, u'c'),   QStringLiteral("d"), QString(150, u'e'),
                                                  QStringLiteral("ff")}
                                   << qsizetype(150) << QStringLiteral("line") << 0;
    QTest::newRow("a line longer than the maximum")
        << qsizetype(100) << QStringList{QStringLiteral("first"), QString(260, u'x')} << qsizetype(75)
        << QStringLiteral("any") << 0;
    QString words;
    while (words.size() < 20000)
        words += QStringLiteral("lorem ipsum dolor sit amet ");
    // About 9000 characters are to be kept, but the long line is cut at the start of a piece, and
    // the next one can be up to 4096 further on. Pieces of this line start after a space, hence
    // "space".
    QTest::newRow("a long line of words: cut after a space")
        << qsizetype(12000) << QStringList{QStringLiteral("first"), words} << qsizetype(9000 - 4096)
        << QStringLiteral("space") << 0;
    QString faces;
    for (int i = 0; i < 200; ++i)
        faces += QString::fromUtf16(u"\U0001F600");
    // The faces start at 3, after "a" and its break, so high halves are at odd positions. The text
    // is 405 long, and keeping 76 starts it at 329, on a high half; a start at 328 would split a
    // pair.
    QTest::newRow("surrogate pairs are not split")
        << qsizetype(102) << QStringList{QStringLiteral("a"), faces} << qsizetype(76) << QStringLiteral("any") << 0;
}

void TestTranscriptView::boundedKeepsTheNewest()
{
    QFETCH(qsizetype, maximum);
    QFETCH(QStringList, entries);
    QFETCH(qsizetype, fewestKept);
    QFETCH(QString, startsAt);
    QFETCH(int, maximumLines);

    // The same entries in a view that keeps everything tell what each kept character must be.
    TranscriptView whole;
    auto view = shownView();
    view->setMaximumLength(maximum);
    QCOMPARE(view->maximumLength(), maximum);
    if (maximumLines > 0) {
        view->setMaximumBlockCount(maximumLines);
        QCOMPARE(view->maximumBlockCount(), maximumLines);
    }
    for (int i = 0; i < entries.size(); ++i) {
        for (TranscriptView* v : {&whole, view.get()})
            v->appendEntry(entries.at(i), i % 2 ? own : received);
    }
    settle(*view);

    const QString all = whole.Text();
    const QString kept = view->Text();
    QVERIFY(all.endsWith(kept));
    QVERIFY2(kept.size() <= maximum && kept.size() >= fewestKept, qPrintable(QString::number(kept.size())));
    if (maximumLines > 0) {
        const int lines = linesOf(kept);
        QVERIFY2(lines <= maximumLines && lines >= maximumLines * 3 / 4, qPrintable(QString::number(lines)));
    }
    QCOMPARE(view->textLength(), kept.size());
    QCOMPARE(view->SelStart(), view->textLength());
    // The number of characters dropped, and from here on the shift between the views: position i
    // in the kept text is offset + i in the whole one.
    const qsizetype offset = all.size() - kept.size();
    QVERIFY(offset > 0);
    QVERIFY(!kept.front().isLowSurrogate());
    // The characters on either side of the cut must not be a CR and its LF, or the kept text would
    // start with half of a break that ended a dropped line.
    QVERIFY(!(all.at(offset - 1) == u'\r' && kept.front() == u'\n'));
    if (startsAt == QLatin1StringView("line"))
        QVERIFY(isLineBreak(all.at(offset - 1)));
    else if (startsAt == QLatin1StringView("space"))
        QCOMPARE(all.at(offset - 1), u' ');

    // Colours and their runs are those of the same characters, the first run cut at the new start.
    for (qsizetype i = 0; i < kept.size(); ++i) {
        QCOMPARE(view->colourAt(i), whole.colourAt(offset + i));
        const auto [from, to] = whole.colourRunAt(offset + i);
        // A run that began before the cut now begins at 0, hence the max; its end has merely moved
        // down by offset.
        QCOMPARE(view->colourRunAt(i), std::make_pair(std::max<qsizetype>(0, from - offset), to - offset));
    }
    QCOMPARE(view->lineStart(0), 0);
    QCOMPARE(view->lineStart(kept.size() - 1), std::max<qsizetype>(0, whole.lineStart(all.size() - 1) - offset));

    // Laid out as before: the end at the bottom edge (when there is more than a view of it), the
    // start at the top.
    QCOMPARE(bar(*view)->value(), bar(*view)->maximum());
    if (bar(*view)->maximum() > 0)
        QCOMPARE(view->characterRect(kept.size() - 3).bottom(), viewHeight(*view) - 1);
    bar(*view)->setValue(0);
    settle(*view);
    QCOMPARE(view->positionAt(QPoint(1, 1)), 0);
    QCOMPARE(view->characterRect(0).top(), 0);

    // And it goes on: the next entry is kept whole, in its colour.
    view->appendEntry(QStringLiteral("next"), own);
    QVERIFY(view->Text().endsWith(QStringLiteral("\r\nnext\r\n")) || view->Text() == QStringLiteral("next\r\n"));
    QCOMPARE(view->colourAt(view->textLength() - 3), own);
    QVERIFY(view->textLength() <= maximum);
    if (maximumLines > 0)
        QVERIFY(linesOf(view->Text()) <= maximumLines);
}

void TestTranscriptView::selectionAcrossTheTrim_data()
{
    // Positions in the text before the trim; negative ones count from its end.
    QTest::addColumn<qsizetype>("anchor");
    QTest::addColumn<qsizetype>("position");
    QTest::newRow("across the trim point") << qsizetype(3) << qsizetype(-4);
    QTest::newRow("across, backwards") << qsizetype(-2) << qsizetype(1);
    QTest::newRow("wholly dropped") << qsizetype(1) << qsizetype(6);
    QTest::newRow("wholly kept") << qsizetype(-12) << qsizetype(-3);
}

void TestTranscriptView::selectionAcrossTheTrim()
{
    QFETCH(qsizetype, anchor);
    QFETCH(qsizetype, position);
    TranscriptView view;
    view.setMaximumLength(100);
    for (int i = 0; i < 7; ++i)
        view.appendEntry(QStringLiteral("line %1 here").arg(i), own); // 13 characters each
    const QString before = view.Text();
    QCOMPARE(before.size(), 7 * 13);
    const auto at = [&before](qsizetype p) { return p < 0 ? before.size() + p : p; };
    view.setSelection(at(anchor), at(position));
    const QString selected = view.selectedText();
    QSignalSpy changes(&view, &TranscriptView::selectionChanged);

    view.appendEntry(QStringLiteral("newest entry"), received);
    // 91 + 14 = 105 is past 100. Three quarters of 100 is 75, which puts the cut at 30 or later;
    // lines start every 13 characters, so it falls at 39 and three lines go.
    const qsizetype cut = before.size() + 14 - view.textLength();
    QCOMPARE(cut, 3 * 13);
    QCOMPARE(before.mid(cut) + QStringLiteral("newest entry\r\n"), view.Text());

    const qsizetype from = std::min(at(anchor), at(position));
    const qsizetype to = std::max(at(anchor), at(position));
    QCOMPARE(view.selectionStart(), std::max<qsizetype>(0, from - cut));
    QCOMPARE(view.selectionEnd(), std::max<qsizetype>(0, to - cut));
    // Of the selection, the part after the cut is left. With 3 to 87 that is 87 - 39 = 48
    // characters from its right end; with 1 to 6 the difference is negative, and the max makes it
    // an empty string.
    QCOMPARE(view.selectedText(), selected.right(std::max<qsizetype>(0, to - std::max(from, cut))));
    // One signal also when the selection is wholly kept: its text is the same, but its positions
    // have moved down by 39.
    QCOMPARE(changes.count(), 1);
}

void TestTranscriptView::scrolledUpReaderAcrossTheTrim()
{
    auto view = shownView();
    view->setMaximumLength(4000);
    const auto entry = [](int i) {
        // Four digits with leading zeros keep the entries equally long, 31 characters with the
        // line break.
        return QStringLiteral("entry %1 with words to read").arg(i, 4, 10, QLatin1Char('0'));
    };
    int next = 0;
    for (; view->textLength() < 3800; ++next)
        view->appendEntry(entry(next), next % 2 ? own : received);
    settle(*view);

    // Scrolled to near the end of what will be kept: the same line stays at the top.
    QScrollBar* scroll = bar(*view);
    // Far enough down that the line at the top is one the trim keeps, and above the bottom so that
    // the view does not follow the end.
    scroll->setValue(scroll->maximum() * 3 / 4);
    settle(*view);
    QVERIFY(!view->isFollowingEnd());
    const QPoint topLeft(5, 2);
    const auto lineAtTop = [&] {
        const qsizetype start = view->lineStart(view->positionAt(topLeft));
        return view->Text().mid(start, view->lineEnd(start) - start);
    };
    const QString shownBefore = lineAtTop();
    const int yBefore = view->characterRect(view->positionAt(topLeft)).top();
    const qsizetype lengthBefore = view->textLength();
    for (int i = 0; i < 10; ++i)
        view->appendEntry(entry(next++), received);
    QVERIFY(view->textLength() < lengthBefore); // trimmed
    // Checked before and after settle, because the lines above have gone while the layout may
    // still be pending, and the reader must not see a jump in between.
    QCOMPARE(lineAtTop(), shownBefore);
    settle(*view);
    QCOMPARE(lineAtTop(), shownBefore);
    QCOMPARE(view->characterRect(view->positionAt(topLeft)).top(), yBefore);
    QVERIFY(!view->isFollowingEnd());
    // Scroll values count pixels from the top of the text, so the start of the text lies that many
    // pixels above the view. The value has to have gone down by the height of the dropped lines
    // for this to hold.
    QCOMPARE(scroll->value(), int(view->characterRect(0).top() * -1));

    // Scrolled to the top, whose lines go: the view shows the oldest line kept.
    scroll->setValue(0);
    settle(*view);
    while (view->textLength() > 3100)
        view->appendEntry(entry(next++), own);
    while (view->textLength() <= 3100)
        view->appendEntry(entry(next++), own);
    settle(*view);
    QCOMPARE(view->positionAt(QPoint(1, 1)), 0);
    QCOMPARE(scroll->value(), 0);
}

void TestTranscriptView::accessibleRemoveEventsOnTrim()
{
    AccessibilityRecorder recorder;
    TranscriptView view;
    // A dropped line is told as it was drawn: its control character as the symbol.
    view.appendEntry(QStringLiteral("o\u0001e"), own);
    view.appendEntry(QStringLiteral("two"), own);
    // 10 characters against a maximum of 8 lose the first line, and later 5 + 4 = 9 lose the
    // second. That makes two removals, both at position 0, since each is told against the text as
    // it stands then.
    view.setMaximumLength(8);
    view.appendEntry(QStringLiteral("33"), own);

    const auto removed = recorder.eventsOf(&view, QAccessible::TextRemoved);
    QCOMPARE(removed.size(), size_t(2));
    QCOMPARE(removed[0].position, 0);
    QCOMPARE(removed[0].removed, QStringLiteral("o\u2401e\r\n"));
    QCOMPARE(removed[1].position, 0);
    QCOMPARE(removed[1].removed, QStringLiteral("two\r\n"));
}

void TestTranscriptView::burstIsPaintedOncePerFrame()
{
    auto view = shownView();
    settle(*view);
    PaintCounter paints(view->viewport());
    const int frame = frameMs(*view);

    // Entries that keep coming, each read on its own turn of the event loop: a paint a frame.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 300; ++i) {
        view->appendEntry(QStringLiteral("flood line %1").arg(i), received);
        QCoreApplication::processEvents();
    }
    const qint64 elapsed = clock.elapsed();
    // 300 turns that took 160 ms at 16 ms a frame would allow 160 / 16 + 2 = 12 paints. The 2
    // leaves room for the frames cut by the start and the end of the span.
    QVERIFY2(paints.count <= elapsed / frame + 2,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(paints.count).arg(elapsed)));
    settle(*view);
    QCOMPARE(view->characterRect(view->textLength() - 3).bottom(), viewHeight(*view) - 1);

    // After a quiet spell, one entry is laid out at the first turn of the loop.
    clock.restart();
    // More than two frames pass without an entry, so that the wait for a next frame has run out
    // and the coming entry is laid out without one.
    QVERIFY(QTest::qWaitFor([&clock, frame] { return clock.elapsed() > 2 * frame; }));
    view->appendEntry(QStringLiteral("a single line"), own);
    QVERIFY(view->isLayoutPending());
    QCoreApplication::processEvents();
    QVERIFY(!view->isLayoutPending());
}

QTEST_MAIN(TestTranscriptView)
#include "tst_transcriptview.moc"
