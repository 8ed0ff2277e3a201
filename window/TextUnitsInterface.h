#pragma once

#include <QAccessibleInterface>
#include <QTextBoundaryFinder>

#include <utility>

// A text interface whose units (characters, words, lines) come from one function, the unit that
// holds an offset; the text at, before and after an offset follow from it the same way for every
// text of the window.
class TextUnitsInterface : public QAccessibleTextInterface {
public:
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;

protected:
    // The unit of the given kind that holds offset, as [start, end); 0 <= offset <= characterCount().
    virtual std::pair<int, int> unitAt(int offset, QAccessible::TextBoundaryType boundaryType) const = 0;
    // The unit of that kind in text that holds offset (0 <= offset < text.size()), as [start, end).
    static std::pair<int, int> unitIn(const QString& text, int offset, QTextBoundaryFinder::BoundaryType kind);

private:
    QString textOf(std::pair<int, int> unit, int* startOffset, int* endOffset) const;
};
