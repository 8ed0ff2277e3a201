// The transcript's text store on its own: where blocks and lines fall, what a trim keeps and
// reports, and a long random run held against a plain record of everything appended.

#include "TranscriptBuffer.h"
#include "TranscriptBufferModel.h"

#include <QRandomGenerator>
#include <QTest>

#include <iterator>

using Starts = QList<qsizetype>;

namespace {

constexpr QRgb yellow = 0xffc0ffff;
constexpr QRgb green = 0xff00ff00;

// Gathers the start of each block in order, so that one QCOMPARE can hold the whole layout against
// a list. A buffer without text still has one block, so its list is {0} and not empty.
Starts blockStarts(const TranscriptBuffer& buffer)
{
    Starts starts;
    for (int b = 0; b < buffer.blockCount(); ++b)
        starts.append(buffer.blockStart(b));
    return starts;
}

} // namespace

class TestTranscriptBuffer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void blocks_data();
    void blocks();
    void trim_data();
    void trim();
    void randomRunAgreesWithTheRecord_data();
    void randomRunAgreesWithTheRecord();
};

void TestTranscriptBuffer::blocks_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<Starts>("starts");

    QTest::newRow("CR LF is one break") << QStringList{QStringLiteral("a\r\nb")} << Starts{0, 3};
    // The LF arrives in a later append than its CR and must still join the CR's block: "b" starts
    // at 3, and no block starts at 2.
    QTest::newRow("CR and LF in two appends")
        << QStringList{QStringLiteral("a\r"), QStringLiteral("\nb")} << Starts{0, 3};
    QTest::newRow("LF CR is two") << QStringList{QStringLiteral("a\n\rb")} << Starts{0, 2, 3};
    QTest::newRow("CR LF then LF") << QStringList{QStringLiteral("a\r\n"), QStringLiteral("\n")} << Starts{0, 3, 4};
    QTest::newRow("break at the end leaves an empty tail") << QStringList{QStringLiteral("ab\n")} << Starts{0, 3};
    // An empty append between the CR and the LF must not make the buffer forget that a CR came
    // last; otherwise the LF would be a break of its own and the starts would be 0, 2 and 3.
    QTest::newRow("empty appends change nothing")
        << QStringList{QString(), QStringLiteral("a\r"), QString(), QStringLiteral("\n")} << Starts{0, 3};
    QTest::newRow("a line of 4096 is one block") << QStringList{QString(4096, u'x')} << Starts{0};
    QTest::newRow("a line of 4097 is two") << QStringList{QString(4097, u'x')} << Starts{0, 4096};
    // The list constructor repeats the string, so this is 4097 appends of one character. The cut
    // has to fall at 4096, as it does when the line comes in one append.
    QTest::newRow("the same line in single characters") << QStringList(4097, QStringLiteral("x")) << Starts{0, 4096};
    // The spaces stand at 2500 and at 2500 + 1 + 999 = 3500, both past 2048, half of 4096. The
    // later one wins and stays with the first piece, so the second starts at 3501.
    QTest::newRow("cut after the last space in the second half")
        << QStringList{QString(2500, u'x') + u' ' + QString(999, u'y') + u' ' + QString(1500, u'z')} << Starts{0, 3501};
    QTest::newRow("a space in the first half is not used")
        << QStringList{QString(1000, u'x') + u' ' + QString(4000, u'y')} << Starts{0, 4096};
    // The character at 4095 is the high half of a pair: the piece ends before it.
    QTest::newRow("a surrogate pair is not split")
        << QStringList{QString(4095, u'x') + QString::fromUtf16(u"\U0001F600") + QStringLiteral("tail")}
        << Starts{0, 4095};
    // 8200 is two full pieces and 8 characters more. The CR LF joins the short third piece, which
    // began at 8192, so "next" starts at 8192 + 8 + 2 = 8202.
    QTest::newRow("long line, then its break, then the next line")
        << QStringList{QString(8200, u'x'), QStringLiteral("\r\nnext")} << Starts{0, 4096, 8192, 8202};
}

void TestTranscriptBuffer::blocks()
{
    QFETCH(QStringList, pieces);
    QFETCH(Starts, starts);
    TranscriptBufferModel model;
    for (qsizetype i = 0; i < pieces.size(); ++i)
        model.append(pieces.at(i), i % 2 ? green : yellow);
    QCOMPARE(blockStarts(model.buffer), starts);
    const QString wrong = model.check();
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const QString different = model.checkAgainstOneAppend();
    QVERIFY2(different.isEmpty(), qPrintable(different));
}

void TestTranscriptBuffer::trim_data()
{
    QTest::addColumn<qsizetype>("maximumLength");
    QTest::addColumn<int>("maximumBlocks"); // 0: the default
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<int>("droppedBlocks");
    // Tells a first line cut inside from one dropped whole: droppedBlocks counts the blocks that
    // went completely, and partial is set when the first block kept has lost its own start.
    QTest::addColumn<bool>("partial");

    // Past the maximum, down to three quarters of it, at the first line that starts there.
    QTest::newRow("whole lines") << qsizetype(10) << 0
                                 << QStringList{QStringLiteral("aaaa\r\n"), QStringLiteral("bbbb\r\n")}
                                 << QStringLiteral("bbbb\r\n") << 1 << false;
    QTest::newRow("within the maximum, nothing")
        << qsizetype(12) << 0 << QStringList{QStringLiteral("aaaa\r\n"), QStringLiteral("bbbb\r\n")}
        << QStringLiteral("aaaa\r\nbbbb\r\n") << 0 << false;
    QTest::newRow("one line longer than kept loses its start")
        << qsizetype(8) << 0 << QStringList{QStringLiteral("abcdefghijkl")} << QStringLiteral("ghijkl") << 0 << true;
    // The pair takes places 1 and 2 of the five code units. A cut at 2 would leave its low half at
    // the front, so it moves on to 3 and "bc" is kept.
    QTest::newRow("the cut does not split a surrogate pair")
        << qsizetype(3) << 0 << QStringList{QStringLiteral("a") + QString::fromUtf16(u"\U0001F600") + QStringLiteral("bc")}
        << QStringLiteral("bc") << 0 << true;
    // The cut would fall between CR and LF: it moves past the LF, which here leaves nothing.
    QTest::newRow("the cut does not split a CR LF")
        << qsizetype(1) << 0 << QStringList{QStringLiteral("abc\r\n")} << QString() << 1 << false;
    // Five blocks, since the last LF leaves an empty one. Three quarters of 4 is 3: "3", "4" and
    // the empty tail stay, and two blocks go.
    QTest::newRow("by the count of blocks") << qsizetype(1000) << 4 << QStringList{QStringLiteral("1\n2\n3\n4\n")}
                                            << QStringLiteral("3\n4\n") << 2 << false;
    // A line of pieces: the trim keeps whole pieces where it can.
    QTest::newRow("at a piece of a long line")
        << qsizetype(6000) << 0 << QStringList{QString(9000, u'x')} << QString(9000 - 8192, u'x') << 2 << false;
}

void TestTranscriptBuffer::trim()
{
    QFETCH(qsizetype, maximumLength);
    QFETCH(int, maximumBlocks);
    QFETCH(QStringList, pieces);
    QFETCH(QString, kept);
    QFETCH(int, droppedBlocks);
    QFETCH(bool, partial);

    TranscriptBufferModel model;
    model.buffer.setMaximumLength(maximumLength);
    if (maximumBlocks > 0)
        model.buffer.setMaximumBlockCount(maximumBlocks);
    // Passing false leaves the text untrimmed, so the size taken next is that of everything
    // appended, and the trim below is the one whose report is compared.
    for (qsizetype i = 0; i < pieces.size(); ++i)
        model.append(pieces.at(i), i % 2 ? green : yellow, false);
    const qsizetype before = model.buffer.size();
    const TranscriptBuffer::Dropped dropped = model.trim();

    QCOMPARE(model.buffer.text(), kept);
    QCOMPARE(dropped.characters, before - kept.size());
    QCOMPARE(dropped.blocks, droppedBlocks);
    QCOMPARE(dropped.partial, partial);
    const QString wrong = model.check();
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    // And it goes on from the new start.
    model.append(QStringLiteral("\r\nnext"), green);
    const QString after = model.check();
    QVERIFY2(after.isEmpty(), qPrintable(after));
}

void TestTranscriptBuffer::randomRunAgreesWithTheRecord_data()
{
    QTest::addColumn<qsizetype>("maximumLength"); // 0: the default
    QTest::addColumn<int>("maximumBlocks");       // 0: the default
    QTest::addColumn<int>("appends");

    QTest::newRow("never trimmed") << qsizetype(0) << 0 << 300;
    QTest::newRow("trimmed by length") << qsizetype(700) << 0 << 2000;
    QTest::newRow("trimmed by blocks") << qsizetype(0) << 9 << 2000;
    QTest::newRow("long lines trimmed by length") << qsizetype(9000) << 0 << 600;
    QTest::newRow("both, and small") << qsizetype(5) << 2 << 2000;
}

void TestTranscriptBuffer::randomRunAgreesWithTheRecord()
{
    QFETCH(qsizetype, maximumLength);
    QFETCH(int, maximumBlocks);
    QFETCH(int, appends);

    // Pieces that meet the rules' edges: both kinds of line break, spaces, halves of surrogate
    // pairs, control characters, and now and then a run long enough to be cut into pieces.
    const QString units[] = {
        QStringLiteral("a"),    QStringLiteral(" "),    QStringLiteral("\r"),
        QStringLiteral("\n"),   QStringLiteral("\r\n"), QStringLiteral("\t"),
        QString(QChar(0x1B)),   QString(QChar(0x85)),   QString::fromUtf16(u"\U0001F600"),
        QString(QChar(0xD83D)), QString(QChar(0xDE00)), QStringLiteral("word "),
    };
    // A fixed seed makes the same pieces come up on each run, so the append number in a failure
    // message can be reached again.
    QRandomGenerator random(20261225);
    TranscriptBufferModel model;
    if (maximumLength > 0)
        model.setMaximumLength(maximumLength);
    if (maximumBlocks > 0)
        model.setMaximumBlockCount(maximumBlocks);
    for (int i = 0; i < appends; ++i) {
        QString piece;
        // One append in eight is aimed at 1 to 5999 characters, the others at 0 to 11, as the
        // upper bound is excluded; 0 gives an empty append. Three picks in four repeat one unit,
        // which yields long runs of a single kind, and the last pick can pass the length, since
        // "word " adds five characters at once.
        const int length = random.bounded(8) == 0 ? random.bounded(1, 6000) : random.bounded(0, 12);
        const QString& unit = units[random.bounded(int(std::size(units)))];
        while (piece.size() < length)
            piece += random.bounded(4) == 0 ? units[random.bounded(int(std::size(units)))] : unit;
        model.append(piece, random.bounded(3) == 0 ? green : yellow);
        const QString wrong = model.check();
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("after append %1: %2").arg(i).arg(wrong)));
    }
    // Without a limit of its own the row must stay below the defaults, so the full text is there
    // to compare; the other rows must have trimmed at least once, or they would have tested
    // nothing about it.
    if (maximumLength == 0 && maximumBlocks == 0) {
        QVERIFY(!model.trimmed());
        const QString different = model.checkAgainstOneAppend();
        QVERIFY2(different.isEmpty(), qPrintable(different));
    } else {
        QVERIFY(model.trimmed());
    }

    // A clear starts again from nothing.
    model.clear();
    QCOMPARE(blockStarts(model.buffer), Starts{0});
    QVERIFY(model.buffer.runs().empty());
    model.append(QStringLiteral("again"), green);
    const QString wrong = model.check();
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

QTEST_APPLESS_MAIN(TestTranscriptBuffer)
#include "tst_transcriptbuffer.moc"
