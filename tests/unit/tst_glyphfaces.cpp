#include "FormLayout.h"
#include "GlyphFaces.h"

#include <QGuiApplication>
#include <QtTest>

// Which face lays out which part of a line: the conversation's face and Qt's fallback for most
// text, one face for each grapheme the fallback would draw in pieces, CJK at its own size.
class TestGlyphFaces : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ranges_data();
    void ranges();
};

namespace {

// The transcript's font, made once the application is there.
QFont conversation()
{
    return FontSpec{QLatin1StringView("Arial"), 9.75}.toFont();
}

// "start+length face", the face being "CJK" for the size of its own and the family otherwise.
QStringList described(const QList<QTextLayout::FormatRange>& ranges)
{
    QStringList out;
    for (const QTextLayout::FormatRange& r : ranges) {
        const QFont font = r.format.font();
        const bool cjk = font.pixelSize() == GlyphFaces::cjkPixelSize(conversation().pixelSize());
        // A face of its own is the whole grapheme's, with no fallback that would split it again.
        const bool alone = font.styleStrategy() & QFont::NoFontMerging;
        out << QStringLiteral("%1+%2 %3%4")
                   .arg(r.start)
                   .arg(r.length)
                   .arg(cjk ? QStringLiteral("CJK") : r.format.fontFamilies().toStringList().value(0),
                        alone == cjk ? QStringLiteral(" (fallback wrong)") : QString());
    }
    return out;
}

} // namespace

void TestGlyphFaces::ranges_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    const QString own = conversation().family();
    const QString emoji = QString(GlyphFaces::emojiFamily);
    const QString couple = QStringLiteral(u"\U0001F469\u200D\u2764\uFE0F\u200D\U0001F468");

    QTest::newRow("Western text") << QStringLiteral(u"caf\u00E9 na\u00EFve") << QStringList();
    QTest::newRow("an accent the face composes") << QStringLiteral(u"xa\u0308y")
                                                << QStringList{QStringLiteral("1+2 ") + own};
    QTest::newRow("two marks the face composes") << QStringLiteral(u"a\u030A\u0301")
                                                << QStringList{QStringLiteral("0+3 ") + own};
    QTest::newRow("two marks, composed in no face of the form's") << QStringLiteral(u"o\u0302\u0301")
                                                                  << QStringList{QStringLiteral("0+3 Noto Sans")};
    QTest::newRow("a mark no composed letter has") << QStringLiteral(u"q\u0308")
                                                  << QStringList{QStringLiteral("0+2 Noto Sans")};
    QTest::newRow("a ZWJ sequence") << QStringLiteral("a") + couple + QStringLiteral("b")
                                    << QStringList{QStringLiteral("1+%1 ").arg(couple.size()) + emoji};
    QTest::newRow("a flag with U+FE0F inside") << QStringLiteral(u"\U0001F3F3\uFE0F\u200D\U0001F308")
                                              << QStringList{QStringLiteral("0+6 ") + emoji};
    QTest::newRow("U+FE0F asks for colour") << QStringLiteral(u"\u263A\uFE0F") << QStringList{QStringLiteral("0+2 ") + emoji};
    QTest::newRow("text by default") << QStringLiteral(u"\u263A \u2764") << QStringList();
    QTest::newRow("U+FE0E asks for text") << QStringLiteral(u"\U0001F600\uFE0E \u263A\uFE0E") << QStringList();
    QTest::newRow("a selector that selects nothing") << QStringLiteral(u"a\uFE0F") << QStringList();
    QTest::newRow("a keycap") << QStringLiteral(u"1\uFE0F\u20E3 1") << QStringList{QStringLiteral("0+3 ") + emoji};
    QTest::newRow("a skin tone") << QStringLiteral(u"\U0001F44D\U0001F3FD") << QStringList{QStringLiteral("0+4 ") + emoji};
    QTest::newRow("CJK in one range") << QStringLiteral(u"ab\u65E5\u672C\u8A9Ecd") << QStringList{QStringLiteral("2+3 CJK")};
    QTest::newRow("kana and CJK punctuation") << QStringLiteral(u"\u300C\u3053\u3093\u306B\u3061\u306F\u300D")
                                             << QStringList{QStringLiteral("0+7 CJK")};
    QTest::newRow("Hangul") << QStringLiteral(u"\uC548\uB155") << QStringList{QStringLiteral("0+2 CJK")};
    QTest::newRow("CJK, then an emoji") << QStringLiteral(u"\u65E5\u672C\U0001F600")
                                       << QStringList{QStringLiteral("0+2 CJK"), QStringLiteral("2+2 ") + emoji};
    // Scripts whose letters the face lacks come whole from the fallback's face for them.
    QTest::newRow("Devanagari") << QStringLiteral(u"\u0928\u092E\u0938\u094D\u0924\u0947") << QStringList();
    QTest::newRow("Thai") << QStringLiteral(u"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22") << QStringList();
}

void TestGlyphFaces::ranges()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    const GlyphFaces faces(conversation());
    QCOMPARE(described(faces.ranges(text)), expected);
}

QTEST_MAIN(TestGlyphFaces)
#include "tst_glyphfaces.moc"
