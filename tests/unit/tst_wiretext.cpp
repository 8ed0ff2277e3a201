#include "CodePage.h"
#include "WireFormat.h"
#include "WireText.h"

#include <QByteArray>
#include <QString>
#include <QtTest>

Q_DECLARE_METATYPE(MessageKind)

namespace {

QByteArray hex(const char* digits)
{
    return QByteArray::fromHex(digits);
}

const char* kindName(MessageKind kind)
{
    switch (kind) {
    case MessageKind::WebLink: return "WebLink";
    case MessageKind::PopupNote: return "PopupNote";
    case MessageKind::CueMessage: return "CueMessage";
    case MessageKind::ChatText: return "ChatText";
    }
    return "?";
}

} // namespace

class TestWireText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bothWays_data();
    void bothWays();
    void reading_data();
    void reading();
    void markersAndCarets_data();
    void markersAndCarets();
    void everyCharacterAloneComesBack();
    void utf8Charset_data();
    void utf8Charset();
};

// Text as typed, the exact bytes it leaves as, and what a peer reading those bytes shows.
void TestWireText::bothWays_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("read");

    const auto same = [](const char* name, const QString& text, const QByteArray& bytes) {
        QTest::newRow(name) << text << bytes << text;
    };

    same("empty", QString(), QByteArray());
    same("ASCII", QStringLiteral("hello, world"), QByteArray("hello, world"));
    same("control characters", QStringLiteral(u"a\u0000\u0008\r\n\u007F"), QByteArray("a\0\b\r\n\x7F", 6));
    same("characters only Windows-1252 has", QStringLiteral(u"\u20AC5 \u201Cok\u201D \u2122"),
         hex("80352093"
             "6f6b"
             "942099"));
    same("Latin-1", QStringLiteral(u"Gr\u00FC\u00DFe, caf\u00E9 \u00A0\u00FF"), hex("4772fcdf652c20636166e920a0ff"));
    // Bytes Windows-1252 leaves undefined stand for the control characters of their number.
    same("undefined byte 0x81", QStringLiteral(u"x\u0081"), hex("7881"));
    same("Cyrillic", QStringLiteral(u"\u041F\u0440\u0438\u0432\u0435\u0442"), hex("d09fd180d0b8d0b2d0b5d182"));
    same("CJK", QStringLiteral(u"\u65E5\u672C\u8A9E"), hex("e697a5e69cace8aa9e"));
    same("emoji", QStringLiteral(u"smile \U0001F600"), hex("736d696c6520f09f9880"));
    same("emoji with a skin tone", QStringLiteral(u"\U0001F44D\U0001F3FD"), hex("f09f918df09f8fbd"));
    same("joined family", QStringLiteral(u"\U0001F468\u200D\U0001F469\u200D\U0001F467"),
         hex("f09f91a8e2808df09f91a9e2808df09f91a7"));
    // Sent as typed, not composed into the one character Windows-1252 would hold.
    same("combining mark", QStringLiteral(u"cafe\u0301"), hex("63616665cc81"));
    // One character outside the code page sends the whole message as UTF-8, the é as well.
    same("mixed message is UTF-8 whole", QStringLiteral(u"caf\u00E9 \u20AC \u0416"), hex("636166c3a920e282ac20d096"));
    // U+0080 is not the euro's byte, so it cannot go as 0x80.
    same("C1 control whose byte is the euro", QStringLiteral(u"\u0080"), hex("c280"));
    same("replacement character", QStringLiteral(u"\uFFFD"), hex("efbfbd"));

    // Windows-1252 text whose bytes happen to be UTF-8 leaves as a classic peer expects, and a
    // reader by the UTF-8 rule takes it for UTF-8: the bytes alone cannot tell the two apart.
    QTest::newRow("1252 that is UTF-8 by accident")
        << QStringLiteral(u"\u00C3\u00A9") << hex("c3a9") << QStringLiteral(u"\u00E9");
    QTest::newRow("capital E acute before a closing quote")
        << QStringLiteral(u"CAF\u00C9\u201D") << hex("434146c994") << QStringLiteral(u"CAF\u0254");
    // One byte that is not UTF-8 anywhere in the message keeps it Windows-1252.
    same("the accident undone by a later letter", QStringLiteral(u"\u00C3\u00A9 caf\u00E9"), hex("c3a920636166e9"));

    // A surrogate without its partner is no character; it leaves as the replacement character.
    QTest::newRow("lone high surrogate") << QString(QChar(u'\xD83D')) + u'x' << hex("efbfbd78")
                                         << QStringLiteral(u"\uFFFDx");
    QTest::newRow("lone low surrogate") << u'x' + QString(QChar(u'\xDE00')) << hex("78efbfbd")
                                        << QStringLiteral(u"x\uFFFD");
}

void TestWireText::bothWays()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, read);

    QCOMPARE(WireText::encode(text).toHex(), bytes.toHex());
    QCOMPARE(WireText::decode(bytes), read);
    QCOMPARE(WireText::asRead(text), read);
}

// What one read shows, whoever sent it.
void TestWireText::reading_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("read");

    QTest::newRow("Windows-1252 letter") << hex("636166e9") << QStringLiteral(u"caf\u00E9");
    QTest::newRow("a continuation byte alone") << hex("80") << QStringLiteral(u"\u20AC");
    QTest::newRow("overlong slash") << hex("c0af") << QStringLiteral(u"\u00C0\u00AF");
    QTest::newRow("encoded surrogate") << hex("eda080") << QStringLiteral(u"\u00ED\u00A0\u20AC");
    QTest::newRow("beyond U+10FFFF") << hex("f4908080") << QStringLiteral(u"\u00F4\u0090\u20AC\u20AC");
    QTest::newRow("UTF-8 with one bad byte") << hex("d096ff") << QStringLiteral(u"\u00D0\u2013\u00FF");
    QTest::newRow("NUL inside UTF-8") << hex("6100d096") << QStringLiteral(u"a\u0000\u0416");
    QTest::newRow("byte-order mark") << hex("efbbbf6869") << QStringLiteral(u"\uFEFFhi");

    // A read that ends inside a character, or begins inside one, is no valid UTF-8: each piece is
    // read as Windows-1252, the only reading a classic peer's text can safely get.
    QTest::newRow("Cyrillic cut, first piece")
        << hex("d09fd180d0") << QStringLiteral(u"\u00D0\u0178\u00D1\u20AC\u00D0");
    QTest::newRow("Cyrillic cut, second piece")
        << hex("b8d0b2d0b5d182") << QStringLiteral(u"\u00B8\u00D0\u00B2\u00D0\u00B5\u00D1\u201A");
    QTest::newRow("emoji cut, first piece") << hex("f09f") << QStringLiteral(u"\u00F0\u0178");
    QTest::newRow("emoji cut, second piece") << hex("9880") << QStringLiteral(u"\u02DC\u20AC");
}

void TestWireText::reading()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, read);

    QCOMPARE(WireText::decode(bytes), read);
}

// The marker and the caret are ASCII, which no byte of a UTF-8 multi-byte sequence can be, so the
// rules work on either encoding; what the message carries keeps every character.
void TestWireText::markersAndCarets_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<MessageKind>("kind");
    QTest::addColumn<QString>("shown"); // the argument of a link or note, the display text of chat

    const QString russian = QStringLiteral(u"\u041F\u0440\u0438\u0432\u0435\u0442");
    QTest::newRow("note") << WireFormat::composePopupNote(russian) << hex("7cd09fd180d0b8d0b2d0b5d182")
                          << MessageKind::PopupNote << russian;
    QTest::newRow("note of Windows-1252") << WireFormat::composePopupNote(QStringLiteral(u"\u20AC")) << hex("7c80")
                                          << MessageKind::PopupNote << QStringLiteral(u"\u20AC");
    QTest::newRow("link") << WireFormat::composeWebLink(QStringLiteral(u"https://\u4F8B.test/\u00E9"))
                          << hex("6068747470733a2f2fe4be8b2e746573742fc3a9") << MessageKind::WebLink
                          << QStringLiteral(u"https://\u4F8B.test/\u00E9");
    QTest::newRow("cue marker before Cyrillic")
        << QString(u'~' + russian) << QByteArray("~") + hex("d09fd180d0b8d0b2d0b5d182") << MessageKind::CueMessage
        << QString();
    QTest::newRow("caret first before an emoji")
        << QStringLiteral(u"^\U0001F600") << hex("5ef09f9880") << MessageKind::CueMessage << QString();
    QTest::newRow("caret after Cyrillic")
        << QStringLiteral(u"\u041F^\u0436") << hex("d09f5ed0b6") << MessageKind::ChatText << QStringLiteral(u"\u0436");
    QTest::newRow("two carets among CJK") << QStringLiteral(u"\u65E5^\u672C^\u8A9E") << hex("e697a55ee69cac5ee8aa9e")
                                          << MessageKind::ChatText << QStringLiteral(u"\u672C^\u8A9E");
    QTest::newRow("caret inside a joined family")
        << QStringLiteral(u"\U0001F468\u200D^\U0001F467") << hex("f09f91a8e2808d5ef09f91a7") << MessageKind::ChatText
        << QStringLiteral(u"\U0001F467");
    QTest::newRow("caret after a combining mark")
        << QStringLiteral(u"e\u0301^x") << hex("65cc815e78") << MessageKind::ChatText << QStringLiteral(u"x");
    QTest::newRow("caret in Windows-1252") << QStringLiteral(u"\u201Ca^b\u201D") << hex("93615e6294")
                                           << MessageKind::ChatText << QStringLiteral(u"b\u201D");
}

void TestWireText::markersAndCarets()
{
    QFETCH(QString, sent);
    QFETCH(QByteArray, bytes);
    QFETCH(MessageKind, kind);
    QFETCH(QString, shown);

    QCOMPARE(WireText::encode(sent).toHex(), bytes.toHex());
    const ReceivedMessage message = WireFormat::classify(bytes);
    QCOMPARE(kindName(message.kind), kindName(kind));
    QCOMPARE(kind == MessageKind::ChatText ? message.displayText : message.argument, shown);
    // The text path and the byte path agree.
    const ReceivedMessage fromText = WireFormat::classify(sent);
    QCOMPARE(kindName(fromText.kind), kindName(kind));
    QCOMPARE(fromText.displayText, message.displayText);
    QCOMPARE(fromText.argument, message.argument);
}

// Every character there is, as a message of its own: it comes back as itself, a character the code
// page holds as its one byte, and no character ever as a question mark.
void TestWireText::everyCharacterAloneComesBack()
{
    for (char32_t code = 0; code <= 0x10FFFF; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF)
            continue;
        // Not QString::fromUcs4(), which drops U+FEFF as a byte-order mark.
        const QChar units[] = {QChar(QChar::highSurrogate(code)), QChar(QChar::lowSurrogate(code))};
        const QString text =
            QChar::requiresSurrogates(code) ? QString(units, 2) : QString(QChar(char16_t(code)));
        const QByteArray bytes = WireText::encode(text);
        if (WireText::decode(bytes) != text || (code != '?' && bytes.contains('?')) ||
            (CodePage::holds(text) != (bytes.size() == 1)))
            QFAIL(qPrintable(QStringLiteral("U+%1 leaves as %2")
                                 .arg(uint(code), 4, 16, QLatin1Char('0'))
                                 .arg(QString::fromLatin1(bytes.toHex()))));
    }
}

// A connection whose two ends both speak UTF-8 uses it for everything, Windows-1252 text as well.
void TestWireText::utf8Charset_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("read");

    QTest::newRow("ASCII") << QStringLiteral("hi") << QByteArray("hi") << QStringLiteral("hi");
    QTest::newRow("Latin-1") << QStringLiteral(u"caf\u00E9") << hex("636166c3a9") << QStringLiteral(u"caf\u00E9");
    QTest::newRow("what would be an accident")
        << QStringLiteral(u"\u00C3\u00A9") << hex("c383c2a9") << QStringLiteral(u"\u00C3\u00A9");
    QTest::newRow("emoji") << QStringLiteral(u"\U0001F600") << hex("f09f9880") << QStringLiteral(u"\U0001F600");
    // On reading, invalid bytes are no Windows-1252 here: they show as the replacement character.
    QTest::newRow("invalid byte, read only") << QString() << hex("636166e9") << QStringLiteral(u"caf\uFFFD");
}

void TestWireText::utf8Charset()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, read);

    const auto utf8 = WireText::Charset::Utf8;
    if (!text.isNull())
        QCOMPARE(WireText::encode(text, utf8).toHex(), bytes.toHex());
    QCOMPARE(WireText::decode(bytes, utf8), read);
}

QTEST_GUILESS_MAIN(TestWireText)
#include "tst_wiretext.moc"
