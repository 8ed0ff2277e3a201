#pragma once

#include "GlyphFaces.h"
#include "HeightIndex.h"
#include "Transcript.h"
#include "TranscriptBuffer.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTextOption>

#include <utility>
#include <vector>

class QAction;
class QMenu;
class QTimer;
class QTextLayout;

// The conversation, drawn by the view itself so that an append costs the same with a thousand
// entries or a million.
//
// The text, its colour runs and its blocks (paragraphs, and pieces of long ones) live in a
// TranscriptBuffer, which also trims them. Only the blocks on screen are laid out (a few are kept
// in a small cache); every other block carries an estimate of its wrapped height, which is
// corrected the first time the block is laid out. Heights sit in a HeightIndex, so finding the
// block at a given height and the height above a block take O(log n).
//
// The view only ever grows at its end: text inserted with the caret anywhere else is appended
// at the end all the same, and the caret then stands after it. The final line after the last
// line break takes no room until something is written on it, so the last entry sits at the
// bottom edge.
//
// The view keeps the most recent maximumLength() characters in at most maximumBlockCount() blocks,
// as a terminal keeps its scroll-back: once either grows past its maximum, the oldest whole lines
// are dropped from the top, down to three quarters of it, so that a peer that never stops costs
// bounded memory and the copying is spread thin. (Each block costs memory of its own, so a peer
// sending nothing but line breaks is held by the count of blocks rather than of characters.) A
// single line longer than the maximum loses its oldest pieces instead. Positions (caret,
// selection, colour runs) then count from the new start.
//
// Layout and painting follow the text at most once a frame: a line after a quiet spell is laid out
// and painted at once, and lines that keep coming wait for the next frame.
//
// Scrolling is in pixels. While the view shows the end it keeps showing the end as entries
// arrive; once the user has scrolled up it stays where it is until the user scrolls back down.
//
// Peer text may hold any character: it is laid out as plain text, never as markup, and control
// characters are drawn as visible symbols (the Control Pictures block; U+FFFD for C1 codes).
//
// The view hands any focus it gets on to its chat line (setHandOn), so a click on it puts the
// user in the chat line. F6 or Shift+F6 on its page enters it for reading instead: a read-only
// caret moves by character, word, line and page with the usual keys (Shift selects, Ctrl+C
// copies), Ctrl+Home and Ctrl+End go to the first and the last line, and screen readers follow
// the caret. Escape or F6 goes back to the chat line, and a character typed while reading goes
// there too. Nothing typed in the view is inserted or sent.
class TranscriptView : public QAbstractScrollArea, public Transcript {
    Q_OBJECT

public:
    explicit TranscriptView(QWidget* parent = nullptr);
    ~TranscriptView() override;

    // Shares the string: a copy kept while the view grows costs a copy of the whole conversation.
    QString Text() const override;
    qsizetype textLength() const override;
    void setText(const QString& text) override;
    qsizetype SelStart() const override;
    void setSelStart(qsizetype position) override;
    QColor SelColor() const override;
    void setSelColor(const QColor& colour) override;
    void setSelText(const QString& text) override;

    // The most characters kept; 32 Mi unless set. Setting a smaller one trims at once.
    qsizetype maximumLength() const { return m_buffer.maximumLength(); }
    void setMaximumLength(qsizetype length);
    // The most blocks kept (lines, or pieces of a line too long to lay out whole, and the empty
    // line after the last line break); 1 Mi unless set. Setting a smaller one trims at once.
    int maximumBlockCount() const { return m_buffer.maximumBlockCount(); }
    void setMaximumBlockCount(int count);

    // The colour of the character at position; invalid outside the text.
    QColor colourAt(qsizetype position) const;
    // The colour run holding position, as [start, end).
    std::pair<qsizetype, qsizetype> colourRunAt(qsizetype position) const;
    // The text between two positions as it is laid out and drawn: control characters replaced by
    // their symbols, line breaks kept.
    QString displayedText(qsizetype start, qsizetype end) const;

    // Lines are paragraphs: the start of the line holding position, and the position after its
    // line break (the end of the text for the last line).
    qsizetype lineStart(qsizetype position) const;
    qsizetype lineEnd(qsizetype position) const;
    // The end of the line holding position, before its line break.
    qsizetype lineContentEnd(qsizetype position) const;

    // The control that takes any focus the view gets, but while the user reads the view; its F6
    // keys work from the controls of the view's parent.
    void setHandOn(QWidget* line);
    // Takes the focus for reading, the caret on the newest line unless text is selected.
    void startReading();
    // Gives the focus back to the control it hands on to.
    void stopReading();
    bool isReading() const;
    // The reading caret: the moving end of the selection.
    qsizetype caretPosition() const { return m_selectionPosition; }
    // The last place the caret reaches: the end of the last line's text.
    qsizetype lastCaretPosition() const;

    // The user's selection, independent of the caret the handlers move.
    qsizetype selectionStart() const;
    qsizetype selectionEnd() const;
    bool hasSelection() const { return m_selectionAnchor != m_selectionPosition; }
    QString selectedText() const;
    void setSelection(qsizetype anchor, qsizetype position);
    void selectAll();
    void clearSelection();
    // The selection to the clipboard, as plain text with "\n" line breaks.
    void copy() const;
    // The menu the right mouse button opens; the caller owns it.
    QMenu* createContextMenu(QWidget* parent);
    // An action of the window's offered after the view's own in its context menu.
    void addContextAction(QAction* action) { m_contextActions.append(action); }

    // Geometry in viewport coordinates.
    QRect characterRect(qsizetype position) const;
    // The position nearest to a point of the viewport.
    qsizetype positionAt(const QPoint& point) const;
    // Scrolls as little as needed to show the line holding position.
    void ensureVisible(qsizetype position);
    bool isFollowingEnd() const { return m_followEnd; }
    // Whether the newest text waits to be laid out (at the latest, by the next frame).
    bool isLayoutPending() const { return m_syncPending; }

Q_SIGNALS:
    void selectionChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct BlockLayout;

    void appendText(const QString& text, QRgb colour);
    void trimToMaximum();
    void dropFront(qsizetype cut);
    int blockCount() const { return m_buffer.blockCount(); }
    int blockAt(qsizetype position) const { return m_buffer.blockAt(position); }
    qsizetype blockEnd(int block) const { return m_buffer.blockEnd(block); }
    // The block's characters without its line break.
    std::pair<qsizetype, qsizetype> shownRange(int block) const { return m_buffer.shownRange(block); }
    bool isEmptyTail(int block) const { return m_buffer.isEmptyTail(block); }
    int estimatedHeight(int block) const;
    const BlockLayout* layoutOf(int block) const;
    int exactHeight(int block) const;
    void updateMetrics();
    void rewrap();

    int frameInterval() const;
    void scheduleSync();
    void sync();
    void pinToEnd();
    void syncScrollBar();
    qint64 scrollY() const;
    void scrollToY(qint64 y);

    void moveSelectionTo(qsizetype position, bool keepAnchor);
    bool readingKey(QKeyEvent* event);
    qsizetype nextCharacter(qsizetype position) const;
    qsizetype previousCharacter(qsizetype position) const;
    qsizetype nextWord(qsizetype position) const;
    qsizetype previousWord(qsizetype position) const;
    // The same column `lines` lines down (or up, for a negative count), within the text.
    qsizetype lineAway(qsizetype position, int lines) const;
    void selectWordAt(qsizetype position);

    TranscriptBuffer m_buffer;
    QList<QPointer<QAction>> m_contextActions;
    mutable HeightIndex m_heights;
    mutable QCache<int, BlockLayout> m_cache;
    mutable bool m_heightsChanged = false;

    qsizetype m_caret = 0;
    QRgb m_insertColour;
    qsizetype m_selectionAnchor = 0;
    qsizetype m_selectionPosition = 0;
    bool m_selecting = false;
    QWidget* m_handOn = nullptr;

    // What the view shows: the top block and how many pixels of it are scrolled away.
    int m_topBlock = 0;
    qint64 m_topOffset = 0;
    bool m_followEnd = true;
    bool m_syncPending = false;
    bool m_repaintOnSync = false;
    QTimer* m_syncTimer = nullptr;
    bool m_syncing = false;
    QElapsedTimer m_lastSync;

    GlyphFaces m_faces;
    QTextOption m_option;
    int m_wrapWidth = 1;
    int m_lineHeight = 1;
    qreal m_averageCharWidth = 1;
};
