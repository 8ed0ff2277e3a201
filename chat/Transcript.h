#pragma once

#include <QColor>
#include <QString>

// The conversation view as the handlers see it: one growing text with a caret, an insertion colour
// and insertion at the caret. The view grows only at its end, which is where every handler writes.
// It may drop its oldest lines to bound its memory, so a length or a position is good only until
// the next insertion: the handlers take the end afresh each time.
class Transcript {
public:
    virtual ~Transcript() = default;

    // The whole plain text; can be large.
    virtual QString Text() const = 0;
    virtual qsizetype textLength() const = 0;
    // Replaces the whole text; the handlers only ever empty it.
    virtual void setText(const QString& text) = 0;
    // Caret position, in characters.
    virtual qsizetype SelStart() const = 0;
    virtual void setSelStart(qsizetype position) = 0;
    // Colour of text inserted at the caret.
    virtual QColor SelColor() const = 0;
    virtual void setSelColor(const QColor& colour) = 0;
    // Inserts text at the caret, in the insertion colour, and leaves the caret after it.
    virtual void setSelText(const QString& text) = 0;

    void moveCaretToEnd() { setSelStart(textLength()); }

    // One entry: caret to the end, the colour, the text and a line end.
    void appendEntry(const QString& text, const QColor& colour)
    {
        moveCaretToEnd();
        setSelColor(colour);
        setSelText(text + QStringLiteral("\r\n"));
    }
};
