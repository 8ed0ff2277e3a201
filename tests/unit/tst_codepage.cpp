/*
 * Checks the conversion between single bytes and text in CodePage, whose table matches
 * Windows-1252. Decoding must lose nothing: the 256 byte values give 256 different characters, and
 * each goes back to its own byte. Encoding can lose, so the other rows fix what becomes of
 * characters without a byte: one "?" per character, with holds() saying beforehand whether that
 * would happen. The tests are independent of each other and share only the helper that lists the
 * bytes.
 */
#include "CodePage.h"

#include <QByteArray>
#include <QString>
#include <QtTest>

namespace {

// Puts byte b at index b, so a position in the decoded text is also the value of the byte it came
// from.
QByteArray everyByte()
{
    QByteArray bytes;
    // The counter is an int because a char cannot reach 256, and the loop would not end.
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    return bytes;
}

} // namespace

class TestCodePage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyByteSurvivesARoundTrip();
    void bytesDecodeToTheirCharacters_data();
    void bytesDecodeToTheirCharacters();
    void charactersOutsideTheCodePage_data();
    void charactersOutsideTheCodePage();
};

void TestCodePage::everyByteSurvivesARoundTrip()
{
    const QByteArray bytes = everyByte();
    const QString text = CodePage::toText(bytes);
    // One UTF-16 unit per byte, NUL included. The loop below also relies on it, as it indexes the
    // text up to 255.
    QCOMPARE(text.size(), 256);
    QCOMPARE(CodePage::fromText(text), bytes);

    // No two bytes share a character, or one of them could not come back.
    for (int b = 0; b < 256; ++b)
        QCOMPARE(text.count(text.at(b)), 1);
}

void TestCodePage::bytesDecodeToTheirCharacters_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("codePoint");

    QTest::newRow("NUL stays a character") << 0x00 << 0x0000;
    QTest::newRow("ASCII letter") << 0x41 << 0x0041;
    QTest::newRow("DEL") << 0x7F << 0x007F;
    QTest::newRow("euro sign") << 0x80 << 0x20AC;
    QTest::newRow("low single quote") << 0x82 << 0x201A;
    QTest::newRow("ellipsis") << 0x85 << 0x2026;
    QTest::newRow("S caron") << 0x8A << 0x0160;
    QTest::newRow("left double quote") << 0x93 << 0x201C;
    QTest::newRow("em dash") << 0x97 << 0x2014;
    QTest::newRow("trade mark") << 0x99 << 0x2122;
    QTest::newRow("Y diaeresis") << 0x9F << 0x0178;
    QTest::newRow("undefined 0x81") << 0x81 << 0x0081;
    QTest::newRow("undefined 0x8D") << 0x8D << 0x008D;
    QTest::newRow("undefined 0x8F") << 0x8F << 0x008F;
    QTest::newRow("undefined 0x90") << 0x90 << 0x0090;
    QTest::newRow("undefined 0x9D") << 0x9D << 0x009D;
    QTest::newRow("no-break space") << 0xA0 << 0x00A0;
    QTest::newRow("u umlaut") << 0xFC << 0x00FC;
    QTest::newRow("y diaeresis") << 0xFF << 0x00FF;
}

void TestCodePage::bytesDecodeToTheirCharacters()
{
    QFETCH(int, byte);
    QFETCH(int, codePoint);

    // The count and fill form keeps a NUL byte, where a plain C string would end at it.
    const QString text = CodePage::toText(QByteArray(1, char(byte)));
    QCOMPARE(text.size(), 1);
    QCOMPARE(int(text.at(0).unicode()), codePoint);
    QCOMPARE(CodePage::fromText(text), QByteArray(1, char(byte)));
    QVERIFY(CodePage::holds(text));
}

// holds() is what sends a text in this code page or as UTF-8 (see WireText); where it says no,
// fromText() would put a "?" in place of what does not fit.
void TestCodePage::charactersOutsideTheCodePage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    const QString high(QChar(u'\xD83D'));
    const QString low(QChar(u'\xDE00'));

    QTest::newRow("empty") << QString() << QByteArray();
    // The byte literals are split because a hex escape takes every hex digit that follows: "\xDFe"
    // would be read as one number, not as DF and the letter e.
    QTest::newRow("Western text") << QStringLiteral(u"Gr\u00FC\u00DFe \u20AC5")
                                  << QByteArray("Gr\xFC\xDF" "e \x80" "5");
    // Byte 80 is taken by the euro sign, so passing U+0080 through as 80 would bring it back as
    // another character.
    QTest::newRow("C1 control whose byte is the euro") << QStringLiteral(u"\u0080") << QByteArray("?");
    QTest::newRow("C1 control whose byte is S caron") << QStringLiteral(u"a\u008Ab") << QByteArray("a?b");
    QTest::newRow("just above Latin-1") << QStringLiteral(u"\u0100") << QByteArray("?");
    QTest::newRow("Cyrillic") << QStringLiteral(u"\u0416x") << QByteArray("?x");
    QTest::newRow("CJK") << QStringLiteral(u"\u4E2D\u6587") << QByteArray("??");
    QTest::newRow("replacement character") << QStringLiteral(u"\uFFFD") << QByteArray("?");
    QTest::newRow("surrogate pair is one character") << QStringLiteral(u"a\U0001F600b") << QByteArray("a?b");
    QTest::newRow("two pairs in a row") << QStringLiteral(u"\U0001F600\U0001F600") << QByteArray("??");
    QTest::newRow("lone high surrogate before a letter") << high + u'x' << QByteArray("?x");
    QTest::newRow("lone high surrogate at the end") << u'x' + high << QByteArray("x?");
    QTest::newRow("lone low surrogate") << low << QByteArray("?");
    // The first high half has no partner and gives one "?"; the second joins the low half and
    // gives the other.
    QTest::newRow("two high surrogates then a low one") << high + high + low << QByteArray("??");
}

void TestCodePage::charactersOutsideTheCodePage()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    QCOMPARE(CodePage::fromText(text), bytes);
    // Only the texts without a "?" of fromText's making are held whole.
    QCOMPARE(CodePage::holds(text), !bytes.contains('?'));
}

QTEST_GUILESS_MAIN(TestCodePage)
#include "tst_codepage.moc"
