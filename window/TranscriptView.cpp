/*
 * Shows a growing, coloured transcript in a scrolling viewport and lets the user select, copy and
 * read it by keyboard. Appended text goes into the buffer, whose blocks get a height guessed from
 * their length in an index; a block is laid out only when its exact height or shape is needed, and
 * the index is then corrected. The view's top is held as a block number and a pixel offset, from
 * which the scroll position is worked out, so corrections above it do not move what is shown.
 * Buffer, height index, layout cache, selection and top refer to the same blocks and positions, so
 * whatever changes one has to bring the others into step. Appends are gathered by a timer into one
 * layout of the end and one repaint for a frame.
 */
#include "TranscriptView.h"

#include "AfterFirstPaint.h"
#include "Colour.h"
#include "FormLayout.h"
#include "TranscriptAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <tuple>

namespace {

// Laid-out blocks kept, counted in characters (plus a little for each block).
constexpr int cacheCost = 32 * 1024;
// Keeps very short blocks from filling the cache without limit: a blank line costs 64, so at most
// 512 of them fit, while a full piece of 4096 characters costs 4160 and seven fit.
constexpr int blockCostOverhead = 64;
// Space between the text and the left and right edges.
constexpr int margin = 3;
// The frame rate assumed where the screen gives none, and the range believed.
constexpr qreal defaultRefreshRate = 60;
constexpr qreal slowestRefreshRate = 20;
constexpr qreal fastestRefreshRate = 240;

// Pixel positions are summed in 64 bits, since a long transcript can be taller than an int holds.
// Callers pass a value through here before the cast, so that a far-off position stays far off
// instead of wrapping round into view.
qint64 clampToInt(qint64 value)
{
    return std::clamp<qint64>(value, INT_MIN, INT_MAX);
}

// Copied text is plain, with the line breaks of this desktop.
QString plainText(QString text)
{
    // The pair has to go first: replacing the lone "\r" first would turn "a\r\nb" into "a\n\nb",
    // with a blank line that was not there.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

} // namespace

// One block as laid out for the present font and wrap width, with its height in whole pixels. It
// is cached under its block number, so the entry is stale as soon as the block's text, its number,
// the font or the width changes.
struct TranscriptView::BlockLayout {
    QTextLayout layout;
    int height = 0;
};

// ---- The view

TranscriptView::TranscriptView(QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_insertColour(TranscriptColours::own)
{
    m_syncTimer = new QTimer(this);
    m_syncTimer->setSingleShot(true);
    m_syncTimer->setTimerType(Qt::PreciseTimer);
    connect(m_syncTimer, &QTimer::timeout, this, [this] {
        // A paint may have done the sync before the timer ran out. Only the repaint is then left
        // to do here.
        if (m_syncPending)
            sync();
        if (m_repaintOnSync) {
            m_repaintOnSync = false;
            viewport()->update();
        }
    });
    // The index holds one height for each block, and an empty buffer already has one block, the
    // empty tail. This must come before the font is set below, because a font change can reach
    // rewrap() at once, and that reads the height of the top block.
    m_heights.push(0);
    m_cache.setMaxCost(cacheCost);
    m_option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_option.setAlignment(Qt::AlignLeft);

    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::black);
    colours.setColor(QPalette::Text, QColor::fromRgb(TranscriptColours::own));
    setPalette(colours);
    setFont(FontSpec{QLatin1StringView("Arial"), 9.75}.toFont());

    // With the bar permanently shown, the viewport's width does not depend on how tall the text
    // is. A bar that came and went would change the wrap width, and with it the heights that
    // decide whether a bar is needed.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    // paintEvent() fills its whole area before drawing, so Qt need not erase the background first.
    // The fill there cannot be left out while this is set.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    updateMetrics();
    // Once the window is on the screen (the view itself may be on a page not shown), so that the
    // first line in another script or with an emoji does not wait for it.
    QWidget* shown = window() == this ? viewport() : window();
    // The view may have been deleted by the time this runs; the QPointer is null then.
    new AfterFirstPaint(shown, [view = QPointer<TranscriptView>(this)] {
        if (view)
            GlyphFaces::findFallbacks(view->font());
    });
}

TranscriptView::~TranscriptView() = default;

QString TranscriptView::Text() const
{
    return m_buffer.text();
}

qsizetype TranscriptView::textLength() const
{
    return m_buffer.size();
}

// Replaces the whole text and goes back to following the end. Screen readers get the removal
// before appendText() reports the insertion, so the new text is announced into an empty view.
void TranscriptView::setText(const QString& text)
{
    // Screen readers are told the text as it was drawn, as they read it.
    const QString removed = QAccessible::isActive() ? displayedText(0, m_buffer.size()) : QString();
    m_buffer.clear();
    m_heights.clear();
    // Matches the single empty block that clear() leaves in the buffer; appendText() relies on the
    // index having an entry for the block that was open.
    m_heights.push(0);
    m_cache.clear();
    m_caret = 0;
    // Asked before the two ends are reset, as the answer is lost afterwards. The signal itself
    // waits until the new text is in place.
    const bool hadSelection = hasSelection();
    m_selectionAnchor = m_selectionPosition = 0;
    m_selecting = false;
    m_topBlock = 0;
    m_topOffset = 0;
    m_followEnd = true;
    if (QAccessible::isActive() && !removed.isEmpty()) {
        QAccessibleTextRemoveEvent event(this, 0, removed);
        QAccessible::updateAccessibility(&event);
    }
    appendText(text, m_insertColour);
    if (hadSelection)
        Q_EMIT selectionChanged();
    // appendText() returns early for an empty text, so the sync and the repaint are asked for here
    // as well; otherwise setText("") would leave the old text on the screen.
    m_heightsChanged = true;
    scheduleSync();
    viewport()->update();
}

qsizetype TranscriptView::SelStart() const
{
    return m_caret;
}

void TranscriptView::setSelStart(qsizetype position)
{
    m_caret = std::clamp<qsizetype>(position, 0, m_buffer.size());
}

QColor TranscriptView::SelColor() const
{
    return QColor::fromRgb(m_insertColour);
}

void TranscriptView::setSelColor(const QColor& colour)
{
    m_insertColour = colour.rgb();
}

// Adds at the end of the text whatever SelStart() or the selection says, and replaces nothing.
void TranscriptView::setSelText(const QString& text)
{
    appendText(text, m_insertColour);
}

void TranscriptView::setMaximumLength(qsizetype length)
{
    m_buffer.setMaximumLength(length);
    trimToMaximum();
}

void TranscriptView::setMaximumBlockCount(int count)
{
    m_buffer.setMaximumBlockCount(count);
    trimToMaximum();
}

// Adds text at the end and brings the height index, the caret and screen readers into step. Layout
// and scrolling are left to the next sync, so the cost here is that of the new text and not of
// what is visible.
void TranscriptView::appendText(const QString& text, QRgb colour)
{
    const qsizetype from = m_buffer.size();
    const int firstChanged = m_buffer.append(text, colour);
    if (firstChanged < 0)
        return;
    // The blocks from the one that was open on are new or have grown: their estimates replace
    // what the index held.
    m_cache.remove(firstChanged);
    // Blocks after the first changed one have numbers not used before, so there is no cached
    // layout of them to remove. If block 4 was open and "a\nb" arrives, block 4 grows and block 5
    // is new: one height is pushed, and the loop below visits both.
    while (m_heights.size() < blockCount())
        m_heights.push(0);
    for (int b = firstChanged; b < blockCount(); ++b) {
        const qint64 delta = estimatedHeight(b) - m_heights.at(b);
        if (delta != 0)
            m_heights.add(b, delta);
    }
    m_heightsChanged = true;
    const qsizetype end = m_buffer.size();
    m_caret = end;

    // Reported before the trim, while the offsets still count from the old start of the text. The
    // trim then reports its own removal against a text the screen reader already knows.
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent event(this, TranscriptAccessible::offsetFor(this, from), displayedText(from, end));
        QAccessible::updateAccessibility(&event);
    }
    trimToMaximum();
    scheduleSync();
    // The timer does the repaint, not this call, so many appends within a frame end in a single
    // paint.
    m_repaintOnSync = true;
}

void TranscriptView::trimToMaximum()
{
    // With a maximum of 1000 characters and 1001 present, the cut lies at or after 1001 - 750 =
    // 251. At most 750 characters stay, and at least 250 more fit before the length forces the
    // next trim. Zero means there is nothing to cut.
    const qsizetype cut = m_buffer.trimPoint();
    if (cut > 0)
        dropFront(cut);
}

// Takes the text before cut away and moves whatever counts in blocks or positions by the same
// amount. The buffer goes first, because it tells how many whole blocks went and whether the first
// one kept was shortened.
void TranscriptView::dropFront(qsizetype cut)
{
    // Screen readers are told the text as it was drawn, as they read it.
    const QString removed = QAccessible::isActive() ? displayedText(0, cut) : QString();

    const TranscriptBuffer::Dropped dropped = m_buffer.dropFront(cut);
    const int firstKept = dropped.blocks;
    const bool partial = dropped.partial;
    m_heights.dropFront(firstKept);
    if (dropped.shrunk)
        m_heights.shrinkToFit();
    // The first block kept lost some of its characters, so its old height no longer fits. The
    // others keep their heights, exact ones included.
    if (partial)
        m_heights.add(0, estimatedHeight(0) - m_heights.at(0));
    // Layouts are filed by block number, and the numbers have just moved; an entry left behind
    // would be drawn for the wrong block.
    m_cache.clear();
    m_heightsChanged = true;

    // Positions inside the dropped text end up at the new start: after a cut of 300, a caret at
    // 1000 moves to 700 and one at 100 to 0.
    m_caret = std::max<qsizetype>(0, m_caret - cut);
    const bool hadSelection = hasSelection();
    m_selectionAnchor = std::max<qsizetype>(0, m_selectionAnchor - cut);
    m_selectionPosition = std::max<qsizetype>(0, m_selectionPosition - cut);

    // A reader scrolled up keeps the same text in view, unless that text is gone.
    if (m_topBlock < firstKept || (m_topBlock == firstKept && partial)) {
        m_topBlock = 0;
        m_topOffset = 0;
        viewport()->update();
    } else {
        // The offset within the block stays as it is. With 10 blocks gone, block 25 at offset 7
        // becomes block 15 at offset 7, and since the heights above it left the index too, the
        // same pixels stay in view.
        m_topBlock -= firstKept;
    }
    // Comes after the top is renumbered, because scrollY() looks the top block up in the shortened
    // index.
    syncScrollBar();

    if (!removed.isEmpty()) {
        QAccessibleTextRemoveEvent event(this, 0, removed);
        QAccessible::updateAccessibility(&event);
    }
    if (hadSelection)
        Q_EMIT selectionChanged();
}

// Guesses a height from the number of characters alone, cheaply enough to be done for the whole
// transcript. With 250 characters of 6 pixels and a wrap width of 400, 1500 / 400 rounds up to 4
// lines. layoutOf() replaces the guess once the block is laid out.
int TranscriptView::estimatedHeight(int block) const
{
    if (isEmptyTail(block))
        return 0;
    const auto [start, end] = shownRange(block);
    const double width = double(end - start) * m_averageCharWidth;
    // A blank line has no width but still takes up one line.
    const int lines = std::max(1, int(std::ceil(width / m_wrapWidth)));
    return lines * m_lineHeight;
}

// Returns the block's layout, making it if it is not cached, and corrects the height index on the
// way, so a call can move the blocks below and the scroll range even though the method is const.
// The cache owns the result: use it before another block is laid out or the cache is cleared.
// Callers leave out the empty tail, which counts as zero pixels high, while an empty layout has
// one line.
const TranscriptView::BlockLayout* TranscriptView::layoutOf(int block) const
{
    if (const BlockLayout* cached = m_cache.object(block))
        return cached;

    const auto [start, end] = shownRange(block);
    // Characters are replaced one for one, so an offset in this string is the buffer position
    // minus start. The formats, the caret and the selection depend on that.
    const QString shown = displayedText(start, end);

    // Faces first, colours after: each range sets only its own properties, so the two merge.
    QList<QTextLayout::FormatRange> formats = m_faces.ranges(shown);
    const std::vector<TranscriptBuffer::ColourRun>& runs = m_buffer.runs();
    // Begins with the run that holds the block's first character, which may start well before it.
    // For a block from 100 to 150 and runs starting at 80 and 120, the ranges are 0 with length 20
    // and 20 with length 30.
    for (size_t run = m_buffer.runAt(start); run < runs.size() && runs[run].start < end; ++run) {
        QTextLayout::FormatRange range;
        range.start = int(std::max(runs[run].start, start) - start);
        range.length = int(std::min(m_buffer.runEnd(run), end) - start) - range.start;
        range.format.setForeground(QColor::fromRgb(runs[run].colour));
        if (range.length > 0)
            formats.append(range);
    }

    auto entry = std::make_unique<BlockLayout>();
    QTextLayout& layout = entry->layout;
    layout.setText(shown);
    layout.setFont(font());
    layout.setTextOption(m_option);
    layout.setFormats(formats);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    int y = 0;
    for (;;) {
        // Qt gives one line even for an empty text, so lineCount() is at least 1 and
        // lineAt(lineCount() - 1) is valid for the callers.
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(m_wrapWidth);
        line.setPosition(QPointF(0, y));
        // Lines are as high as the font's line spacing or higher, where a fallback face needs more
        // room. Rounding up to whole pixels keeps the sum here equal to what the integer index
        // adds up.
        y += std::max(m_lineHeight, int(std::ceil(line.height())));
    }
    layout.endLayout();
    entry->height = y;

    const qint64 delta = y - m_heights.at(block);
    if (delta != 0) {
        m_heights.add(block, delta);
        m_heightsChanged = true;
    }
    BlockLayout* result = entry.get();
    // QCache deletes an entry at once if it costs more than the whole cache. A block has at most
    // 4096 characters besides its line break, so this one stays, and the pointer taken above is
    // good to return; older entries may be evicted.
    m_cache.insert(block, entry.release(), int(shown.size()) + blockCostOverhead);
    return result;
}

int TranscriptView::exactHeight(int block) const
{
    return isEmptyTail(block) ? 0 : layoutOf(block)->height;
}

// Only reads the font and the width. After a change the cached layouts and the heights still
// follow the old values until rewrap() is called.
void TranscriptView::updateMetrics()
{
    m_faces = GlyphFaces(font());
    const QFontMetricsF metrics(font());
    m_lineHeight = std::max(1, int(std::ceil(metrics.lineSpacing())));
    m_averageCharWidth =
        metrics.averageCharWidth() > 0 ? metrics.averageCharWidth() : metrics.horizontalAdvance(QLatin1Char('x'));
    // At least 1, because estimatedHeight() divides by it and the viewport can be narrower than
    // its two margins.
    m_wrapWidth = std::max(1, viewport()->width() - 2 * margin);
}

// Starts afresh after a change of font or width: no old layout is kept, and heights go back to
// guesses. It goes through every block, but only by length, so the cost of real layout is still
// paid just for what is shown.
void TranscriptView::rewrap()
{
    m_cache.clear();
    std::vector<qint64> heights(static_cast<size_t>(blockCount()));
    for (int b = 0; b < blockCount(); ++b)
        heights[size_t(b)] = estimatedHeight(b);
    m_heights.assign(heights);
    // Keeps the top inside its block, which may be lower now: an offset of 45 becomes 29 when the
    // block shrinks from 60 to 30 pixels.
    m_topOffset = std::min<qint64>(m_topOffset, std::max<qint64>(0, m_heights.at(m_topBlock) - 1));
    m_heightsChanged = true;
    scheduleSync();
    viewport()->update();
}

// ---- Scrolling

int TranscriptView::frameInterval() const
{
    const QScreen* shownOn = screen();
    const qreal rate = shownOn && shownOn->refreshRate() > 0 ? shownOn->refreshRate() : defaultRefreshRate;
    // Whole milliseconds, rounded down: 16 at 60 Hz. The limits keep the result between 4 and 50
    // whatever the screen reports.
    return int(1000 / std::clamp(rate, slowestRefreshRate, fastestRefreshRate));
}

void TranscriptView::scheduleSync()
{
    // A pending sync keeps its time. Restarting the timer on each append would let a steady flood
    // put the sync off for as long as it lasts.
    if (m_syncPending)
        return;
    m_syncPending = true;
    // Many appends in a row cost one layout of the end and one scroll bar update. After a quiet
    // spell it runs from a zero timer, which the event loop serves after reading what the sockets
    // bring: a line typed here is laid out and painted after, not before, the peer's line that is
    // already waiting. Within a frame of the last one it waits for the next frame, so a flood is
    // read at the speed of the socket and painted at the speed of the screen.
    const qint64 since = m_lastSync.isValid() ? m_lastSync.elapsed() : qint64(INT_MAX);
    // With a 16 ms frame, a sync 5 ms ago means waiting 11 ms, and one 40 ms ago means no wait.
    // Before the first sync the huge value also gives zero.
    m_syncTimer->start(int(std::max<qint64>(0, frameInterval() - since)));
}

void TranscriptView::sync()
{
    m_syncPending = false;
    m_lastSync.start();
    // The end is laid out before the scroll bar is set, as that layout can change the total height
    // the bar's range comes from.
    if (m_followEnd)
        pinToEnd();
    syncScrollBar();
}

// Finds the top that puts the last line at the bottom edge, walking up from the end and laying out
// just the blocks that fit. In a view 100 high with an empty tail and blocks of 30, 40 and 60
// above it, 30 pixels are left when the block of 60 is reached, so it becomes the top at offset
// 30.
void TranscriptView::pinToEnd()
{
    qint64 room = viewport()->height();
    for (int b = blockCount() - 1; b >= 0; --b) {
        const qint64 height = exactHeight(b);
        if (height >= room) {
            m_topBlock = b;
            m_topOffset = height - room;
            return;
        }
        room -= height;
    }
    // The text is shorter than the view, so it starts at the upper edge.
    m_topBlock = 0;
    m_topOffset = 0;
}

void TranscriptView::syncScrollBar()
{
    const qint64 height = viewport()->height();
    if (!m_followEnd && scrollY() > m_heights.total() - height) {
        // What is left below the top no longer fills the view: show the end again.
        m_followEnd = true;
        pinToEnd();
        viewport()->update();
    }
    // Cleared only after pinToEnd(), whose layouts may have set it again; the values below already
    // include those corrections.
    m_heightsChanged = false;
    QScrollBar* bar = verticalScrollBar();
    // A change of the bar's value would otherwise come back through scrollContentsBy() as if the
    // user had scrolled, and overwrite the top and the following of the end.
    const QSignalBlocker blocker(bar);
    bar->setRange(0, int(std::clamp<qint64>(m_heights.total() - height, 0, INT_MAX)));
    bar->setPageStep(int(std::max<qint64>(height, 1)));
    bar->setSingleStep(m_lineHeight);
    bar->setValue(int(clampToInt(scrollY())));
}

qint64 TranscriptView::scrollY() const
{
    return m_heights.prefix(m_topBlock) + m_topOffset;
}

void TranscriptView::scrollToY(qint64 y)
{
    const qint64 bottom = std::max<qint64>(0, m_heights.total() - viewport()->height());
    y = std::clamp<qint64>(y, 0, bottom);
    std::tie(m_topBlock, m_topOffset) = m_heights.find(y);
    // Reaching the bottom turns following on and leaving it turns it off. A text shorter than the
    // view has its bottom at 0, so it is followed wherever y was.
    m_followEnd = y >= bottom;
    syncScrollBar();
    viewport()->update();
}

void TranscriptView::scrollContentsBy(int, int)
{
    // Only the user moves the scroll bar with its signals on: take the view's top from it.
    QScrollBar* bar = verticalScrollBar();
    std::tie(m_topBlock, m_topOffset) = m_heights.find(bar->value());
    m_followEnd = bar->value() >= bar->maximum();
    viewport()->update();
}

// Scrolls by the least that brings the position into view. In a view 300 high, a place from 310 to
// 324 needs 324 + 1 - 300 = 25 pixels, which puts its last row at 299.
void TranscriptView::ensureVisible(qsizetype position)
{
    const QRect place = characterRect(position);
    if (place.top() < 0)
        scrollToY(scrollY() + place.top());
    else if (place.bottom() >= viewport()->height())
        scrollToY(scrollY() + place.bottom() + 1 - viewport()->height());
}

// ---- Queries

QColor TranscriptView::colourAt(qsizetype position) const
{
    // The end of the text is a valid caret position but holds no character, so it has no colour;
    // the caller gets an invalid QColor.
    if (position < 0 || position >= m_buffer.size())
        return QColor();
    return QColor::fromRgb(m_buffer.runs()[m_buffer.runAt(position)].colour);
}

std::pair<qsizetype, qsizetype> TranscriptView::colourRunAt(qsizetype position) const
{
    if (position < 0 || position >= m_buffer.size())
        return {position, position};
    const size_t run = m_buffer.runAt(position);
    return {m_buffer.runs()[run].start, m_buffer.runEnd(run)};
}

QString TranscriptView::displayedText(qsizetype start, qsizetype end) const
{
    return m_buffer.displayedText(start, end);
}

qsizetype TranscriptView::lineStart(qsizetype position) const
{
    return m_buffer.lineStart(position);
}

qsizetype TranscriptView::lineEnd(qsizetype position) const
{
    return m_buffer.lineEnd(position);
}

// Steps back over the line break, both characters of it for "\r\n": for "ab\r\n" at position 10,
// lineEnd() gives 14 and the result is 12. A last line without a break ends at the end of the
// text.
qsizetype TranscriptView::lineContentEnd(qsizetype position) const
{
    const qsizetype from = lineStart(position);
    qsizetype to = lineEnd(position);
    const QString& text = m_buffer.text();
    if (to > from && TranscriptBuffer::isLineBreak(text.at(to - 1))) {
        --to;
        if (to > from && text.at(to) == u'\n' && text.at(to - 1) == u'\r')
            --to;
    }
    return to;
}

// The furthest place the reading caret goes by key. After a final line break that is the end of
// the line before, not the empty tail: 2 for "hi\n".
qsizetype TranscriptView::lastCaretPosition() const
{
    const qsizetype size = m_buffer.size();
    if (size > 0 && TranscriptBuffer::isLineBreak(m_buffer.text().at(size - 1)))
        return lineContentEnd(size - 1);
    return size;
}

// ---- Reading

void TranscriptView::setHandOn(QWidget* line)
{
    // The shortcuts are made when a first target is set. Making them again for a later one would
    // leave two for the same key, which Qt treats as ambiguous.
    const bool first = !m_handOn;
    m_handOn = line;
    if (!isReading())
        setFocusProxy(line);
    if (!first)
        return;
    // The key that moves between the panes of a window, from anywhere on the view's page.
    QWidget* page = parentWidget() ? parentWidget() : this;
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_F6), QKeySequence(Qt::SHIFT | Qt::Key_F6)}) {
        auto* shortcut = new QShortcut(keys, page);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (isReading())
                stopReading();
            else
                startReading();
        });
    }
}

bool TranscriptView::isReading() const
{
    // hasFocus() would also hold while the focus proxy has the focus.
    return QApplication::focusWidget() == this;
}

void TranscriptView::startReading()
{
    // The focus never goes to a view the user cannot see.
    if (!isVisible())
        return;
    // A selection already made is kept, and reading goes on from it; otherwise it starts at the
    // newest line.
    if (!hasSelection()) {
        const qsizetype newest = lineStart(lastCaretPosition());
        setSelection(newest, newest);
    }
    // The proxy has to go first, because setFocus() on a widget with a proxy gives the focus to
    // the proxy. focusOutEvent() puts it back.
    setFocusProxy(nullptr);
    setFocus(Qt::ShortcutFocusReason);
    ensureVisible(caretPosition());
    viewport()->update();
}

void TranscriptView::stopReading()
{
    if (m_handOn && m_handOn->isVisible())
        m_handOn->setFocus(Qt::ShortcutFocusReason);
}

qsizetype TranscriptView::nextCharacter(qsizetype position) const
{
    if (position >= lastCaretPosition())
        return position;
    const qsizetype end = lineContentEnd(position);
    // From the end of a line's content the caret passes the whole break in one step: in "ab\r\ncd"
    // it goes from 2 to 4 and does not stop between "\r" and "\n". previousCharacter() goes from 4
    // back to 2.
    if (position >= end)
        return lineEnd(position);
    // A grapheme is a few characters: a short stretch of text is enough to find its end.
    constexpr qsizetype reach = 32;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, displayedText(position, std::min(end, position + reach)));
    const qsizetype next = finder.toNextBoundary();
    return next > 0 ? position + next : std::min(end, position + 1);
}

qsizetype TranscriptView::previousCharacter(qsizetype position) const
{
    if (position <= 0)
        return 0;
    const qsizetype start = lineStart(position);
    if (position == start)
        return lineContentEnd(position - 1);
    constexpr qsizetype reach = 32;
    const qsizetype from = std::max(start, position - reach);
    const QString stretch = displayedText(from, position);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, stretch);
    finder.toEnd();
    const qsizetype previous = finder.toPreviousBoundary();
    return previous >= 0 ? from + previous : position - 1;
}

// Goes to the start of the next word: from 0 in "one two", the boundary at 3 only ends a word, so
// the result is 4. The search covers 256 characters of the line, and if no word starts there it
// stops at the end of that stretch, so a huge unbroken line is crossed in steps.
qsizetype TranscriptView::nextWord(qsizetype position) const
{
    const qsizetype end = lineContentEnd(position);
    if (position >= end)
        return nextCharacter(position);
    constexpr qsizetype reach = 256;
    const QString stretch = displayedText(position, std::min(end, position + reach));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, stretch);
    for (qsizetype next = finder.toNextBoundary(); next > 0 && next < stretch.size(); next = finder.toNextBoundary()) {
        if (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
            return position + next;
    }
    return position + stretch.size();
}

qsizetype TranscriptView::previousWord(qsizetype position) const
{
    const qsizetype start = lineStart(position);
    if (position <= start)
        return previousCharacter(position);
    constexpr qsizetype reach = 256;
    const qsizetype from = std::max(start, position - reach);
    const QString stretch = displayedText(from, position);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, stretch);
    finder.toEnd();
    for (qsizetype previous = finder.toPreviousBoundary(); previous > 0; previous = finder.toPreviousBoundary()) {
        if (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
            return from + previous;
    }
    // The loop ends at boundary 0 without looking at it, so a word at the very start of the
    // stretch is reached here.
    return from;
}

qsizetype TranscriptView::lineAway(qsizetype position, int lines) const
{
    // Lines are whole paragraphs here, not wrapped rows, and the column is counted in characters
    // from the paragraph's start.
    const qsizetype column = position - lineStart(position);
    qsizetype line = lineStart(position);
    for (int i = 0; i < std::abs(lines); ++i) {
        if (lines > 0) {
            const qsizetype next = lineEnd(line);
            if (next > lastCaretPosition() || next == line)
                return i == 0 ? lastCaretPosition() : std::min(line + column, lineContentEnd(line));
            line = next;
        } else {
            // Up from the first line goes to the very start. A page that runs out of lines on its
            // way stops in the first line but keeps the column.
            if (line == 0)
                return i == 0 ? 0 : std::min(column, lineContentEnd(0));
            line = lineStart(line - 1);
        }
    }
    qsizetype target = std::min(line + column, lineContentEnd(line));
    const QString& text = m_buffer.text();
    // The same column can fall between the two halves of a surrogate pair in another line; the
    // caret then goes before the pair.
    if (target > line && target < text.size() && text.at(target).isLowSurrogate() &&
        text.at(target - 1).isHighSurrogate())
        --target;
    return target;
}

bool TranscriptView::readingKey(QKeyEvent* event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const qsizetype at = caretPosition();
    // One row less than fits, so that some text stays in sight: 300 pixels at 15 a row give 19.
    // lineAway() counts paragraphs, so wrapped text moves by more than a screen.
    const int pageLines = std::max(1, viewport()->height() / m_lineHeight - 1);
    qsizetype to = at;
    switch (event->key()) {
    case Qt::Key_Left: to = control ? previousWord(at) : previousCharacter(at); break;
    case Qt::Key_Right: to = control ? nextWord(at) : nextCharacter(at); break;
    case Qt::Key_Up: to = lineAway(at, -1); break;
    case Qt::Key_Down: to = lineAway(at, 1); break;
    case Qt::Key_PageUp: to = lineAway(at, -pageLines); break;
    case Qt::Key_PageDown: to = lineAway(at, pageLines); break;
    case Qt::Key_Home: to = control ? 0 : lineStart(at); break;
    case Qt::Key_End: to = control ? lastCaretPosition() : lineContentEnd(at); break;
    case Qt::Key_Escape: stopReading(); return true;
    default: return false;
    }
    moveSelectionTo(to, shift);
    ensureVisible(to);
    return true;
}

QRect TranscriptView::characterRect(qsizetype position) const
{
    position = std::clamp<qsizetype>(position, 0, m_buffer.size());
    const int block = blockAt(position);
    if (isEmptyTail(block)) {
        const qint64 top = m_heights.prefix(block) - scrollY();
        return QRect(margin, int(clampToInt(top)), 1, m_lineHeight);
    }
    const BlockLayout* entry = layoutOf(block);
    // Taken after layoutOf(), not before. If the block lies above the view's top and layout
    // corrects its height from 15 to 45, scrollY() grows by 30, and an earlier value would put the
    // rectangle in the wrong place.
    const qint64 top = m_heights.prefix(block) - scrollY();
    const auto [start, end] = shownRange(block);
    const int local = int(std::min(position, end) - start);
    QTextLine line = entry->layout.lineForTextPosition(local);
    if (!line.isValid())
        line = entry->layout.lineAt(entry->layout.lineCount() - 1);
    const qreal x = line.cursorToX(local);
    qreal right = x + m_averageCharWidth;
    if (position < end) {
        int next = local + 1;
        if (next < int(end - start) && m_buffer.text().at(position).isHighSurrogate())
            ++next;
        right = line.cursorToX(next);
    }
    // In right-to-left text the next cursor position lies to the left, so the two edges are put in
    // order first.
    const int left = int(std::floor(std::min(x, right)));
    const int width = std::max(1, int(std::ceil(std::max(x, right))) - left);
    return QRect(left + margin, int(clampToInt(top + qint64(line.y()))), width, m_lineHeight);
}

qsizetype TranscriptView::positionAt(const QPoint& point) const
{
    const qint64 y = scrollY() + point.y();
    if (y < 0)
        return 0;
    if (y >= m_heights.total())
        return m_buffer.size();
    const auto [block, offset] = m_heights.find(y);
    if (isEmptyTail(block))
        return m_buffer.size();
    const BlockLayout* entry = layoutOf(block);
    const QTextLayout& layout = entry->layout;
    const auto [start, end] = shownRange(block);
    for (int l = 0; l < layout.lineCount(); ++l) {
        const QTextLine line = layout.lineAt(l);
        // Takes the row whose successor starts below the point; the last row takes what is left.
        // With rows at 0, 15 and 30, an offset of 20 belongs to the second.
        if (l + 1 == layout.lineCount() || offset < layout.lineAt(l + 1).y()) {
            const int local = line.xToCursor(point.x() - margin);
            return start + std::clamp<qsizetype>(local, 0, end - start);
        }
    }
    return end;
}

// ---- Selection and copy

qsizetype TranscriptView::selectionStart() const
{
    return std::min(m_selectionAnchor, m_selectionPosition);
}

qsizetype TranscriptView::selectionEnd() const
{
    return std::max(m_selectionAnchor, m_selectionPosition);
}

QString TranscriptView::selectedText() const
{
    return m_buffer.text().mid(selectionStart(), selectionEnd() - selectionStart());
}

// Mouse, keyboard and menu change the selection through here. The new ends are stored before
// screen readers and listeners are told, so whoever asks back sees the new state. A bare caret
// that moves counts as no change of selection: it is repainted only while reading and sends no
// selectionChanged().
void TranscriptView::setSelection(qsizetype anchor, qsizetype position)
{
    anchor = std::clamp<qsizetype>(anchor, 0, m_buffer.size());
    position = std::clamp<qsizetype>(position, 0, m_buffer.size());
    if (anchor == m_selectionAnchor && position == m_selectionPosition)
        return;
    const bool changed = hasSelection() || anchor != position;
    const bool caretMoved = position != m_selectionPosition;
    m_selectionAnchor = anchor;
    m_selectionPosition = position;
    if (changed || (caretMoved && isReading()))
        viewport()->update();
    if (changed && QAccessible::isActive()) {
        QAccessibleTextSelectionEvent event(this, TranscriptAccessible::offsetFor(this, selectionStart()),
                                            TranscriptAccessible::offsetFor(this, selectionEnd()));
        QAccessible::updateAccessibility(&event);
    }
    // Screen readers read what the caret reaches.
    if (caretMoved && QAccessible::isActive()) {
        QAccessibleTextCursorEvent event(this, TranscriptAccessible::offsetFor(this, position));
        QAccessible::updateAccessibility(&event);
    }
    if (changed)
        Q_EMIT selectionChanged();
}

void TranscriptView::selectAll()
{
    setSelection(0, m_buffer.size());
}

void TranscriptView::clearSelection()
{
    setSelection(m_selectionPosition, m_selectionPosition);
}

void TranscriptView::copy() const
{
    if (!hasSelection())
        return;
    // Copies the characters as received, not the symbols drawn in place of control characters.
    QGuiApplication::clipboard()->setText(plainText(selectedText()));
}

QMenu* TranscriptView::createContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QAction* copyAction = menu->addAction(QStringLiteral("Copy"));
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    connect(copyAction, &QAction::triggered, this, [this] { copy(); });
    QAction* selectAllAction = menu->addAction(QStringLiteral("Select All"));
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setEnabled(m_buffer.size() > 0);
    connect(selectAllAction, &QAction::triggered, this, &TranscriptView::selectAll);
    bool separated = false;
    for (const QPointer<QAction>& action : std::as_const(m_contextActions)) {
        // Extra actions may have been deleted since they were added. The separator waits for the
        // first one still there, so the menu does not end in an empty section.
        if (!action)
            continue;
        if (!separated)
            menu->addSeparator();
        separated = true;
        menu->addAction(action);
    }
    return menu;
}

void TranscriptView::moveSelectionTo(qsizetype position, bool keepAnchor)
{
    setSelection(keepAnchor ? m_selectionAnchor : position, position);
}

void TranscriptView::selectWordAt(qsizetype position)
{
    const int block = blockAt(position);
    const auto [start, end] = shownRange(block);
    const auto isWordChar = [](QChar c) { return c.isLetterOrNumber() || c.isMark() || c == u'_'; };
    // A character outside a word is selected by itself: a double click on the "-" in "a-b" selects
    // just that. At the end of the content the selection is empty.
    if (position >= end || !isWordChar(m_buffer.text().at(position))) {
        setSelection(position, std::min(position + 1, end));
        return;
    }
    qsizetype first = position;
    while (first > start && isWordChar(m_buffer.text().at(first - 1)))
        --first;
    qsizetype last = position;
    while (last < end && isWordChar(m_buffer.text().at(last)))
        ++last;
    setSelection(first, last);
}

// ---- Events

bool TranscriptView::event(QEvent* event)
{
    // Accepting the override makes Qt deliver the key to keyPressEvent(). Otherwise a shortcut of
    // the window for the same keys would take it and this view's selection would not be copied.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TranscriptView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    painter.fillRect(area, palette().color(QPalette::Base));
    // Text may have come in since the last sync, so the top is settled before it is read below.
    // The timer keeps running and later finds only its repaint to do.
    if (m_syncPending)
        sync();

    const int height = viewport()->height();
    const qsizetype selectedFrom = selectionStart();
    const qsizetype selectedTo = selectionEnd();
    QTextCharFormat highlight;
    highlight.setBackground(palette().brush(QPalette::Highlight));
    highlight.setForeground(palette().brush(QPalette::HighlightedText));

    qint64 y = -m_topOffset;
    for (int b = m_topBlock; b < blockCount() && y < height; ++b) {
        if (isEmptyTail(b))
            break;
        const BlockLayout* entry = layoutOf(b);
        // The offset may rest on a guessed height that layout has just found too large. Without
        // the correction the top block would lie wholly above the view while still counting as the
        // top.
        if (b == m_topBlock && m_topOffset >= entry->height) {
            m_topOffset = std::max(0, entry->height - 1);
            y = -m_topOffset;
        }
        if (y + entry->height > area.top() && y <= area.bottom()) {
            const QPointF origin(margin, qreal(y));
            QList<QTextLayout::FormatRange> selections;
            const auto [start, end] = shownRange(b);
            if (selectedFrom < selectedTo && selectedFrom < blockEnd(b) && selectedTo > start) {
                QTextLayout::FormatRange range;
                range.start = int(std::max(selectedFrom, start) - start);
                range.length = int(std::min(selectedTo, end) - start) - range.start;
                range.format = highlight;
                if (range.length > 0)
                    selections.append(range);
                // Pieces of a long paragraph other than its last have no break, so end equals
                // blockEnd(b) and their selection stops with the text.
                if (selectedTo > end && end < blockEnd(b)) {
                    // The line break is selected too: highlight the rest of the last line.
                    const QTextLine last = entry->layout.lineAt(entry->layout.lineCount() - 1);
                    const qreal from = origin.x() + last.naturalTextWidth();
                    painter.fillRect(QRectF(from, origin.y() + last.y(), viewport()->width() - from, m_lineHeight),
                                     highlight.background());
                }
            }
            entry->layout.draw(&painter, origin, selections, QRectF(area));
        }
        y += entry->height;
    }
    if (isReading()) {
        const QRect caret = characterRect(m_selectionPosition);
        painter.fillRect(QRect(caret.left(), caret.top(), 1, caret.height()), palette().color(QPalette::Text));
    }
    // Layouts made while painting may have corrected heights, so the bar's range and value are
    // brought up to date once drawing is done.
    if (m_heightsChanged)
        syncScrollBar();
}

void TranscriptView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    const int wrapWidth = std::max(1, viewport()->width() - 2 * margin);
    if (wrapWidth != m_wrapWidth) {
        m_wrapWidth = wrapWidth;
        rewrap();
    } else {
        // Height alone does not change the wrapping, but the end has to be pinned again and the
        // bar needs a new page step and range.
        scheduleSync();
    }
}

void TranscriptView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The new metrics come first, since rewrap() estimates with them.
        updateMetrics();
        rewrap();
    }
}

void TranscriptView::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (readingKey(event))
        return;
    // A character typed while reading goes to the chat line, where typing goes; nothing is typed
    // into the view itself, and no other key with a text (Return, Backspace) does anything here.
    const QString text = event->text();
    // shownChar() returns a printable character unchanged and a control character as a symbol, so
    // comparing the two tells typing from Return, Backspace and the like. A tab comes back
    // unchanged too and is ruled out separately.
    const bool typed = !text.isEmpty() && TranscriptBuffer::shownChar(text.at(0)) == text.at(0) &&
                       text.at(0) != u'\t' &&
                       !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (typed && m_handOn && isReading()) {
        // The focus moves first, then the key is sent by hand: this press was already delivered
        // here, and moving the focus does not deliver it again.
        stopReading();
        QKeyEvent forwarded(event->type(), event->key(), event->modifiers(), text, event->isAutoRepeat(),
                            ushort(event->count()));
        QCoreApplication::sendEvent(m_handOn, &forwarded);
        return;
    }
    // Keys with a text stay accepted and end here; the rest are left to the base class.
    if (text.isEmpty())
        QAbstractScrollArea::keyPressEvent(event);
}

void TranscriptView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The caret is drawn only while reading, so gaining or losing the focus needs a repaint.
    viewport()->update();
}

void TranscriptView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // Reading is over once the focus has gone elsewhere in the window; while another window is
    // active (a note's box) it comes back here.
    if (m_handOn && window()->focusWidget() != this)
        setFocusProxy(m_handOn);
    viewport()->update();
}

void TranscriptView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    moveSelectionTo(positionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    m_selecting = true;
}

void TranscriptView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    // Dragging past an edge scrolls by as much as the pointer is past it.
    const QPoint point = event->position().toPoint();
    if (point.y() < 0)
        scrollToY(scrollY() + point.y());
    else if (point.y() >= viewport()->height())
        scrollToY(scrollY() + point.y() - viewport()->height() + 1);
    // Looked up after the scroll, so the selection reaches the text now under the pointer.
    moveSelectionTo(positionAt(point), true);
}

void TranscriptView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_selecting) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Only some platforms, X11 for one, have a separate clipboard for text selected with the
    // mouse. The ordinary clipboard is left as it was.
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(plainText(selectedText()), QClipboard::Selection);
}

void TranscriptView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    selectWordAt(positionAt(event->position().toPoint()));
    // Dragging on after a double click extends the selection by character, from the start of the
    // word, which is now the anchor.
    m_selecting = true;
}

void TranscriptView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu(this);
    // popup() returns at once, so the menu has to delete itself when it closes; otherwise each
    // right click would leave one behind until the view is gone.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
