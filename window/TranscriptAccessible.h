#pragma once

#include "TextUnitsInterface.h"

#include <QAccessibleWidget>

#include <utility>
#include <vector>

class TranscriptView;

// What a screen reader sees of the transcript: a multi-line read-only text, as Qt presents its own
// read-only text edits, named "Conversation" unless the widget has an accessible name of its own.
// The text is the text as the view draws it: control characters come as the symbols it paints, so
// none reaches the accessibility bus (where a NUL would end every string that holds it), and every
// offset is the same in both.
// Offsets count characters (code points), as the accessibility bus does, not UTF-16 units. Lines
// are the transcript's lines, one entry each, read without their line break: the break belongs to
// the line, but the desktop bridge takes a range's extents with the character at its end, and a
// line ending after its break would reach onto the next row; each colour run is a
// stretch of text attributes, written the way Qt's text edits write them ("color:rgb(r,g,b);"),
// which the desktop bridge hands on as "fg-color:r,g,b".
class TranscriptAccessible : public QAccessibleWidget, public TextUnitsInterface {
public:
    explicit TranscriptAccessible(TranscriptView* view);

    // A position of the view (in UTF-16 units) as an offset of its accessible text, for events.
    static int offsetFor(TranscriptView* view, qsizetype position);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType t) override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

protected:
    std::pair<int, int> unitAt(int offset, QAccessible::TextBoundaryType boundaryType) const override;

private:
    TranscriptView* view() const;
    int toChars(qsizetype position) const;
    qsizetype toUnits(int offset) const;
    void indexPairs() const;
    // The line holding position, in units, up to its line break.
    std::pair<qsizetype, qsizetype> lineWithoutBreak(qsizetype position) const;

    // Where the surrogate pairs are, in units and in characters, for the text indexed so far.
    mutable std::vector<qsizetype> m_pairs;
    mutable std::vector<qsizetype> m_pairChars;
    mutable qsizetype m_indexedLength = 0;
    mutable const void* m_indexedData = nullptr;
};

// For QAccessible::installFactory: the interface of every TranscriptView.
QAccessibleInterface* transcriptAccessibleFactory(const QString& className, QObject* object);
