#pragma once

#include <QRgb>
#include <QString>

#include <utility>
#include <vector>

// The transcript's text, without a widget: one growing string, an array of colour runs and an
// array of blocks. A block is a paragraph (text up to and including its line break: "\r\n", a
// lone "\r" or a lone "\n"); a paragraph longer than a few thousand characters is cut into
// several blocks, after a space where there is one, so that a long line costs no more to lay out
// than its visible part. The last block is the one still open; after a final line break it is
// empty (the empty tail).
//
// Text only ever goes in at the end. The buffer keeps the most recent maximumLength() characters
// in at most maximumBlockCount() blocks: once either grows past its maximum, the oldest whole
// lines are dropped from the top, down to three quarters of it, so that a peer that never stops
// costs bounded memory and the copying is spread thin. A single line longer than the maximum
// loses its oldest pieces instead. Positions then count from the new start.
class TranscriptBuffer {
public:
    struct ColourRun {
        qsizetype start;
        QRgb colour;
    };

    // What a trim took from the top.
    struct Dropped {
        qsizetype characters = 0;
        int blocks = 0;       // whole blocks gone; the others move up by this many
        bool partial = false; // the first block kept lost its first characters
        bool shrunk = false;  // the arrays gave back storage far beyond the maximum
    };

    // The whole text; a copy of it shares the string.
    const QString& text() const { return m_text; }
    qsizetype size() const { return m_text.size(); }
    void clear();
    // Appends text in one colour and returns the first block it changed (that block and every
    // one after it are new or have grown), or -1 for an empty text. Does not trim.
    int append(const QString& text, QRgb colour);

    // The most characters kept; 32 Mi unless set (at least 1).
    qsizetype maximumLength() const { return m_maximumLength; }
    void setMaximumLength(qsizetype length);
    // The most blocks kept, counting the empty tail; 1 Mi unless set (at least 2).
    int maximumBlockCount() const { return m_maximumBlockCount; }
    void setMaximumBlockCount(int count);
    // Where a trim would cut: 0 while the text is within both maximums.
    qsizetype trimPoint() const;
    // Drops the text before cut (a block start, or a point a trim gave).
    Dropped dropFront(qsizetype cut);

    int blockCount() const { return int(m_blockStarts.size()); }
    qsizetype blockStart(int block) const { return m_blockStarts[size_t(block)]; }
    // The start of the next block; the end of the text for the last one.
    qsizetype blockEnd(int block) const
    {
        return block + 1 < blockCount() ? m_blockStarts[size_t(block) + 1] : m_text.size();
    }
    // The block holding position; the last one at or past the end.
    int blockAt(qsizetype position) const;
    // The block's characters without its line break.
    std::pair<qsizetype, qsizetype> shownRange(int block) const;
    bool isEmptyTail(int block) const { return block == blockCount() - 1 && m_blockStarts.back() == m_text.size(); }

    // Lines are paragraphs: the start of the line holding position, and the position after its
    // line break (the end of the text for the last line).
    qsizetype lineStart(qsizetype position) const;
    qsizetype lineEnd(qsizetype position) const;

    const std::vector<ColourRun>& runs() const { return m_runs; }
    // The index of the colour run holding position (the first run before any); runs() is empty
    // only while the text is.
    size_t runAt(qsizetype position) const;
    // The end of a run: the start of the next one, or the end of the text.
    qsizetype runEnd(size_t run) const { return run + 1 < m_runs.size() ? m_runs[run + 1].start : m_text.size(); }

    // The text between two positions as it is drawn: control characters replaced by their
    // symbols, line breaks kept.
    QString displayedText(qsizetype start, qsizetype end) const;
    // What is drawn for a character: control characters become visible symbols (the Control
    // Pictures block; U+FFFD for C1 codes), so that peer text cannot hide anything or move what
    // follows it. A tab is returned as it is; displayedText() keeps line breaks.
    static QChar shownChar(QChar c);
    static bool isLineBreak(QChar c) { return c == u'\r' || c == u'\n'; }

private:
    void cutLongBlock(qsizetype contentEnd);
    qsizetype trimPoint(qsizetype from) const;

    QString m_text;
    std::vector<ColourRun> m_runs;
    std::vector<qsizetype> m_blockStarts{0};
    qsizetype m_maximumLength = 32 * 1024 * 1024;
    int m_maximumBlockCount = 1024 * 1024;
};
