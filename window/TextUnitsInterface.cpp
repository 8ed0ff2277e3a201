/*
 * Answers for the text at, before and after an offset by asking unitAt for the unit there and, for
 * a neighbour, asking again just outside that unit. Ranges come back as [start, end); if there is
 * no such unit, both ends are -1 and the string is empty.
 */
#include "TextUnitsInterface.h"

#include <algorithm>

std::pair<int, int> TextUnitsInterface::unitIn(const QString& text, int offset, QTextBoundaryFinder::BoundaryType kind)
{
    QTextBoundaryFinder finder(kind, text);
    finder.setPosition(offset);
    // A boundary at offset starts the unit. For words in "ab cd", offsets 3 and 4 both give [3,
    // 5). The search moves the finder, so its position is set again before looking for the end.
    const int from = finder.isAtBoundary() ? offset : std::max(int(finder.toPreviousBoundary()), 0);
    finder.setPosition(offset);
    const int to = int(finder.toNextBoundary());
    return {from, to < 0 ? int(text.size()) : to};
}

QString TextUnitsInterface::textOf(std::pair<int, int> unit, int* startOffset, int* endOffset) const
{
    *startOffset = unit.first;
    *endOffset = unit.second;
    return text(unit.first, unit.second);
}

QString TextUnitsInterface::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                         int* endOffset) const
{
    if (offset < 0 || offset > characterCount()) {
        *startOffset = *endOffset = -1;
        return QString();
    }
    return textOf(unitAt(offset, boundaryType), startOffset, endOffset);
}

QString TextUnitsInterface::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                             int* endOffset) const
{
    *startOffset = *endOffset = -1;
    if (offset < 0 || offset > characterCount())
        return QString();
    const int unitStart = unitAt(offset, boundaryType).first;
    if (unitStart <= 0)
        return QString();
    // The character just before this unit belongs to the previous one.
    return textOf(unitAt(unitStart - 1, boundaryType), startOffset, endOffset);
}

QString TextUnitsInterface::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                            int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const int count = characterCount();
    if (offset < 0 || offset > count)
        return QString();
    const std::pair<int, int> unit = unitAt(offset, boundaryType);
    // A unit may leave out characters that still belong to it (a line its line break): the next
    // unit is the first that starts after it.
    for (int probe = unit.second; probe < count; ++probe) {
        const std::pair<int, int> next = unitAt(probe, boundaryType);
        if (next.first >= unit.second)
            return textOf(next, startOffset, endOffset);
        // Jumps to the end of the unit just seen, so the loop goes on behind it; max stops an
        // empty unit from moving probe back.
        probe = std::max(probe, next.second - 1);
    }
    return QString();
}
