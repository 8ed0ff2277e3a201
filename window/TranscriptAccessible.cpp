/*
 * Presents a TranscriptView to screen readers as text, translating between the view's positions in
 * UTF-16 units and the interface's offsets in characters. Requests pass through toUnits on their
 * way to the view, and its answers return through toChars. Both first call indexPairs, which keeps
 * a list of the surrogate pairs and extends it as the text grows. That index is the only state
 * held here; selection, caret, lines and colours are read from the view at each call.
 */
#include "TranscriptAccessible.h"

#include "TranscriptView.h"

#include <QApplication>

#include <algorithm>
#include <climits>

namespace {

int toOffset(qsizetype position)
{
    // The accessibility interface counts in int, so a larger position is capped instead of
    // wrapping round.
    return int(std::min<qsizetype>(position, INT_MAX));
}

QString rgb(const QColor& colour)
{
    return QStringLiteral("rgb(%1,%2,%3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

} // namespace

TranscriptAccessible::TranscriptAccessible(TranscriptView* view)
    : QAccessibleWidget(view, QAccessible::EditableText)
{
}

int TranscriptAccessible::offsetFor(TranscriptView* view, qsizetype position)
{
    // The cast gives null when there is no interface or one of another type. The plain position is
    // then used, which equals the offset as long as no surrogate pair comes before it.
    if (auto* iface = dynamic_cast<TranscriptAccessible*>(QAccessible::queryAccessibleInterface(view)))
        return iface->toChars(position);
    return toOffset(position);
}

void TranscriptAccessible::indexPairs() const
{
    // Only units added since the last call are scanned. For a letter, a pair, a letter and a pair
    // (6 units, 4 characters), m_pairs becomes 1, 4 and m_pairChars 1, 3.
    const QString text = view()->Text();
    const qsizetype length = text.size();
    // The view only grows at its end; a clear or a trim from the top shortens the text or moves it.
    if (text.constData() != m_indexedData || length < m_indexedLength) {
        // Growth that moves the text to a new buffer also ends up here and costs one full scan.
        m_pairs.clear();
        m_pairChars.clear();
        m_indexedLength = 0;
    }
    m_indexedData = text.constData();
    // A pair whose second half had not come yet is looked at again.
    qsizetype i =
        m_indexedLength > 0 && text.at(m_indexedLength - 1).isHighSurrogate() ? m_indexedLength - 1 : m_indexedLength;
    for (; i + 1 < length; ++i) {
        if (text.at(i).isHighSurrogate() && text.at(i + 1).isLowSurrogate()) {
            // Each earlier pair makes the character count one less than the unit count. This comes
            // before the push below, so that size() leaves out the present pair.
            m_pairChars.push_back(i - qsizetype(m_pairs.size()));
            m_pairs.push_back(i);
            ++i;
        }
    }
    m_indexedLength = length;
}

int TranscriptAccessible::toChars(qsizetype position) const
{
    indexPairs();
    position = std::clamp<qsizetype>(position, 0, m_indexedLength);
    // Counts the pairs that start before position. With pairs at 1 and 4, unit 3 has one before it
    // and becomes character 2; unit 5 is the second half of a pair, is moved back to 4 with one
    // pair before it, and becomes 3.
    auto before = qsizetype(std::lower_bound(m_pairs.begin(), m_pairs.end(), position) - m_pairs.begin());
    // A position between the halves of a pair stands for the character they make.
    if (before > 0 && m_pairs[size_t(before - 1)] == position - 1) {
        --position;
        --before;
    }
    return toOffset(position - before);
}

qsizetype TranscriptAccessible::toUnits(int offset) const
{
    indexPairs();
    // Pairs strictly before offset add one unit each; a pair at offset itself is not counted, so
    // the result is its first half. With m_pairChars 1, 3, offset 3 gives 3 + 1 = 4.
    const auto before =
        qsizetype(std::lower_bound(m_pairChars.begin(), m_pairChars.end(), qsizetype(offset)) - m_pairChars.begin());
    return std::clamp<qsizetype>(qsizetype(offset) + before, 0, m_indexedLength);
}

TranscriptView* TranscriptAccessible::view() const
{
    // The constructor accepts nothing but a TranscriptView, so the cast holds.
    return static_cast<TranscriptView*>(widget());
}

QString TranscriptAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name: {
        const QString name = view()->accessibleName();
        return name.isEmpty() ? QStringLiteral("Conversation") : name;
    }
    case QAccessible::Value:
        // The text itself is read through the text interface; the conversation can be very long.
        return QString();
    default: return QAccessibleWidget::text(t);
    }
}

QAccessible::State TranscriptAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.multiLine = true;
    s.selectableText = true;
    // The chat line is its focus proxy, and a widget counts as focused while its proxy is; the
    // transcript itself never holds the focus, so it never reads as focused.
    s.focused = QApplication::focusWidget() == widget();
    return s;
}

void* TranscriptAccessible::interface_cast(QAccessible::InterfaceType t)
{
    // The text interface is a second base class with its own address inside the object; a void*
    // loses the type, so the conversion must happen here.
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

void TranscriptAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0 && view()->hasSelection()) {
        *startOffset = toChars(view()->selectionStart());
        *endOffset = toChars(view()->selectionEnd());
    }
}

int TranscriptAccessible::selectionCount() const
{
    return view()->hasSelection() ? 1 : 0;
}

void TranscriptAccessible::addSelection(int startOffset, int endOffset)
{
    // There is one selection at most, so adding one sets selection 0.
    setSelection(0, startOffset, endOffset);
}

void TranscriptAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        view()->clearSelection();
}

void TranscriptAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        view()->setSelection(toUnits(startOffset), toUnits(endOffset));
}

int TranscriptAccessible::cursorPosition() const
{
    return toChars(view()->caretPosition());
}

void TranscriptAccessible::setCursorPosition(int position)
{
    // A caret is placed as a selection whose two ends are equal.
    const qsizetype at = std::min(toUnits(position), view()->lastCaretPosition());
    view()->setSelection(at, at);
}

QString TranscriptAccessible::text(int startOffset, int endOffset) const
{
    const int count = characterCount();
    // The start is clamped first because it is the lower bound for the end: an end before the
    // start gives an empty range.
    startOffset = std::clamp(startOffset, 0, count);
    endOffset = std::clamp(endOffset, startOffset, count);
    return view()->displayedText(toUnits(startOffset), toUnits(endOffset));
}

int TranscriptAccessible::characterCount() const
{
    return toChars(view()->textLength());
}

std::pair<int, int> TranscriptAccessible::unitAt(int offset, QAccessible::TextBoundaryType boundaryType) const
{
    const TranscriptView* v = view();
    const int count = characterCount();
    switch (boundaryType) {
    case QAccessible::NoBoundary: return {0, count};
    // At the end of the text there is no character left, so the unit is empty.
    case QAccessible::CharBoundary: return offset >= count ? std::pair{count, count} : std::pair{offset, offset + 1};
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary: {
        const auto [from, to] = lineWithoutBreak(toUnits(offset));
        return {toChars(from), toChars(to)};
    }
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary: {
        // Words and sentences never cross a line, so only the line is searched.
        const qsizetype position = toUnits(offset);
        const qsizetype lineFrom = v->lineStart(position);
        const qsizetype lineTo = v->lineEnd(position);
        // unitIn needs an offset inside its text, which an empty line cannot offer.
        if (lineFrom == lineTo)
            return {toChars(lineFrom), toChars(lineTo)};
        const QString line = v->displayedText(lineFrom, lineTo);
        // unitIn counts from the start of the line, so lineFrom is taken off here and added back
        // below. At the end of the text the position is one past the last unit and is drawn back:
        // in a line from 10 to 15, position 15 becomes 4.
        const auto [from, to] = unitIn(line, int(std::min(position - lineFrom, line.size() - 1)),
                                       boundaryType == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                                 : QTextBoundaryFinder::Sentence);
        return {toChars(lineFrom + from), toChars(lineFrom + to)};
    }
    }
    // Reached only by a boundary type not listed above.
    return {offset, offset};
}

std::pair<qsizetype, qsizetype> TranscriptAccessible::lineWithoutBreak(qsizetype position) const
{
    return {view()->lineStart(position), view()->lineContentEnd(position)};
}

QRect TranscriptAccessible::characterRect(int offset) const
{
    // The view answers in viewport coordinates, while accessibility wants screen coordinates;
    // moving the corner is enough, as the size stays the same.
    const QRect place = view()->characterRect(toUnits(offset));
    return QRect(view()->viewport()->mapToGlobal(place.topLeft()), place.size());
}

int TranscriptAccessible::offsetAtPoint(const QPoint& point) const
{
    const QPoint local = view()->viewport()->mapFromGlobal(point);
    // Text scrolled out of sight is not at any point of the screen, so a point outside the
    // viewport finds nothing.
    if (!view()->viewport()->rect().contains(local))
        return -1;
    return toChars(view()->positionAt(local));
}

void TranscriptAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The end goes first so that the start has the last word if both do not fit.
    view()->ensureVisible(toUnits(endIndex));
    view()->ensureVisible(toUnits(startIndex));
}

QString TranscriptAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    const TranscriptView* v = view();
    const int count = characterCount();
    if (offset < 0 || offset > count) {
        *startOffset = *endOffset = -1;
        return QString();
    }
    // Past the last character: the attributes of the last run, or of the next insertion.
    const qsizetype at = toUnits((offset == count && count > 0) ? count - 1 : offset);
    QColor colour = v->colourAt(at);
    // Without a valid colour there is no run to report: the range is empty and SelColor gives the
    // colour.
    if (colour.isValid()) {
        const auto [from, to] = v->colourRunAt(at);
        *startOffset = toChars(from);
        *endOffset = toChars(to);
    } else {
        colour = v->SelColor();
        *startOffset = *endOffset = offset;
    }

    // Keys in alphabetical order, each "name:value;", as Qt's own text edits give them.
    const QFont font = v->font();
    // A font sized in pixels has a point size of -1; its pixels are converted at 96 to the inch,
    // so 16 pixels give 12 points.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / 96.0;
    QString result;
    result += QStringLiteral("background-color:") + rgb(v->palette().color(QPalette::Base)) + u';';
    result += QStringLiteral("color:") + rgb(colour) + u';';
    result += QStringLiteral("font-family:\"") + font.family() + QStringLiteral("\";");
    result += QStringLiteral("font-size:") + QString::number(points) + QStringLiteral("pt;");
    result +=
        QStringLiteral("font-style:") + (font.italic() ? QStringLiteral("italic") : QStringLiteral("normal")) + u';';
    result += QStringLiteral("font-weight:") + QString::number(int(font.weight())) + u';';
    return result;
}

QAccessibleInterface* transcriptAccessibleFactory(const QString& className, QObject* object)
{
    // The name check comes before the cast, which checks nothing itself; a null result leaves the
    // object to other factories.
    if (className == QLatin1StringView("TranscriptView") && object && object->isWidgetType())
        return new TranscriptAccessible(static_cast<TranscriptView*>(object));
    return nullptr;
}
