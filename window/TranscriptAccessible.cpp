#include "TranscriptAccessible.h"

#include "TranscriptView.h"

#include <QApplication>

#include <algorithm>
#include <climits>

namespace {

int toOffset(qsizetype position)
{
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

TranscriptView* TranscriptAccessible::view() const
{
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
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

void TranscriptAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0 && view()->hasSelection()) {
        *startOffset = toOffset(view()->selectionStart());
        *endOffset = toOffset(view()->selectionEnd());
    }
}

int TranscriptAccessible::selectionCount() const
{
    return view()->hasSelection() ? 1 : 0;
}

void TranscriptAccessible::addSelection(int startOffset, int endOffset)
{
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
        view()->setSelection(startOffset, endOffset);
}

int TranscriptAccessible::cursorPosition() const
{
    return toOffset(view()->SelStart());
}

void TranscriptAccessible::setCursorPosition(int position)
{
    view()->setSelStart(position);
}

QString TranscriptAccessible::text(int startOffset, int endOffset) const
{
    const int count = characterCount();
    startOffset = std::clamp(startOffset, 0, count);
    endOffset = std::clamp(endOffset, startOffset, count);
    return view()->displayedText(startOffset, endOffset);
}

int TranscriptAccessible::characterCount() const
{
    return toOffset(view()->textLength());
}

std::pair<int, int> TranscriptAccessible::unitAt(int offset, QAccessible::TextBoundaryType boundaryType) const
{
    const TranscriptView* v = view();
    const int count = characterCount();
    switch (boundaryType) {
    case QAccessible::NoBoundary: return {0, count};
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary: return {toOffset(v->lineStart(offset)), toOffset(v->lineEnd(offset))};
    case QAccessible::CharBoundary: {
        if (offset >= count)
            return {count, count};
        const QString pair = v->displayedText(std::max(0, offset - 1), std::min(count, offset + 2));
        const int at = offset == 0 ? 0 : 1;
        if (at == 1 && pair.at(1).isLowSurrogate() && pair.at(0).isHighSurrogate())
            return {offset - 1, offset + 1};
        if (at + 1 < pair.size() && pair.at(at).isHighSurrogate() && pair.at(at + 1).isLowSurrogate())
            return {offset, offset + 2};
        return {offset, offset + 1};
    }
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary: {
        // Words and sentences never cross a line, so only the line is searched.
        const int lineFrom = toOffset(v->lineStart(offset));
        const int lineTo = toOffset(v->lineEnd(offset));
        if (lineFrom == lineTo)
            return {lineFrom, lineTo};
        const QString line = v->displayedText(lineFrom, lineTo);
        const auto [from, to] = unitIn(line, std::min(offset - lineFrom, int(line.size()) - 1),
                                       boundaryType == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                                 : QTextBoundaryFinder::Sentence);
        return {lineFrom + from, lineFrom + to};
    }
    }
    return {offset, offset};
}

QRect TranscriptAccessible::characterRect(int offset) const
{
    const QRect place = view()->characterRect(offset);
    return QRect(view()->viewport()->mapToGlobal(place.topLeft()), place.size());
}

int TranscriptAccessible::offsetAtPoint(const QPoint& point) const
{
    const QPoint local = view()->viewport()->mapFromGlobal(point);
    if (!view()->viewport()->rect().contains(local))
        return -1;
    return toOffset(view()->positionAt(local));
}

void TranscriptAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    view()->ensureVisible(endIndex);
    view()->ensureVisible(startIndex);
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
    const int at = (offset == count && count > 0) ? count - 1 : offset;
    QColor colour = v->colourAt(at);
    if (colour.isValid()) {
        const auto [from, to] = v->colourRunAt(at);
        *startOffset = toOffset(from);
        *endOffset = toOffset(to);
    } else {
        colour = v->SelColor();
        *startOffset = *endOffset = offset;
    }

    // Keys in alphabetical order, each "name:value;", as Qt's own text edits give them.
    const QFont font = v->font();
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
    if (className == QLatin1StringView("TranscriptView") && object && object->isWidgetType())
        return new TranscriptAccessible(static_cast<TranscriptView*>(object));
    return nullptr;
}
