#pragma once

#include "TranscriptBuffer.h"

#include <QString>

#include <algorithm>
#include <vector>

// A TranscriptBuffer driven as the transcript view drives it (append, then trim), beside a plain
// record of everything appended with the colour of each character. check() tells whether the
// buffer still agrees with the record: its text the newest part of it, the colours those of the
// same characters, blocks and lines where the line breaks and the piece rules put them. The unit
// test and the fuzzer share it, so both hold the buffer to the same rules.
class TranscriptBufferModel {
public:
    TranscriptBuffer buffer;

    // Appends, and trims as the view does unless asked not to.
    void append(const QString& text, QRgb colour, bool thenTrim = true)
    {
        buffer.append(text, colour);
        m_all += text;
        m_colours.insert(m_colours.end(), size_t(text.size()), colour);
        if (thenTrim)
            trim();
    }
    // Drops what the maximums no longer allow, as the view does after every change.
    TranscriptBuffer::Dropped trim()
    {
        const qsizetype cut = buffer.trimPoint();
        if (cut == 0)
            return {};
        m_trimmed = true;
        return buffer.dropFront(cut);
    }
    void clear()
    {
        buffer.clear();
        m_all.clear();
        m_colours.clear();
        m_trimmed = false;
    }
    void setMaximumLength(qsizetype length)
    {
        buffer.setMaximumLength(length);
        trim();
    }
    void setMaximumBlockCount(int count)
    {
        buffer.setMaximumBlockCount(count);
        trim();
    }
    // Whether text has been dropped since the last clear.
    bool trimmed() const { return m_trimmed; }
    const QString& all() const { return m_all; }

    // What is wrong, or an empty text.
    QString check() const
    {
        const QString& text = buffer.text();
        const qsizetype offset = m_all.size() - text.size();
        if (offset < 0 || QStringView(m_all).sliced(offset) != text)
            return QStringLiteral("the text is not the newest part of what was appended");
        if (buffer.trimPoint() != 0)
            return QStringLiteral("a trim left more than the maximums allow");
        if (text.size() > buffer.maximumLength() || buffer.blockCount() > buffer.maximumBlockCount())
            return QStringLiteral("more kept than the maximums");
        if (offset > 0 && !text.isEmpty()) {
            if (text.front().isLowSurrogate() && m_all.at(offset - 1).isHighSurrogate())
                return QStringLiteral("the trim split a surrogate pair");
            if (text.front() == u'\n' && m_all.at(offset - 1) == u'\r')
                return QStringLiteral("the trim split a CR LF");
        }
        if (QString why = checkColours(offset); !why.isEmpty())
            return why;
        if (QString why = checkBlocks(); !why.isEmpty())
            return why;
        return checkLines();
    }

    // The blocks the same as those of one append of the whole text: how the text came in pieces
    // changes nothing. Holds only while nothing was trimmed.
    QString checkAgainstOneAppend() const
    {
        if (m_trimmed)
            return QString();
        TranscriptBuffer whole;
        whole.append(m_all, 0);
        if (whole.blockCount() != buffer.blockCount())
            return QStringLiteral("%1 blocks, %2 from one append").arg(buffer.blockCount()).arg(whole.blockCount());
        for (int b = 0; b < whole.blockCount(); ++b) {
            if (whole.blockStart(b) != buffer.blockStart(b))
                return QStringLiteral("block %1 starts at %2, at %3 from one append")
                    .arg(b)
                    .arg(buffer.blockStart(b))
                    .arg(whole.blockStart(b));
        }
        return QString();
    }

private:
    QString checkColours(qsizetype offset) const
    {
        const std::vector<TranscriptBuffer::ColourRun>& runs = buffer.runs();
        const qsizetype size = buffer.size();
        if (size == 0)
            return runs.empty() ? QString() : QStringLiteral("colour runs without text");
        if (runs.empty() || runs.front().start != 0)
            return QStringLiteral("the first colour run does not start the text");
        for (size_t r = 0; r < runs.size(); ++r) {
            if (buffer.runEnd(r) <= runs[r].start)
                return QStringLiteral("colour run %1 is empty").arg(r);
            if (r > 0 && runs[r].colour == runs[r - 1].colour)
                return QStringLiteral("colour runs %1 and %2 have one colour").arg(r - 1).arg(r);
        }
        for (qsizetype p = 0; p < size; ++p) {
            const size_t r = buffer.runAt(p);
            if (runs[r].start > p || buffer.runEnd(r) <= p)
                return QStringLiteral("runAt(%1) gives a run not holding it").arg(p);
            if (runs[r].colour != m_colours[size_t(offset + p)])
                return QStringLiteral("the colour at %1 is not the one it was appended in").arg(p);
        }
        return QString();
    }

    QString checkBlocks() const
    {
        const QString& text = buffer.text();
        const int count = buffer.blockCount();
        if (count < 1 || buffer.blockStart(0) != 0)
            return QStringLiteral("the first block does not start the text");
        for (int b = 0; b < count; ++b) {
            const qsizetype start = buffer.blockStart(b);
            const qsizetype end = buffer.blockEnd(b);
            if (end < start || (end == start && b + 1 < count))
                return QStringLiteral("block %1 is empty or reversed").arg(b);
            if (b > 0 && text.at(start - 1).isHighSurrogate() && start < text.size() && text.at(start).isLowSurrogate())
                return QStringLiteral("block %1 splits a surrogate pair").arg(b);
            if (b > 0 && text.at(start - 1) == u'\r' && start < text.size() && text.at(start) == u'\n')
                return QStringLiteral("block %1 splits a CR LF").arg(b);
            const auto [shownStart, shownEnd] = buffer.shownRange(b);
            if (shownStart != start || shownEnd > end)
                return QStringLiteral("block %1 shows outside itself").arg(b);
            for (qsizetype k = shownStart; k < shownEnd; ++k) {
                if (TranscriptBuffer::isLineBreak(text.at(k)))
                    return QStringLiteral("block %1 holds a line break at %2").arg(b).arg(k);
            }
            // What follows the shown part is the block's line break: one of them, CR LF counting as one.
            const qsizetype breakLength = end - shownEnd;
            if (breakLength > 2 || (breakLength == 2 && QStringView(text).sliced(shownEnd, 2) != u"\r\n"))
                return QStringLiteral("block %1 ends in more than one line break").arg(b);
            // A piece ends after a space in its second half, or at its full length; only the first
            // block may be shorter, once a trim has cut into it.
            if (breakLength == 0 && b + 1 < count && shownEnd - start <= 2048 && (b > 0 || !m_trimmed))
                return QStringLiteral("block %1 is a piece of a line but short").arg(b);
            if (shownEnd - start > 4096)
                return QStringLiteral("block %1 is longer than a piece").arg(b);
            if (buffer.blockAt(start) != b || (end > start && buffer.blockAt(end - 1) != b))
                return QStringLiteral("blockAt does not find block %1").arg(b);
        }
        if (buffer.isEmptyTail(count - 1) != (buffer.blockStart(count - 1) == text.size()))
            return QStringLiteral("the empty tail is misjudged");
        return QString();
    }

    QString checkLines() const
    {
        // The lines found by one walk through the text: a line starts after a line break, CR LF
        // counting as one, and ends where the next begins.
        const QString& text = buffer.text();
        const qsizetype size = text.size();
        std::vector<qsizetype> starts{0};
        for (qsizetype p = 1; p <= size; ++p) {
            const QChar before = text.at(p - 1);
            if (TranscriptBuffer::isLineBreak(before) && !(before == u'\r' && p < size && text.at(p) == u'\n'))
                starts.push_back(p);
        }
        // Every position of a short text; of a long one, those around the edges of its blocks,
        // where lines and pieces meet.
        std::vector<qsizetype> positions;
        if (size <= 4096) {
            for (qsizetype p = 0; p <= size; ++p)
                positions.push_back(p);
        } else {
            for (int b = 0; b < buffer.blockCount(); ++b) {
                for (qsizetype p = buffer.blockStart(b) - 1; p <= buffer.blockStart(b) + 1; ++p) {
                    if (p >= 0 && p <= size)
                        positions.push_back(p);
                }
            }
            positions.push_back(size);
        }
        for (const qsizetype p : positions) {
            const auto next = std::upper_bound(starts.begin(), starts.end(), p);
            const qsizetype start = *(next - 1);
            const qsizetype end = next == starts.end() ? size : *next;
            if (buffer.lineStart(p) != start || buffer.lineEnd(p) != end)
                return QStringLiteral("the line of %1 is [%2, %3), not [%4, %5)")
                    .arg(p)
                    .arg(buffer.lineStart(p))
                    .arg(buffer.lineEnd(p))
                    .arg(start)
                    .arg(end);
        }
        return QString();
    }

    QString m_all;
    std::vector<QRgb> m_colours;
    bool m_trimmed = false;
};
