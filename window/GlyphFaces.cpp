#include "GlyphFaces.h"

#include <QFontMetrics>
#include <QTextBoundaryFinder>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t textPresentation = 0xFE0E;
constexpr char32_t emojiPresentation = 0xFE0F;
constexpr char32_t combiningKeycap = 0x20E3;
constexpr double cjkScale = 0.85;

bool isEmojiBlock(char32_t c)
{
    // Pictographs, emoticons, transport, supplemental symbols, flags' regional indicators.
    return c >= 0x1F000 && c <= 0x1FAFF;
}

bool isSkinTone(char32_t c)
{
    return c >= 0x1F3FB && c <= 0x1F3FF;
}

bool isTag(char32_t c)
{
    return c >= 0xE0020 && c <= 0xE007F;
}

bool isCjk(char32_t c)
{
    return (c >= 0x1100 && c <= 0x11FF)      // Hangul Jamo
           || (c >= 0x2E80 && c <= 0x2FDF)   // radicals
           || (c >= 0x3000 && c <= 0x33FF)   // punctuation, kana, Bopomofo, Hangul letters, enclosed, squared
           || (c >= 0x3400 && c <= 0x4DBF)   // extension A
           || (c >= 0x4E00 && c <= 0x9FFF)   // unified ideographs
           || (c >= 0xA960 && c <= 0xA97F)   // Hangul Jamo extended A
           || (c >= 0xAC00 && c <= 0xD7FF)   // Hangul syllables and Jamo extended B
           || (c >= 0xF900 && c <= 0xFAFF)   // compatibility ideographs
           || (c >= 0xFE30 && c <= 0xFE4F)   // compatibility forms
           || (c >= 0xFF00 && c <= 0xFFEF)   // half- and full-width forms
           || (c >= 0x20000 && c <= 0x3FFFF); // extensions B and later
}

bool isVariationSelector(char32_t c)
{
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// A variation selector is a mark to Unicode, but draws nothing: no face needs to have it.
bool isMark(char32_t c)
{
    return QChar::isMark(c) && !isVariationSelector(c);
}

// Whether a character can take part in a grapheme of several characters that needs a face of
// its own; text without any is looked at one character at a time.
bool joinsOthers(char32_t c)
{
    return isMark(c) || isVariationSelector(c) || c == zeroWidthJoiner ||
           c == combiningKeycap || isEmojiBlock(c) || isTag(c);
}

} // namespace

void GlyphFaces::preferEmojiFace()
{
    static const bool added = [] {
        // Right after the face asked for and bound as strongly, so the colour face comes before
        // any face that fontconfig names as a substitute or finds by language.
        static const char rules[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <match target="pattern">
    <test name="family"><string>Liberation Sans</string></test>
    <edit name="family" mode="append" binding="strong"><string>Noto Color Emoji</string></edit>
  </match>
  <match target="pattern">
    <test name="family"><string>Liberation Serif</string></test>
    <edit name="family" mode="append" binding="strong"><string>Noto Color Emoji</string></edit>
  </match>
</fontconfig>
)";
        return FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(rules), FcTrue) ==
               FcTrue;
    }();
    Q_UNUSED(added)
}

void GlyphFaces::findFallbacks(const QFont& font)
{
    // A font that names a second family has Qt look its face's fallbacks up as soon as the face
    // is loaded, and keep them for every font of that face.
    QFont named = font;
    named.setFamilies({font.family(), QString(emojiFamily)});
    QFontMetrics(named).height();
}

QList<QString> GlyphFaces::markFamilies()
{
    return {QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")};
}

int GlyphFaces::cjkPixelSize(int pixelSize)
{
    return std::max(1, int(std::lround(pixelSize * cjkScale)));
}

GlyphFaces::GlyphFaces(const QFont& font)
    : m_font(font)
{
    m_marks.resize(markFamilies().size());
}

const QRawFont& GlyphFaces::own() const
{
    if (!m_own)
        m_own = QRawFont::fromFont(fontFor({Face::Own}));
    return *m_own;
}

const QRawFont& GlyphFaces::emoji() const
{
    if (!m_emoji)
        m_emoji = QRawFont::fromFont(fontFor({Face::Emoji}));
    return *m_emoji;
}

const QRawFont& GlyphFaces::marks(int family) const
{
    std::optional<QRawFont>& raw = m_marks[family];
    if (!raw)
        raw = QRawFont::fromFont(fontFor({Face::Marks, family}));
    return *raw;
}

QFont GlyphFaces::fontFor(Choice choice) const
{
    QFont font = m_font;
    const auto only = [&font](const QString& family) {
        font.setFamily(family);
        font.setFamilies({family});
        font.setStyleStrategy(QFont::NoFontMerging);
    };
    switch (choice.face) {
    case Face::Own:
        only(m_font.family());
        break;
    case Face::Emoji:
        only(emojiFamily);
        break;
    case Face::Marks:
        only(markFamilies().at(choice.markFamily));
        break;
    case Face::Cjk:
        if (m_font.pixelSize() > 0)
            font.setPixelSize(cjkPixelSize(m_font.pixelSize()));
        else
            font.setPointSizeF(m_font.pointSizeF() * cjkScale);
        break;
    }
    return font;
}

std::optional<GlyphFaces::Choice> GlyphFaces::choose(QStringView grapheme) const
{
    // Most graphemes are one character: looked at without making a list of it.
    if (grapheme.size() == 1 || (grapheme.size() == 2 && grapheme.front().isHighSurrogate())) {
        const char32_t c = grapheme.size() == 1 ? char32_t(grapheme.front().unicode())
                                                : QChar::surrogateToUcs4(grapheme.front(), grapheme.back());
        if (isEmojiBlock(c) && emoji().supportsCharacter(c))
            return Choice{Face::Emoji};
        if (isCjk(c))
            return Choice{Face::Cjk};
        return std::nullopt;
    }

    const QList<uint> characters = grapheme.toUcs4();
    const char32_t first = characters.first();
    bool marked = false, joined = false, presented = false, asText = false;
    for (const uint c : characters) {
        marked |= isMark(c);
        joined |= c == zeroWidthJoiner;
        presented |= c == emojiPresentation || c == combiningKeycap || isSkinTone(c) || isTag(c);
        asText |= c == textPresentation;
    }

    // An emoji, asked for or by default, and every sequence built on one.
    if (!asText && (presented || isEmojiBlock(first) || (joined && first >= 0x2000)) &&
        emoji().supportsCharacter(first))
        return Choice{Face::Emoji};

    // A letter of the face with marks it lacks: the shaper composes what it can when the letter
    // and its marks reach it together, so a face that has the composed characters draws them.
    if (marked && characters.size() > 1 && own().supportsCharacter(first)) {
        const auto drawsAll = [](const QRawFont& face, const QList<uint>& all) {
            return std::all_of(all.begin(), all.end(),
                               [&face](uint c) { return isVariationSelector(c) || face.supportsCharacter(c); });
        };
        if (!drawsAll(own(), characters)) {
            if (drawsAll(own(), grapheme.toString().normalized(QString::NormalizationForm_C).toUcs4()))
                return Choice{Face::Own};
            for (int family = 0; family < m_marks.size(); ++family) {
                if (drawsAll(marks(family), characters))
                    return Choice{Face::Marks, family};
            }
            return std::nullopt;
        }
    }

    if (isCjk(first))
        return Choice{Face::Cjk};
    return std::nullopt;
}

QList<QTextLayout::FormatRange> GlyphFaces::ranges(const QString& text) const
{
    QList<QTextLayout::FormatRange> ranges;
    // Latin-1 and the letters of most European languages: the face draws them as they are.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300; }))
        return ranges;

    const auto characterAt = [&text](qsizetype i) {
        return text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
                   ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                   : char32_t(text.at(i).unicode());
    };
    const auto lengthAt = [&characterAt](qsizetype i) { return characterAt(i) > 0xFFFF ? 2 : 1; };

    bool clusters = false;
    for (qsizetype i = 0; i < text.size() && !clusters; i += lengthAt(i))
        clusters = joinsOthers(characterAt(i));

    std::optional<Choice> current;
    qsizetype currentStart = 0;
    const auto close = [&](qsizetype end) {
        if (current && end > currentStart) {
            QTextLayout::FormatRange range;
            range.start = int(currentStart);
            range.length = int(end - currentStart);
            range.format.setFont(fontFor(*current), QTextCharFormat::FontPropertiesAll);
            ranges.append(range);
        }
    };
    const auto take = [&](qsizetype start, qsizetype end) {
        const std::optional<Choice> choice = choose(QStringView(text).sliced(start, end - start));
        if (choice == current)
            return;
        close(start);
        current = choice;
        currentStart = start;
    };

    if (clusters) {
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
        qsizetype start = 0;
        for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
            take(start, end);
            start = end;
        }
    } else {
        for (qsizetype i = 0; i < text.size(); i += lengthAt(i))
            take(i, i + lengthAt(i));
    }
    close(text.size());
    return ranges;
}
