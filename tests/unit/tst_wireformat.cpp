/*
 * Tests a text protocol in which the first character of a message decides its kind, in both
 * directions: building outgoing messages and sorting received ones. Table-driven tests take their
 * rows from the matching _data method, while two further tests sweep the 256 byte values, once as
 * the first byte and once all in one message. Classified results mostly pass through one helper
 * that compares the kind, argument, cue and display text together. Expected cue markers come from
 * a table kept here, so a wrong marker in the program's own table cannot also change the
 * expectation.
 */
#include "CodePage.h"
#include "Cues.h"
#include "WireFormat.h"

#include <QByteArray>
#include <QString>
#include <QtTest>

// Qt Test keeps column values in a QVariant, so both enums must be known to the meta-type system
// before they can be used in addColumn and QFETCH.
Q_DECLARE_METATYPE(MessageKind)
Q_DECLARE_METATYPE(SoundCue)

namespace {

// Stands for "no cue" in the int columns and parameters, which works only while no SoundCue
// converts to -1.
constexpr int noCue = -1;

// The markers as the protocol defines them, written out here rather than read from the cue table.
struct Marker {
    char character;
    SoundCue cue;
};
constexpr Marker markers[] = {
    {'~', SoundCue::Laugh},  {'@', SoundCue::Cuckoo},   {'!', SoundCue::Cough}, {'$', SoundCue::Spring},
    {'%', SoundCue::Horn},   {'&', SoundCue::Doorbell}, {'#', SoundCue::Slap},  {'^', SoundCue::Sting},
    {'_', SoundCue::BeBack}, {'=', SoundCue::Mock},     {'}', SoundCue::Poop},
};

// Gives QCOMPARE text to compare, so a failure prints the two kinds by name. QCOMPARE compares
// const char* values by content, not by address. A new kind needs its own case here, or it shows
// up as "?".
const char* kindName(MessageKind kind)
{
    switch (kind) {
    case MessageKind::WebLink:
        return "WebLink";
    case MessageKind::PopupNote:
        return "PopupNote";
    case MessageKind::CueMessage:
        return "CueMessage";
    case MessageKind::ChatText:
        return "ChatText";
    }
    return "?";
}

// Every field, so that a kind never leaks the fields of another.
void verifyMessage(const ReceivedMessage& message, MessageKind kind, const QString& argument, int cue,
                   const QString& displayText)
{
    // A failing QCOMPARE returns from this helper only, not from the test that called it. A caller
    // with more work to do must ask QTest::currentTestFailed() itself.
    QCOMPARE(kindName(message.kind), kindName(kind));
    QCOMPARE(message.argument, argument);
    QCOMPARE(message.cue.has_value(), cue != noCue);
    // The check above has already matched presence with the expectation, so this guard only keeps
    // an empty optional from being dereferenced when no cue is expected.
    if (message.cue)
        QCOMPARE(int(*message.cue), cue);
    QCOMPARE(message.displayText, displayText);
}

QString text(const char* latin1)
{
    return QString::fromLatin1(latin1);
}

} // namespace

// Qt Test runs the private slots as tests and pairs each one with its rows by name: classify()
// runs once for every row of classify_data(). Renaming one of a pair without the other breaks the
// link.
class TestWireFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void composeNotesAndLinks_data();
    void composeNotesAndLinks();
    void cueMarkers_data();
    void cueMarkers();
    void classify_data();
    void classify();
    void everyByteAsTheFirstOfAMessage();
    void everyByteInOneMessage();
};

// The compose calls run while the table is being built, so each row already holds the finished
// result and the test body only compares two strings.
void TestWireFormat::composeNotesAndLinks_data()
{
    QTest::addColumn<QString>("composed");
    QTest::addColumn<QString>("expected");

    QTest::newRow("web link") << WireFormat::composeWebLink(text("http://example.com/"))
                              << text("`http://example.com/");
    QTest::newRow("empty web link") << WireFormat::composeWebLink(QString()) << text("`");
    QTest::newRow("note") << WireFormat::composePopupNote(text("Hello there")) << text("|Hello there");
    QTest::newRow("empty note") << WireFormat::composePopupNote(QString()) << text("|");
    // The marker is put in front and nothing is escaped: "|`~" becomes "||`~", and only the first
    // bar counts as the marker.
    QTest::newRow("note with markers inside") << WireFormat::composePopupNote(text("|`~")) << text("||`~");
    QTest::newRow("chat text") << WireFormat::composeChatText(text("hi")) << text("hi");
    // QString compares null and empty as equal, so this row accepts either.
    QTest::newRow("empty chat text") << WireFormat::composeChatText(QString()) << QString();
    // Chat text goes out unchanged even when it opens with a marker. The "!important" row of
    // classify_data() shows the other end: such a line is received as a cue.
    QTest::newRow("chat text starting with a marker is not protected")
        << WireFormat::composeChatText(text("!wow")) << text("!wow");
    QTest::newRow("chat text keeps its line end and carets")
        << WireFormat::composeChatText(text("a^b\r\n")) << text("a^b\r\n");
}

void TestWireFormat::composeNotesAndLinks()
{
    QFETCH(QString, composed);
    QFETCH(QString, expected);

    QCOMPARE(composed, expected);
}

void TestWireFormat::cueMarkers_data()
{
    QTest::addColumn<SoundCue>("cue");
    QTest::addColumn<QString>("marker");

    // The cue's name becomes the row name, and newRow() reads it as a C string, so it must end in
    // a NUL.
    for (const Marker& m : markers)
        QTest::newRow(Cues::info(m.cue).name.data()) << m.cue << QString(QLatin1Char(m.character));
}

// A cue is sent as its marker alone; the receiver takes the marker and ignores what follows it.
void TestWireFormat::cueMarkers()
{
    QFETCH(SoundCue, cue);
    QFETCH(QString, marker);

    QCOMPARE(WireFormat::composeCue(cue), marker);
    verifyMessage(WireFormat::classify(marker), MessageKind::CueMessage, QString(), int(cue), QString());
    // The tail holds a caret, a bar and a grave accent, to show that none of them has an effect
    // once the first character has selected a cue.
    verifyMessage(WireFormat::classify(marker + text("and more^text|`")), MessageKind::CueMessage, QString(),
                  int(cue), QString());
}

// Values must follow the order and exact types of the columns, and classify() fetches them by
// these same names. The cue travels as an int so that noCue fits in the same column.
void TestWireFormat::classify_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<MessageKind>("kind");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<int>("cue");
    QTest::addColumn<QString>("displayText");

    const auto chat = MessageKind::ChatText;
    const auto link = MessageKind::WebLink;
    const auto note = MessageKind::PopupNote;
    const auto cue = MessageKind::CueMessage;
    const QString none;

    QTest::newRow("empty") << none << chat << none << noCue << none;
    QTest::newRow("plain chat") << text("hello") << chat << none << noCue << text("hello");
    QTest::newRow("grave accent alone") << text("`") << link << none << noCue << none;
    QTest::newRow("web link keeps carets and bars")
        << text("`http://x.test/a^b|c") << link << text("http://x.test/a^b|c") << noCue << none;
    QTest::newRow("web link whose address is a note marker") << text("`|x") << link << text("|x") << noCue << none;
    QTest::newRow("bar alone") << text("|") << note << none << noCue << none;
    QTest::newRow("note") << text("|Ring me") << note << text("Ring me") << noCue << none;
    QTest::newRow("note of a bar") << text("||") << note << text("|") << noCue << none;
    QTest::newRow("note keeps a caret at its start") << text("|^hi") << note << text("^hi") << noCue << none;
    QTest::newRow("note whose text is a link marker") << text("|`x") << note << text("`x") << noCue << none;
    // In chat text, everything up to and including the first caret is dropped: "a^bc" shows "bc",
    // and "a^b^c" shows "b^c" because later carets are ordinary text.
    QTest::newRow("caret at the second position") << text("a^bc") << chat << none << noCue << text("bc");
    QTest::newRow("caret in the middle") << text("hello^world") << chat << none << noCue << text("world");
    QTest::newRow("two carets keep the second") << text("a^b^c") << chat << none << noCue << text("b^c");
    QTest::newRow("two carets side by side") << text("ab^^") << chat << none << noCue << text("^");
    QTest::newRow("caret at the end") << text("abc^") << chat << none << noCue << none;
    // At position 0 the caret is a cue marker, so the cut at the caret does not apply and nothing
    // is displayed.
    QTest::newRow("caret first is the Sting cue") << text("^abc") << cue << none << int(SoundCue::Sting) << none;
    QTest::newRow("chat line starting with an exclamation mark")
        << text("!important") << cue << none << int(SoundCue::Cough) << none;
    QTest::newRow("chat line starting with a hash") << text("#tag") << cue << none << int(SoundCue::Slap) << none;
    // Only the very first character selects the kind; leading blanks are neither skipped nor
    // trimmed.
    QTest::newRow("a blank before a marker") << text(" !x") << chat << none << noCue << text(" !x");
    QTest::newRow("line end kept") << text("hi\r\n") << chat << none << noCue << text("hi\r\n");
    QTest::newRow("apostrophe is not the grave accent") << text("'x") << chat << none << noCue << text("'x");
    // This row and the ones after it use characters that merely resemble a marker. They must stay
    // chat text and come through unchanged.
    QTest::newRow("acute accent is not the grave accent")
        << QStringLiteral(u"\u00B4x") << chat << none << noCue << QStringLiteral(u"\u00B4x");
    QTest::newRow("broken bar is not the bar")
        << QStringLiteral(u"\u00A6x") << chat << none << noCue << QStringLiteral(u"\u00A6x");
    QTest::newRow("fullwidth tilde is not the tilde")
        << QStringLiteral(u"\uFF5Ex") << chat << none << noCue << QStringLiteral(u"\uFF5Ex");
    QTest::newRow("modifier circumflex is not the caret")
        << QStringLiteral(u"a\u02C6b") << chat << none << noCue << QStringLiteral(u"a\u02C6b");
}

void TestWireFormat::classify()
{
    QFETCH(QString, received);
    QFETCH(MessageKind, kind);
    QFETCH(QString, argument);
    QFETCH(int, cue);
    QFETCH(QString, displayText);

    verifyMessage(WireFormat::classify(received), kind, argument, cue, displayText);
}

// The tail "x^y" tells the kinds apart: links and notes keep it whole as their argument, cues drop
// it, and chat text shows only "y". For example, 'a' gives "ax^y" and displays "y", while '^'
// gives "^x^y" and is a cue.
void TestWireFormat::everyByteAsTheFirstOfAMessage()
{
    // An int counter can reach 256 and end the loop, and it keeps bytes from 128 up positive when
    // compared with the ASCII markers.
    for (int b = 0; b < 256; ++b) {
        const QByteArray bytes = QByteArray(1, char(b)) + "x^y";
        const ReceivedMessage message = WireFormat::classify(bytes);
        const QString at = QStringLiteral("byte %1").arg(b);

        int expectedCue = noCue;
        for (const Marker& m : markers) {
            if (m.character == b)
                expectedCue = int(m.cue);
        }
        const QString argument = text("x^y");
        if (b == '`')
            verifyMessage(message, MessageKind::WebLink, argument, noCue, QString());
        else if (b == '|')
            verifyMessage(message, MessageKind::PopupNote, argument, noCue, QString());
        else if (expectedCue != noCue)
            verifyMessage(message, MessageKind::CueMessage, QString(), expectedCue, QString());
        else
            verifyMessage(message, MessageKind::ChatText, QString(), noCue, text("y"));
        // Stops at the first bad byte and reports its value, which the comparisons inside
        // verifyMessage() do not show.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(at));
    }
}

// All 256 byte values in a row: the first is NUL, so it is chat text shown from after the caret (0x5E).
void TestWireFormat::everyByteInOneMessage()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));

    const ReceivedMessage message = WireFormat::classify(bytes);
    QCOMPARE(kindName(message.kind), kindName(MessageKind::ChatText));
    // The caret is at index 94, so bytes 95 to 255 remain: 255 - 94 = 161 characters, one for each
    // byte. This also guarantees that front() and back() below have something to read.
    QCOMPARE(message.displayText.size(), 255 - 0x5E);
    // Converting back to bytes proves that no value from 0x5F to 0xFF was lost or merged with
    // another on the way to text.
    QCOMPARE(CodePage::fromText(message.displayText), bytes.mid(0x5F));
    QCOMPARE(message.displayText.front(), QChar(u'_'));
    QCOMPARE(message.displayText.back(), QChar(u'\u00FF'));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include must follow
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWireFormat)
#include "tst_wireformat.moc"
