#include "AccessibilityRecorder.h"
#include "Colour.h"
#include "TranscriptAccessible.h"
#include "TranscriptView.h"

#include <QAccessible>
#include <QtTest>

namespace {

const QColor own = QColor::fromRgb(TranscriptColours::own);
const QColor received = QColor::fromRgb(TranscriptColours::received);

// What a screen reader reads of the text between two offsets.
struct Unit {
    QString text;
    int start;
    int end;
    bool operator==(const Unit& other) const { return text == other.text && start == other.start && end == other.end; }
};

char* toString(const Unit& unit)
{
    return QTest::toString(QStringLiteral("\"%1\" [%2, %3)").arg(unit.text).arg(unit.start).arg(unit.end));
}

} // namespace

// The transcript as the accessibility bus hands it to a screen reader: offsets in characters
// (code points), and lines that are one line each on screen.
class TestTranscriptAccessible : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QAccessible::installFactory(transcriptAccessibleFactory); }
    void offsetsCountCharactersOutsideTheBasicPlane();
    void offsetsFollowAClear();
    void linesAreOneRowEach();
};

void TestTranscriptAccessible::offsetsCountCharactersOutsideTheBasicPlane()
{
    AccessibilityRecorder recorder;
    TranscriptView view;
    view.resize(457, 305);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // In characters: a 0, the emoji 1, b 2, line break 3-4; c 5, d 6, break 7-8; the clef 9, break
    // 10-11; a lone half of a pair 12, z 13, break 14-15. In UTF-16 units each of the two astral
    // characters takes two.
    view.appendEntry(QStringLiteral("a\U0001F600b"), own);
    view.appendEntry(QStringLiteral("cd"), received);
    view.appendEntry(QStringLiteral("\U0001D11E"), own);
    view.appendEntry(QString(QChar(0xD800)) + QStringLiteral("z"), received);
    QCOMPARE(view.textLength(), qsizetype(18));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&view)->textInterface();
    QVERIFY(text);

    QCOMPARE(text->characterCount(), 16);
    view.setSelection(18, 18);
    QCOMPARE(text->cursorPosition(), 16);
    QCOMPARE(text->text(1, 2), QStringLiteral("\U0001F600"));
    QCOMPARE(text->text(2, 3), QStringLiteral("b"));
    QCOMPARE(text->text(5, 7), QStringLiteral("cd"));
    QCOMPARE(text->text(9, 10), QStringLiteral("\U0001D11E"));
    QCOMPARE(text->text(13, 14), QStringLiteral("z"));
    QCOMPARE(text->text(0, 16), view.displayedText(0, view.textLength()));

    const auto at = [text](int offset, QAccessible::TextBoundaryType boundary) {
        Unit unit;
        unit.text = text->textAtOffset(offset, boundary, &unit.start, &unit.end);
        return unit;
    };
    const auto after = [text](int offset, QAccessible::TextBoundaryType boundary) {
        Unit unit;
        unit.text = text->textAfterOffset(offset, boundary, &unit.start, &unit.end);
        return unit;
    };
    const auto before = [text](int offset, QAccessible::TextBoundaryType boundary) {
        Unit unit;
        unit.text = text->textBeforeOffset(offset, boundary, &unit.start, &unit.end);
        return unit;
    };
    QCOMPARE(at(1, QAccessible::CharBoundary), (Unit{QStringLiteral("\U0001F600"), 1, 2}));
    QCOMPARE(after(1, QAccessible::CharBoundary), (Unit{QStringLiteral("b"), 2, 3}));
    QCOMPARE(before(2, QAccessible::CharBoundary), (Unit{QStringLiteral("\U0001F600"), 1, 2}));
    QCOMPARE(at(0, QAccessible::LineBoundary), (Unit{QStringLiteral("a\U0001F600b"), 0, 3}));
    QCOMPARE(at(6, QAccessible::LineBoundary), (Unit{QStringLiteral("cd"), 5, 7}));
    QCOMPARE(after(0, QAccessible::LineBoundary), (Unit{QStringLiteral("cd"), 5, 7}));
    QCOMPARE(before(5, QAccessible::LineBoundary), (Unit{QStringLiteral("a\U0001F600b"), 0, 3}));
    QCOMPARE(at(9, QAccessible::LineBoundary), (Unit{QStringLiteral("\U0001D11E"), 9, 10}));
    QCOMPARE(at(6, QAccessible::WordBoundary), (Unit{QStringLiteral("cd"), 5, 7}));

    // Colour runs: the first entry with its break, the green one, and so on.
    const struct {
        int offset;
        const char* colour;
        int start, end;
    } runs[] = {
        {2, "color:rgb(255,255,192);", 0, 5},
        {5, "color:rgb(0,255,0);", 5, 9},
        {9, "color:rgb(255,255,192);", 9, 12},
        {13, "color:rgb(0,255,0);", 12, 16},
    };
    for (const auto& run : runs) {
        int start = -2, end = -2;
        const QString attributes = text->attributes(run.offset, &start, &end);
        QVERIFY2(attributes.contains(QLatin1StringView(run.colour)), qPrintable(attributes));
        QCOMPARE(start, run.start);
        QCOMPARE(end, run.end);
    }

    // Selection and geometry, both ways.
    text->setSelection(0, 2, 3);
    QCOMPARE(view.selectedText(), QStringLiteral("b"));
    int start = -2, end = -2;
    text->selection(0, &start, &end);
    QCOMPARE(std::make_pair(start, end), std::make_pair(2, 3));
    const QRect b = text->characterRect(2);
    QVERIFY(b.isValid());
    QCOMPARE(text->offsetAtPoint(b.center()), 2);
    QCOMPARE(text->offsetAtPoint(text->characterRect(6).center()), 6);

    // The events that tell of new text and a new selection count the same way.
    const auto inserted = recorder.eventsOf(&view, QAccessible::TextInserted);
    QCOMPARE(inserted.size(), size_t(4));
    QCOMPARE(inserted[1].position, 5);
    QCOMPARE(inserted[2].position, 9);
    QCOMPARE(inserted[3].position, 12);
    const auto selected = recorder.eventsOf(&view, QAccessible::TextSelectionChanged);
    QVERIFY(!selected.empty());
}

// A clear (or a trim from the top) starts the count afresh, even when the text grows past where it
// was before the next question comes.
void TestTranscriptAccessible::offsetsFollowAClear()
{
    TranscriptView view;
    view.appendEntry(QStringLiteral("\U0001F600\U0001F600"), own);
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&view)->textInterface();
    QCOMPARE(text->characterCount(), 4);
    view.setText(QString());
    QCOMPARE(text->characterCount(), 0);
    view.appendEntry(QStringLiteral("plain text, longer than before"), received);
    QCOMPARE(text->characterCount(), int(view.textLength()));
    QCOMPARE(text->text(0, 5), QStringLiteral("plain"));
    view.appendEntry(QStringLiteral("\U0001F600"), own);
    QCOMPARE(text->characterCount(), int(view.textLength()) - 1);
}

// Read line by line as a screen reader's review does (each line from the end of the one before),
// every entry is one line, and the extents of each, taken as the desktop bridge takes them (the
// character at the end offset included), are one row.
void TestTranscriptAccessible::linesAreOneRowEach()
{
    TranscriptView view;
    view.resize(457, 305);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QStringList entries{QStringLiteral("first line"), QStringLiteral("second \U0001F600"), QStringLiteral("x")};
    for (const QString& entry : entries)
        view.appendEntry(entry, own);
    view.appendEntry(QStringLiteral("theirs"), received);
    QTRY_VERIFY(!view.isLayoutPending());
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&view)->textInterface();

    QStringList lines;
    int offset = 0;
    while (offset < text->characterCount()) {
        int start = -1, end = -1;
        const QString line = text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
        if (!line.isEmpty() && (lines.isEmpty() || lines.last() != line)) {
            lines.append(line);
            QRect extents = text->characterRect(start);
            for (int i = start + 1; i <= end; ++i)
                extents |= text->characterRect(i);
            const QRect first = text->characterRect(start);
            QVERIFY2(extents.top() == first.top() && extents.height() == first.height(), qPrintable(line));
        }
        offset = std::max(end, offset + 1);
    }
    QCOMPARE(lines, entries + QStringList{QStringLiteral("theirs")});
}

QTEST_MAIN(TestTranscriptAccessible)
#include "tst_transcriptaccessible.moc"
