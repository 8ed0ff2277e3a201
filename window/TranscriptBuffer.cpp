#include "TranscriptBuffer.h"

#include <algorithm>
#include <iterator>

namespace {

// Paragraphs longer than this are kept in pieces. A piece ends after the last space before the
// limit where there is one in its second half.
constexpr qsizetype blockChars = 4096;
constexpr qsizetype shortestCut = blockChars / 2;

bool startsAfter(qsizetype position, const TranscriptBuffer::ColourRun& run)
{
    return position < run.start;
}

} // namespace

void TranscriptBuffer::clear()
{
    m_text = QString();
    std::vector<ColourRun>().swap(m_runs);
    std::vector<qsizetype>{0}.swap(m_blockStarts);
}

void TranscriptBuffer::setMaximumLength(qsizetype length)
{
    m_maximumLength = std::max<qsizetype>(1, length);
}

void TranscriptBuffer::setMaximumBlockCount(int count)
{
    m_maximumBlockCount = std::max(2, count);
}

int TranscriptBuffer::append(const QString& text, QRgb colour)
{
    if (text.isEmpty())
        return -1;
    const qsizetype from = m_text.size();
    m_text.append(text);
    if (m_runs.empty() || m_runs.back().colour != colour)
        m_runs.push_back(ColourRun{from, colour});

    // The last block is still open: it takes the text up to the first line break, and each line
    // break closes a block and opens the next.
    const int firstChanged = blockCount() - 1;
    const qsizetype end = m_text.size();
    const QChar* chars = m_text.constData();
    qsizetype i = from;
    if (from > 0 && chars[from - 1] == u'\r' && chars[from] == u'\n') {
        // This "\n" completes the "\r" that ended the text before: one line break, not two.
        m_blockStarts.back() = from + 1;
        ++i;
    }
    // Line breaks are found by the string search, which is vectorised; each kind is searched for
    // again only once it is passed, so every character is looked at once for each.
    const QStringView all(m_text);
    qsizetype nextCr = all.indexOf(u'\r', i);
    qsizetype nextLf = all.indexOf(u'\n', i);
    while (i < end) {
        if (nextCr >= 0 && nextCr < i)
            nextCr = all.indexOf(u'\r', i);
        if (nextLf >= 0 && nextLf < i)
            nextLf = all.indexOf(u'\n', i);
        const qsizetype j = std::min(nextCr < 0 ? end : nextCr, nextLf < 0 ? end : nextLf);
        cutLongBlock(j);
        if (j == end)
            break;
        qsizetype next = j + 1;
        if (chars[j] == u'\r' && next < end && chars[next] == u'\n')
            ++next;
        m_blockStarts.push_back(next);
        i = next;
    }
    return firstChanged;
}

void TranscriptBuffer::cutLongBlock(qsizetype contentEnd)
{
    const QChar* chars = m_text.constData();
    while (contentEnd - m_blockStarts.back() > blockChars) {
        const qsizetype start = m_blockStarts.back();
        qsizetype cut = -1;
        for (qsizetype k = start + blockChars; k > start + shortestCut; --k) {
            if (chars[k - 1].isSpace()) {
                cut = k;
                break;
            }
        }
        if (cut < 0) {
            cut = start + blockChars;
            if (chars[cut - 1].isHighSurrogate() && chars[cut].isLowSurrogate())
                --cut;
        }
        m_blockStarts.push_back(cut);
    }
}

qsizetype TranscriptBuffer::trimPoint() const
{
    const bool tooLong = m_text.size() > m_maximumLength;
    const bool tooManyBlocks = blockCount() > m_maximumBlockCount;
    if (!tooLong && !tooManyBlocks)
        return 0;
    // Down to three quarters of the maximum: the text is copied once every quarter of it, not on
    // every append.
    qsizetype from = 0;
    if (tooLong)
        from = m_text.size() - (m_maximumLength - m_maximumLength / 4);
    if (tooManyBlocks) {
        const int keepBlocks = m_maximumBlockCount - m_maximumBlockCount / 4;
        from = std::max(from, m_blockStarts[size_t(blockCount() - keepBlocks)]);
    }
    return trimPoint(from);
}

qsizetype TranscriptBuffer::trimPoint(qsizetype from) const
{
    // The first line that starts at or after from; failing that (the newest line alone is longer),
    // the first of its pieces there; failing that (a piece longer than what is kept), from itself.
    int first = blockAt(from);
    if (m_blockStarts[size_t(first)] < from)
        ++first;
    for (int b = first; b < blockCount() && m_blockStarts[size_t(b)] < m_text.size(); ++b) {
        if (isLineBreak(m_text.at(m_blockStarts[size_t(b)] - 1)))
            return m_blockStarts[size_t(b)];
    }
    if (first < blockCount() && m_blockStarts[size_t(first)] < m_text.size())
        return m_blockStarts[size_t(first)];
    const QChar* chars = m_text.constData();
    if ((chars[from - 1].isHighSurrogate() && chars[from].isLowSurrogate()) ||
        (chars[from - 1] == u'\r' && chars[from] == u'\n'))
        ++from;
    return from;
}

TranscriptBuffer::Dropped TranscriptBuffer::dropFront(qsizetype cut)
{
    // Moved down in place rather than copied into a new string: the text grows back into pages
    // already in use, so none are touched afresh and the memory stays the same however long the
    // flood. Storage far beyond the maximum (after lowering it) goes back to the system.
    Dropped dropped;
    dropped.characters = cut;
    const qsizetype length = m_text.size() - cut;
    if (m_text.isDetached()) {
        QChar* chars = m_text.data();
        std::copy(chars + cut, chars + m_text.size(), chars);
        m_text.truncate(length);
        if (m_text.capacity() > 2 * m_maximumLength)
            m_text.squeeze();
    } else {
        m_text = m_text.sliced(cut);
    }

    // The arrays of blocks, too, keep their storage, unless it is far beyond the maximum.
    dropped.blocks = blockAt(cut);
    dropped.partial = m_blockStarts[size_t(dropped.blocks)] < cut;
    m_blockStarts.erase(m_blockStarts.begin(), m_blockStarts.begin() + dropped.blocks);
    for (qsizetype& start : m_blockStarts)
        start = std::max<qsizetype>(0, start - cut);
    if (m_blockStarts.capacity() > 2 * size_t(m_maximumBlockCount)) {
        m_blockStarts.shrink_to_fit();
        dropped.shrunk = true;
    }

    // The colour runs from the one holding the new start on.
    if (length > 0) {
        const auto after = std::upper_bound(m_runs.begin(), m_runs.end(), cut, startsAfter);
        m_runs.erase(m_runs.begin(), std::prev(after));
        for (ColourRun& run : m_runs)
            run.start = std::max<qsizetype>(0, run.start - cut);
    } else {
        m_runs.clear();
    }
    return dropped;
}

int TranscriptBuffer::blockAt(qsizetype position) const
{
    const auto after = std::upper_bound(m_blockStarts.begin(), m_blockStarts.end(), position);
    return std::max(0, int(after - m_blockStarts.begin()) - 1);
}

std::pair<qsizetype, qsizetype> TranscriptBuffer::shownRange(int block) const
{
    const qsizetype start = m_blockStarts[size_t(block)];
    qsizetype end = blockEnd(block);
    if (end > start && m_text.at(end - 1) == u'\n')
        --end;
    if (end > start && m_text.at(end - 1) == u'\r')
        --end;
    return {start, end};
}

qsizetype TranscriptBuffer::lineStart(qsizetype position) const
{
    int block = blockAt(std::clamp<qsizetype>(position, 0, m_text.size()));
    while (block > 0 && !isLineBreak(m_text.at(m_blockStarts[size_t(block)] - 1)))
        --block;
    return m_blockStarts[size_t(block)];
}

qsizetype TranscriptBuffer::lineEnd(qsizetype position) const
{
    int block = blockAt(std::clamp<qsizetype>(position, 0, m_text.size()));
    while (block + 1 < blockCount() && !isLineBreak(m_text.at(m_blockStarts[size_t(block) + 1] - 1)))
        ++block;
    return blockEnd(block);
}

size_t TranscriptBuffer::runAt(qsizetype position) const
{
    const auto after = std::upper_bound(m_runs.begin(), m_runs.end(), position, startsAfter);
    return after == m_runs.begin() ? 0 : size_t(after - m_runs.begin()) - 1;
}

QString TranscriptBuffer::displayedText(qsizetype start, qsizetype end) const
{
    start = std::clamp<qsizetype>(start, 0, m_text.size());
    end = std::clamp<qsizetype>(end, start, m_text.size());
    QString shown = m_text.mid(start, end - start);
    for (QChar& c : shown) {
        if (!isLineBreak(c))
            c = shownChar(c);
    }
    return shown;
}

QChar TranscriptBuffer::shownChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x20)
        return u == u'\t' ? c : QChar(char16_t(0x2400 + u));
    if (u == 0x7F)
        return QChar(char16_t(0x2421));
    if (u >= 0x80 && u < 0xA0)
        return QChar(QChar::ReplacementCharacter);
    return c;
}
