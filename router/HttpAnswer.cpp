/*
 * Writes an HTTP/1.1 request as bytes and reads the answer piece by piece as it arrives. feed()
 * appends to a buffer and parse() consumes what is complete: the header first, which decides how
 * the body is delimited, then the body by length, by chunks or up to the close. The caller feeds
 * while the state is More and calls finish() when the connection ends. Done and Failed are final,
 * and a failure drops the body read so far.
 */
#include "HttpAnswer.h"

namespace Http {
namespace {

// A chunk's size line: a few hex digits and perhaps extensions.
constexpr qsizetype maxChunkLineSize = 1024;

// The end of the first line in `bytes` from `from`: the index of its "\n", or -1.
qsizetype lineEnd(const QByteArray& bytes, qsizetype from)
{
    return bytes.indexOf('\n', from);
}

} // namespace

QByteArray encodeRequest(const QByteArray& method, const QUrl& url,
                         const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body)
{
    // Fully encoded parts are plain ASCII, so toLatin1() loses nothing.
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl gives an IPv6 host without its brackets; the Host line needs them to tell the address
    // from the port, as in [fe80::1]:5000.
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    // A POST states its length even when the body is empty, so the server does not wait for one.
    if (!body.isEmpty() || method == "POST")
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    return request + "\r\n" + body;
}

AnswerReader::AnswerReader(qsizetype maxBodySize)
    : m_maxBodySize(maxBodySize)
{
}

AnswerReader::State AnswerReader::fail()
{
    m_state = State::Failed;
    m_buffer.clear();
    m_body.clear();
    return m_state;
}

AnswerReader::State AnswerReader::feed(const QByteArray& bytes)
{
    if (m_state != State::More)
        return m_state;
    m_buffer += bytes;
    return parse();
}

// Tells the reader that the connection has closed. Only a body delimited by the close is complete
// then; a header, sized body or chunked body still unfinished is a cut-off answer and fails.
AnswerReader::State AnswerReader::finish()
{
    if (m_state != State::More)
        return m_state;
    if (m_part == Part::UntilClose) {
        m_state = State::Done;
        return m_state;
    }
    return fail();
}

AnswerReader::State AnswerReader::parse()
{
    // Loops because an interim 1xx answer is consumed with m_part still at Header, so the next
    // header may already be in the buffer.
    while (m_part == Part::Header) {
        // The header ends at an empty line; a server may end its lines with "\n" alone.
        const qsizetype crlf = m_buffer.indexOf("\r\n\r\n");
        const qsizetype lf = m_buffer.indexOf("\n\n");
        qsizetype end = -1, separator = 0;
        // The earlier of the two endings wins, so an empty line inside the body is not taken for
        // the header's end.
        if (crlf >= 0 && (lf < 0 || crlf <= lf))
            end = crlf, separator = 4;
        else if (lf >= 0)
            end = lf, separator = 2;
        // Without an end in sight, a buffer past the bound can only lead to a header past it. The
        // check on `end` below applies the same bound when the header arrives in one piece.
        if (end < 0)
            return m_buffer.size() > maxHeaderSize ? fail() : State::More;
        if (end + separator > maxHeaderSize || !parseHeader(end, separator))
            return fail();
    }
    switch (m_part) {
    case Part::Header: break;
    case Part::Sized:
        // Bytes beyond the stated length are dropped. With a length of 0 the answer is done as
        // soon as its header is read.
        if (m_buffer.size() >= m_length) {
            m_body = m_buffer.left(m_length);
            m_buffer.clear();
            m_state = State::Done;
        }
        return m_state;
    case Part::UntilClose:
        // The state stays More here however much has come; finish() turns it into Done.
        if (m_buffer.size() > m_maxBodySize)
            return fail();
        m_body = m_buffer;
        return m_state;
    case Part::Chunked: return parseChunks();
    }
    return m_state;
}

// Takes the header off the buffer and sets m_part for the body that follows; false means the
// answer is to be failed. `end` is the header's length without the `separator` bytes of the empty
// line.
bool AnswerReader::parseHeader(qsizetype end, qsizetype separator)
{
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    m_buffer.remove(0, end + separator);
    // Trimming removes the "\r" left by the split at "\n": "HTTP/1.1 200 OK\r" gives 200 as its
    // second field.
    const QList<QByteArray> status = lines.first().trimmed().split(' ');
    bool ok = false;
    m_status = status.size() >= 2 ? status[1].toInt(&ok) : 0;
    if (!ok || !status[0].startsWith("HTTP/1.") || m_status < 100 || m_status > 599)
        return false;
    // "100 Continue" and the like come before the answer itself.
    if (m_status < 200)
        return true;
    bool chunked = false;
    std::optional<qint64> length;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "transfer-encoding") {
            // No other coding is undone here, so a value such as "gzip, chunked" is refused rather
            // than handed on still encoded.
            if (value.toLower() != "chunked")
                return false;
            chunked = true;
        } else if (name == "content-length") {
            const qint64 given = value.toLongLong(&ok);
            // A repeated length is accepted only if it agrees: 5 and 5 pass, 5 and 6 fail, as the
            // body's end would be ambiguous.
            if (!ok || given < 0 || (length && *length != given))
                return false;
            length = given;
        }
    }
    // Chunked takes precedence over a stated length; parseChunks() then bounds the body itself.
    if (chunked) {
        m_part = Part::Chunked;
    } else if (length) {
        if (*length > m_maxBodySize)
            return false;
        m_length = *length;
        m_part = Part::Sized;
    } else {
        m_part = Part::UntilClose;
    }
    return true;
}

// Progress between calls lives in m_trailers and m_chunkLeft, where a negative m_chunkLeft means
// that a size line comes next. Returning More leaves the unfinished line or chunk in the buffer
// for the next feed().
AnswerReader::State AnswerReader::parseChunks()
{
    for (;;) {
        if (m_trailers) {
            // Trailer lines until an empty one, within the header's bound.
            const qsizetype end = lineEnd(m_buffer, 0);
            if (end < 0)
                return m_buffer.size() > maxHeaderSize ? fail() : State::More;
            const bool empty = m_buffer.left(end).trimmed().isEmpty();
            m_buffer.remove(0, end + 1);
            if (empty) {
                m_state = State::Done;
                return m_state;
            }
            continue;
        }
        if (m_chunkLeft < 0) {
            const qsizetype end = lineEnd(m_buffer, 0);
            if (end < 0)
                return m_buffer.size() > maxChunkLineSize ? fail() : State::More;
            if (end > maxChunkLineSize)
                return fail();
            QByteArray sizeText = m_buffer.left(end);
            // Extensions are ignored: "1a;x=1" is a chunk of 26 bytes.
            if (const qsizetype extensions = sizeText.indexOf(';'); extensions >= 0)
                sizeText.truncate(extensions);
            sizeText = sizeText.trimmed();
            bool ok = false;
            const qint64 size = sizeText.toLongLong(&ok, 16);
            // Eight hex digits reach at most 4294967295, so adding the size to the body's size
            // below cannot overflow 64 bits.
            if (!ok || size < 0 || sizeText.size() > 8)
                return fail();
            m_buffer.remove(0, end + 1);
            if (size == 0) {
                m_trailers = true;
                continue;
            }
            // Checked before the data arrives, so an oversized chunk is not buffered first. With a
            // bound of 4096 and 4000 bytes held, a chunk of 64 (100 bytes) fails.
            if (m_body.size() + size > m_maxBodySize)
                return fail();
            m_chunkLeft = size;
        }
        // The chunk's data and the line end after it.
        if (m_buffer.size() < m_chunkLeft + 1)
            return State::More;
        // For "hello\r\n" with m_chunkLeft 5, `after` moves from the "\r" at 5 to the "\n" at 6,
        // and 7 bytes leave the buffer. A "\r" as the last byte so far has to wait for the next
        // one.
        qsizetype after = m_chunkLeft;
        if (m_buffer[after] == '\r') {
            if (m_buffer.size() < m_chunkLeft + 2)
                return State::More;
            ++after;
        }
        if (m_buffer[after] != '\n')
            return fail();
        m_body += m_buffer.left(m_chunkLeft);
        m_buffer.remove(0, after + 1);
        m_chunkLeft = -1;
    }
}

} // namespace Http
