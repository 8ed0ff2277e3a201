#pragma once

#include <QFont>
#include <QLatin1StringView>
#include <QList>
#include <QRawFont>
#include <QString>
#include <QTextLayout>

#include <optional>

// Which face draws which part of a text, so that every grapheme is drawn whole. This is the one
// place where the program chooses faces beyond the form's own.
//
// Qt picks a fallback face for each character the form's face lacks, one character at a time, so
// a grapheme drawn from two faces falls apart: a combining mark beside its letter, an emoji
// sequence as its pieces, and U+FE0F asks in vain for colour when the form's face has a monochrome
// glyph of its own. ranges() lays such graphemes out in one face each:
// - a letter with combining marks the face lacks: in the face itself when it has the composed
//   character (the shaper composes it, so it draws exactly as the precomposed one), otherwise in
//   the first face of markFamilies() that has every character of it;
// - an emoji sequence, or a character with U+FE0F: in the colour emoji face, whole;
// - CJK: at a size whose ideographs stand about as tall as the face's capitals and ascenders,
//   the script's own face at the same pixel size looking larger and heavier than the Latin beside it.
// Other text is left to the face and Qt's fallback. The faces beyond the form's own are opened on
// the first text that needs them.
class GlyphFaces {
public:
    static constexpr QLatin1StringView emojiFamily{"Noto Color Emoji"};
    // An emoji the form's faces lack comes from the colour emoji face, before the system's
    // fallback would take a monochrome one from whichever face it finds first. The emoji face is
    // put first among the fallbacks of the form's faces in the font configuration, so that Qt
    // sorts the installed faces for a fallback only on the first character the face lacks (a
    // second family in the font itself has every font made sort them at once). Once is enough;
    // before the first font of the form is used.
    static void preferEmojiFace();
    // Has Qt find the fallbacks of the font's face now (a sort of every installed face), which it
    // would otherwise do on the first character the face lacks; no face is opened.
    static void findFallbacks(const QFont& font);
    // Faces with combining marks and mark positioning, closest to the form's faces first.
    static QList<QString> markFamilies();
    // CJK's pixel size for the form's: Noto Sans CJK's ideographs fill about 0.88 of the em,
    // Arial's capitals and ascenders about 0.75.
    static int cjkPixelSize(int pixelSize);

    explicit GlyphFaces(const QFont& font = QFont());

    const QFont& font() const { return m_font; }
    // Ranges of text, each with the whole font that draws it; text outside them takes font().
    QList<QTextLayout::FormatRange> ranges(const QString& text) const;

private:
    enum class Face { Own, Emoji, Cjk, Marks };
    struct Choice {
        Face face;
        int markFamily = -1;
        bool operator==(const Choice& other) const { return face == other.face && markFamily == other.markFamily; }
    };

    std::optional<Choice> choose(QStringView grapheme) const;
    QFont fontFor(Choice choice) const;
    const QRawFont& own() const;
    const QRawFont& emoji() const;
    const QRawFont& marks(int family) const;

    QFont m_font;
    mutable std::optional<QRawFont> m_own;
    mutable std::optional<QRawFont> m_emoji;
    mutable QList<std::optional<QRawFont>> m_marks;
};
