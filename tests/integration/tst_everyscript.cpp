#include "AccessibilityBus.h"
#include "AtspiProbe.h"
#include "Calling.h"
#include "Desktop.h"
#include "FormLayout.h"
#include "FreePort.h"
#include "RunningProgram.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

using L = QLatin1StringView;

namespace {

constexpr int messageCenterTab = 1;
constexpr int preferencesTab = 2;
constexpr int otherSoftwareTab = 4;
constexpr int timeoutMs = 15000;

const QString russian = QStringLiteral(u"\u041F\u0440\u0438\u0432\u0435\u0442");
const QString japanese = QStringLiteral(u"\u65E5\u672C\u8A9E");
const QString thumbWithSkinTone = QStringLiteral(u"\U0001F44D\U0001F3FD");
const QString family = QStringLiteral(u"\U0001F468\u200D\U0001F469\u200D\U0001F467");

// A code point no font has a glyph for: what the view draws for it is what a missing glyph looks
// like on this machine, whatever the fonts and the Qt version.
constexpr char32_t noGlyph = 0x10FFFD;

// The transcript's area on the screen, after the form table, as the harness places controls.
QRect transcriptOnScreen()
{
    for (const ControlSpec& c : FormLayout::workingControls()) {
        if (c.name != L("RTFText"))
            continue;
        QRect area(QPoint(), QSize(Twips::toPixels(c.width), Twips::toPixels(c.height)));
        area.moveCenter(RunningProgram::controlCentre(c.name));
        return area;
    }
    return QRect();
}

// One program on a desktop of its own, read from outside through the accessibility bus.
struct Side {
    std::unique_ptr<Desktop> desktop = std::make_unique<Desktop>();
    std::unique_ptr<AccessibilityBus> bus = std::make_unique<AccessibilityBus>(*desktop);
    std::unique_ptr<AtspiProbe> probe;
    std::unique_ptr<RunningProgram> program = std::make_unique<RunningProgram>(*desktop);
    QTemporaryDir workingDirectory;
    AtspiProbe::Object transcript;

    ~Side()
    {
        program.reset();
        probe.reset();
        bus.reset();
        desktop.reset();
    }

    QString start()
    {
        if (!desktop->start())
            return desktop->failure();
        if (!bus->start())
            return bus->failure();
        probe = std::make_unique<AtspiProbe>(bus->accessibilityAddress());
        if (!probe->start())
            return probe->failure();
        program->addEnvironment(bus->environment());
        if (!workingDirectory.isValid() || !program->start(workingDirectory.path()))
            return program->failure();
        if (!QTest::qWaitFor(
                [&] {
                    return (transcript = probe->find(QStringLiteral("text"), QStringLiteral("Conversation"))).isValid();
                },
                timeoutMs))
            return QStringLiteral("no transcript on the accessibility bus");
        return QString();
    }

    // Types into a box of Preferences & Options until the box, as its accessible name finds it,
    // holds the text.
    bool enter(L box, const QString& accessibleName, const QString& text)
    {
        const AtspiProbe::Object field = probe->find(QStringLiteral("text"), accessibleName);
        return program->replaceText(box, text, [&] { return probe->text(field); });
    }

    // Listens on the port, and waits until the status line says so.
    QString listen(quint16 port)
    {
        if (!program->selectTab(preferencesTab) ||
            !enter(L("txtPort"), QStringLiteral("Port To Listen or Connect To"), QString::number(port)) ||
            !program->clickControl(L("cmdListen")))
            return program->failure();
        const AtspiProbe::Object status = probe->find(QStringLiteral("status bar"));
        if (!QTest::qWaitFor(
                [&] { return probe->text(status) == QLatin1StringView("Listening For Connection Request"); },
                timeoutMs))
            return QStringLiteral("not listening: the status line says \"%1\"").arg(probe->text(status));
        return QString();
    }

    // What the transcript holds, as a screen reader reads it.
    QString text() const { return probe->text(transcript); }

    // Types into a text box that a screen reader knows by accessibleName: one character at a time,
    // each once the box shows the one before, and a character that did not arrive is typed again
    // (twice at most). A character the keyboard lacks has a key of its own on the desktop for it.
    QString typeInto(int tab, QLatin1StringView control, const QString& accessibleName, const QString& text)
    {
        if (!program->selectTab(tab) || !program->clickControl(control))
            return program->failure();
        const AtspiProbe::Object box = probe->find(QStringLiteral("text"), accessibleName);
        QString typed;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            const QString character = text.mid(i, length);
            i += length - 1;
            const QString before = typed;
            typed += character;
            for (int attempt = 0; attempt < 3 && probe->text(box) != typed; ++attempt) {
                if (probe->text(box) != before)
                    break;
                if (!program->type(character))
                    return program->failure();
                // Whether it arrived is judged by the loop's condition, which also retypes a lost key.
                (void)QTest::qWaitFor([&] { return probe->text(box) == typed; }, timeoutMs / 5);
            }
            if (probe->text(box) != typed)
                return QStringLiteral("%1 shows \"%2\", not \"%3\"").arg(control, probe->text(box), typed);
        }
        return QString();
    }

    // Types a chat line on the Message Center and sends it with Enter.
    QString sendLine(const QString& line)
    {
        if (const QString failure = typeInto(messageCenterTab, L("txtMessage"), QStringLiteral("Message"), line);
            !failure.isEmpty())
            return failure;
        return program->key(QStringLiteral("Return")) ? QString() : program->failure();
    }
};

// The rows of the screen whose pixels differ from the background, as bands of touching rows.
std::vector<std::pair<int, int>> textBands(const QImage& image, QRgb background)
{
    std::vector<std::pair<int, int>> bands;
    for (int y = 0; y < image.height(); ++y) {
        bool inked = false;
        for (int x = 0; x < image.width() && !inked; ++x)
            inked = image.pixel(x, y) != background;
        if (!inked)
            continue;
        if (!bands.empty() && bands.back().second == y - 1)
            bands.back().second = y;
        else
            bands.emplace_back(y, y);
    }
    return bands;
}

// The inked part of a band, cut tight, so that two drawings of the same glyphs compare equal
// wherever they stand.
QImage tightCrop(const QImage& image, std::pair<int, int> band, QRgb background)
{
    int left = image.width(), right = -1;
    for (int y = band.first; y <= band.second; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    return right < 0 ? QImage() : image.copy(left, band.first, right - left + 1, band.second - band.first + 1);
}

bool hasColourBeyond(const QImage& crop, QRgb background, QRgb textColour)
{
    // Anti-aliased text in one colour is that colour scaled towards the background: green text on
    // the transcript's background has no red and no blue of its own.
    for (int y = 0; y < crop.height(); ++y) {
        for (int x = 0; x < crop.width(); ++x) {
            const QRgb p = crop.pixel(x, y);
            if (p == background)
                continue;
            if (qRed(p) > qRed(background) + 40 && qRed(textColour) == 0)
                return true;
            if (qBlue(p) > qBlue(background) + 40 && qBlue(textColour) == 0)
                return true;
        }
    }
    return false;
}


constexpr QRgb green = qRgb(0, 255, 0);

// Sends lines to the program one at a time and looks at each once it is drawn: the newest line is
// the lowest on the screen, and a blank line before it keeps it apart from the one above. The
// screen is read again until its lowest line has changed (the view paints a little after it takes
// the text). Two lines that should look alike need another between them, or the second is taken
// for the first not yet drawn.
class LineCamera {
public:
    LineCamera(Side& side, std::function<void(const QByteArray&)> send)
        : m_side(side)
        , m_send(std::move(send))
    {
    }

    // The line's ink, cut tight, and the screenshot it was found in.
    QString draw(const QString& line, QImage* drawn, QString* shot)
    {
        // One message, so that the blank line and the line come in one paint.
        const int before = m_side.text().size();
        m_send("\r\n" + line.toUtf8());
        if (!QTest::qWaitFor([&] { return m_side.text().size() > before; }, timeoutMs))
            return QStringLiteral("the transcript did not take %1").arg(line);
        const QDeadlineTimer deadline(timeoutMs);
        do {
            *shot = m_side.desktop->path(QStringLiteral("transcript-%1.png").arg(++m_shots));
            if (!m_side.desktop->screenshot(*shot))
                return m_side.desktop->failure();
            const QImage screen = QImage(*shot).convertToFormat(QImage::Format_RGB32);
            // A margin inside the frame and the scroll bar, so that only the text is looked at.
            const QImage transcript = screen.copy(transcriptOnScreen().adjusted(4, 4, -20, -4));
            m_background = transcript.pixel(transcript.width() - 1, 0);
            const std::vector<std::pair<int, int>> bands = textBands(transcript, m_background);
            if (!bands.empty()) {
                *drawn = tightCrop(transcript, bands.back(), m_background);
                if (*drawn != m_previous || bands.back().second != m_previousBottom) {
                    m_previous = *drawn;
                    m_previousBottom = bands.back().second;
                    return QString();
                }
            }
        } while (!deadline.hasExpired());
        return QStringLiteral("the line was not drawn; the screen is in %1").arg(*shot);
    }

    QRgb background() const { return m_background; }

private:
    Side& m_side;
    std::function<void(const QByteArray&)> m_send;
    int m_shots = 0;
    QRgb m_background = 0;
    QImage m_previous;
    int m_previousBottom = -1;
};

} // namespace

// Text in every script and emoji, between the real program and a raw peer (the bytes exact both
// ways) and between two copies of the program, and drawn without an empty box.
class EveryScriptTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { m_peer.abort(); }

    void rawPeerBothWays_data();
    void rawPeerBothWays();
    void aCharacterCutBetweenTwoReadsShowsInWindows1252();
    void twoCopiesTradeEveryScript();
    void titleInEveryScript();
    void noCharacterDrawsAsAnEmptyBox();
    void everyGraphemeDrawnWhole();

private:
    QString listenAndTakeCall(Side& side)
    {
        const quint16 port = freePort();
        if (const QString failure = side.listen(port); !failure.isEmpty())
            return failure;
        if (!Calling::call(m_peer, port, timeoutMs))
            return Calling::callState(m_peer, port);
        return QString();
    }

    void send(const QByteArray& bytes)
    {
        m_peer.write(bytes);
        m_peer.flush();
    }

    QTcpSocket m_peer;
};

void EveryScriptTest::rawPeerBothWays_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("Windows-1252") << QStringLiteral(u"caf\u00E9 1\u20AC") << QByteArray("caf\xE9 1\x80");
    QTest::newRow("Cyrillic") << russian << russian.toUtf8();
    QTest::newRow("CJK") << japanese << japanese.toUtf8();
    QTest::newRow("emoji") << QStringLiteral(u"smile \U0001F600") << QByteArray("smile \xF0\x9F\x98\x80");
    QTest::newRow("skin tone and family") << thumbWithSkinTone + family << (thumbWithSkinTone + family).toUtf8();
}

void EveryScriptTest::rawPeerBothWays()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    Side side;
    const QString failure = side.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString called = listenAndTakeCall(side);
    QVERIFY2(called.isEmpty(), qPrintable(called));

    // Typed here: the peer gets exactly these bytes, and the own line shows the text.
    QByteArray received;
    connect(&m_peer, &QIODevice::readyRead, this, [&] { received += m_peer.readAll(); });
    const QString typed = side.sendLine(text);
    QVERIFY2(typed.isEmpty(), qPrintable(typed));
    QTRY_COMPARE_WITH_TIMEOUT(received.toHex(), bytes.toHex(), timeoutMs);
    QTRY_VERIFY2_WITH_TIMEOUT(side.text().contains(text), qPrintable(side.text()), timeoutMs);

    // Sent by the peer: shown as the same text.
    const QString before = side.text();
    send(bytes);
    QTRY_VERIFY2_WITH_TIMEOUT(side.text().size() > before.size(), qPrintable(side.text()), timeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(side.text().mid(before.size()).trimmed(), text, timeoutMs);
}

// One read is one message, and a piece of UTF-8 is no valid UTF-8: each piece shows as the
// Windows-1252 text of its bytes, on a line of its own.
void EveryScriptTest::aCharacterCutBetweenTwoReadsShowsInWindows1252()
{
    Side side;
    const QString failure = side.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString called = listenAndTakeCall(side);
    QVERIFY2(called.isEmpty(), qPrintable(called));

    const QByteArray bytes = russian.toUtf8();
    send(bytes.left(5));
    QTRY_COMPARE_WITH_TIMEOUT(side.text().trimmed(), QStringLiteral(u"\u00D0\u0178\u00D1\u20AC\u00D0"), timeoutMs);
    send(bytes.mid(5));
    QTRY_COMPARE_WITH_TIMEOUT(side.text().split(QLatin1Char('\n')).value(1).trimmed(),
                              QStringLiteral(u"\u00B8\u00D0\u00B2\u00D0\u00B5\u00D1\u201A"), timeoutMs);
}

void EveryScriptTest::twoCopiesTradeEveryScript()
{
    Side listener;
    Side caller;
    QString failure = listener.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = caller.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    const quint16 port = freePort();
    failure = listener.listen(port);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(caller.program->selectTab(preferencesTab), qPrintable(caller.program->failure()));
    QVERIFY2(caller.enter(L("txtRemoteIP"), QStringLiteral("Remote IP To Connect To"), QStringLiteral("127.0.0.1")),
             qPrintable(caller.program->failure()));
    QVERIFY2(caller.enter(L("txtPort"), QStringLiteral("Port To Listen or Connect To"), QString::number(port)),
             qPrintable(caller.program->failure()));
    QVERIFY2(caller.program->clickControl(L("cmdConnect")), qPrintable(caller.program->failure()));
    const AtspiProbe::Object status = caller.probe->find(QStringLiteral("status bar"));
    QTRY_COMPARE_WITH_TIMEOUT(caller.probe->text(status), QStringLiteral("Connection Has Been Established!"),
                              timeoutMs);

    const QString there = russian + QStringLiteral(u", ") + japanese + QStringLiteral(u" \U0001F600 ") + family;
    const QString back = QStringLiteral(u"\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439 \u4F60\u597D ") +
                         thumbWithSkinTone;
    failure = caller.sendLine(there);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QTRY_VERIFY2_WITH_TIMEOUT(listener.text().contains(there), qPrintable(listener.text()), timeoutMs);
    failure = listener.sendLine(back);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QTRY_VERIFY2_WITH_TIMEOUT(caller.text().contains(back), qPrintable(caller.text()), timeoutMs);
    // Each side shows both lines, in order, the same way.
    QTRY_COMPARE_WITH_TIMEOUT(caller.text().trimmed().split(QLatin1Char('\n')).size(), 2, timeoutMs);
    QCOMPARE(listener.text(), caller.text());
}

// The title box takes any text: the window's title, as the desktop and a screen reader get it.
void EveryScriptTest::titleInEveryScript()
{
    Side side;
    const QString failure = side.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString title = russian + u' ' + japanese + u' ' + thumbWithSkinTone;
    const QString typed =
        side.typeInto(otherSoftwareTab, L("txtProgramName"), QStringLiteral("New program title"), title);
    QVERIFY2(typed.isEmpty(), qPrintable(typed));
    QVERIFY2(side.program->clickControl(L("Command2")), qPrintable(side.program->failure()));
    const AtspiProbe::Object frame = side.probe->find(QStringLiteral("frame"));
    QTRY_COMPARE_WITH_TIMEOUT(side.probe->name(frame), title, timeoutMs);
    QByteArray name;
    QVERIFY2(side.desktop->run(QStringLiteral("xprop"),
                               {QStringLiteral("-id"), side.program->windowId(), QStringLiteral("-notype"),
                                QStringLiteral("_NET_WM_NAME")},
                               &name),
             qPrintable(side.desktop->failure()));
    QVERIFY2(name.contains(title.toUtf8()), name.constData());
}

// Each character on a line of its own, after an "x", beside a line whose second character no font
// has: a missing glyph draws exactly as that line does. The fonts are also asked directly.
void EveryScriptTest::noCharacterDrawsAsAnEmptyBox()
{
    struct Probe {
        const char* name;
        QString character;
        char32_t glyph; // the character the view draws for it
        bool colour;
    };
    const std::vector<Probe> probes = {
        {"Cyrillic", QStringLiteral(u"\u0416"), 0x0416, false},
        {"Greek", QStringLiteral(u"\u03A9"), 0x03A9, false},
        {"CJK", QStringLiteral(u"\u8A9E"), 0x8A9E, false},
        {"kana", QStringLiteral(u"\u3042"), 0x3042, false},
        {"emoji", QStringLiteral(u"\U0001F600"), 0x1F600, true},
        // Faces without colour have it too: the colour face is the first asked.
        {"an emoji monochrome faces also have", QStringLiteral(u"\u2708"), 0x2708, true},
        {"start of heading, drawn as its symbol", QStringLiteral(u"\u0001"), 0x2401, false},
        {"escape, drawn as its symbol", QStringLiteral(u"\u001B"), 0x241B, false},
        {"delete, drawn as its symbol", QStringLiteral(u"\u007F"), 0x2421, false},
        {"C1 control, drawn as the replacement character", QStringLiteral(u"\u0081"), 0xFFFD, false},
    };

    Side side;
    const QString failure = side.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // The font machinery: some installed font has each glyph, and none has the stand-in for none.
    QByteArray fonts;
    QVERIFY2(
        side.desktop->run(QStringLiteral("fc-list"), {QStringLiteral(":charset=%1").arg(uint(noGlyph), 0, 16)}, &fonts),
        qPrintable(side.desktop->failure()));
    QVERIFY2(fonts.trimmed().isEmpty(), fonts.constData());
    for (const Probe& p : probes) {
        QVERIFY2(side.desktop->run(QStringLiteral("fc-list"),
                                   {QStringLiteral(":charset=%1").arg(uint(p.glyph), 0, 16), QStringLiteral("family")},
                                   &fonts),
                 qPrintable(side.desktop->failure()));
        QVERIFY2(!fonts.trimmed().isEmpty(), qPrintable(QStringLiteral("no installed font draws U+%1 (%2)")
                                                            .arg(uint(p.glyph), 4, 16, QLatin1Char('0'))
                                                            .arg(QLatin1StringView(p.name))));
    }

    const QString called = listenAndTakeCall(side);
    QVERIFY2(called.isEmpty(), qPrintable(called));
    QVERIFY2(side.program->selectTab(messageCenterTab), qPrintable(side.program->failure()));

    LineCamera camera(side, [this](const QByteArray& bytes) { send(bytes); });
    QImage missing, x;
    QString shot;
    QString failed = camera.draw(QStringLiteral("x") + QString::fromUcs4(&noGlyph, 1), &missing, &shot);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    failed = camera.draw(QStringLiteral("x"), &x, &shot);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    for (const Probe& p : probes) {
        QImage drawn;
        failed = camera.draw(QStringLiteral("x") + p.character, &drawn, &shot);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QString at = QStringLiteral("%1 (the screen is in %2)").arg(QLatin1StringView(p.name), shot);
        QVERIFY2(drawn != missing, qPrintable(QStringLiteral("drawn as an empty box: ") + at));
        // Wider than the "x" alone: the character drew something of its own.
        QVERIFY2(drawn.width() > x.width(), qPrintable(at));
        if (p.colour)
            QVERIFY2(hasColourBeyond(drawn, camera.background(), green), qPrintable(QStringLiteral("not in colour: ") + at));
    }
}

// Every grapheme drawn whole: a letter with combining marks exactly as its precomposed character,
// an emoji sequence as wide as one emoji, U+FE0F in colour, and CJK no taller than the capitals
// beside it. The same text drawn twice draws alike, so that "alike" means something.
void EveryScriptTest::everyGraphemeDrawnWhole()
{
    Side side;
    const QString failure = side.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString called = listenAndTakeCall(side);
    QVERIFY2(called.isEmpty(), qPrintable(called));
    QVERIFY2(side.program->selectTab(messageCenterTab), qPrintable(side.program->failure()));

    LineCamera camera(side, [this](const QByteArray& bytes) { send(bytes); });
    QString shot;
    QString shots;
    const auto draw = [&](const QString& line) {
        QImage drawn;
        const QString failed = camera.draw(line, &drawn, &shot);
        shots += QStringLiteral("\n  %1: %2").arg(line, shot);
        return failed.isEmpty() ? drawn : QImage();
    };

    const QString precomposed = QStringLiteral(u"x\u00E4\u00F6\u00FC \u00E9\u00F1 \u00C5");
    const QString decomposed = QStringLiteral(u"xa\u0308o\u0308u\u0308 e\u0301n\u0303 A\u030A");
    QCOMPARE(decomposed.normalized(QString::NormalizationForm_C), precomposed);
    const QImage first = draw(precomposed);
    QVERIFY(!draw(QStringLiteral("x|")).isNull());
    const QImage again = draw(precomposed);
    QVERIFY(!draw(QStringLiteral("x||")).isNull());
    const QImage marked = draw(decomposed);
    QVERIFY2(!first.isNull() && !again.isNull() && !marked.isNull(), qPrintable(shots));
    QVERIFY2(again == first, qPrintable(QStringLiteral("the same text drew unlike itself:") + shots));
    QVERIFY2(marked == first, qPrintable(QStringLiteral("the marks are not drawn as the composed letters:") + shots));

    // Between two x's, so the width is the sequence's advance, whatever its ink.
    const QImage one = draw(QStringLiteral(u"x\U0001F469x"));
    const QImage couple = draw(QStringLiteral(u"x\U0001F469\u200D\u2764\uFE0F\u200D\U0001F468x"));
    const QImage flag = draw(QStringLiteral(u"x\U0001F3F3\uFE0F\u200D\U0001F308x"));
    QVERIFY2(!one.isNull() && !couple.isNull() && !flag.isNull(), qPrintable(shots));
    QVERIFY2(couple.width() == one.width(),
             qPrintable(QStringLiteral("the couple is %1 px wide, one emoji %2:").arg(couple.width()).arg(one.width()) + shots));
    QVERIFY2(flag.width() == one.width(),
             qPrintable(QStringLiteral("the flag is %1 px wide, one emoji %2:").arg(flag.width()).arg(one.width()) + shots));
    QVERIFY2(hasColourBeyond(couple, camera.background(), green) && hasColourBeyond(flag, camera.background(), green),
             qPrintable(shots));

    // U+263A is drawn as text by default, and in colour when U+FE0F asks for it.
    const QImage asText = draw(QStringLiteral(u"x\u263A"));
    const QImage asEmoji = draw(QStringLiteral(u"x\u263A\uFE0F"));
    QVERIFY2(!asText.isNull() && !asEmoji.isNull(), qPrintable(shots));
    QVERIFY2(!hasColourBeyond(asText, camera.background(), green), qPrintable(shots));
    QVERIFY2(hasColourBeyond(asEmoji, camera.background(), green),
             qPrintable(QStringLiteral("U+FE0F did not make it colour:") + shots));

    // The x's are lower than both, so each band is as tall as the capital or the ideograph.
    const QImage capital = draw(QStringLiteral("xH"));
    const QImage ideograph = draw(QStringLiteral(u"x\u56FD"));
    QVERIFY2(!capital.isNull() && !ideograph.isNull(), qPrintable(shots));
    qInfo("capital %d px tall, ideograph %d px", capital.height(), ideograph.height());
    QVERIFY2(ideograph.height() <= capital.height() + 1,
             qPrintable(QStringLiteral("the ideograph is %1 px tall, the capital %2:")
                            .arg(ideograph.height())
                            .arg(capital.height()) +
                        shots));
}

QTEST_GUILESS_MAIN(EveryScriptTest)
#include "tst_everyscript.moc"
