#pragma once

// HTTP/1.1 as a UPnP router's web server speaks it, for one request on its own connection
// ("Connection: close"). The answer is read as hostile: its status line and headers together at
// most maxHeaderSize bytes, its body at most the reader's limit whether it comes with a length,
// in chunks or until the connection closes; anything beyond fails the answer at once, so an
// endless header or body costs no more than the bounds.

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <optional>
#include <utility>

namespace Http {

inline constexpr qsizetype maxHeaderSize = 16 * 1024;

// The request's bytes: the method and path of `url`, Host, Connection: close, Content-Length
// when there is a body, then `headers` and the body.
QByteArray encodeRequest(const QByteArray& method, const QUrl& url,
                         const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body = {});

class AnswerReader {
public:
    enum class State { More, Done, Failed };

    explicit AnswerReader(qsizetype maxBodySize);

    // Takes the next bytes of the connection.
    State feed(const QByteArray& bytes);
    // The connection closed: an answer without a length ends here.
    State finish();
    State state() const { return m_state; }
    int status() const { return m_status; }
    const QByteArray& body() const { return m_body; }

private:
    enum class Part { Header, Sized, Chunked, UntilClose };
    State parse();
    bool parseHeader(qsizetype end, qsizetype separator);
    State parseChunks();
    State fail();

    qsizetype m_maxBodySize;
    State m_state = State::More;
    Part m_part = Part::Header;
    QByteArray m_buffer; // what is read and not yet taken apart
    QByteArray m_body;
    int m_status = 0;
    qint64 m_length = 0;     // of a sized body
    qint64 m_chunkLeft = -1; // of the chunk being read; -1 before its size line
    bool m_trailers = false; // past the last chunk
};

} // namespace Http
