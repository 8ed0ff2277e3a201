#include "RouterHttp.h"

#include <QNetworkProxy>
#include <QTcpSocket>

namespace {
// What is taken from the socket at once; the reader fails as soon as a bound is passed.
constexpr qint64 readChunkSize = 16 * 1024;
} // namespace

RouterHttp::RouterHttp(QObject* parent)
    : QObject(parent)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { finish(Http::AnswerReader::State::Failed); });
}

RouterHttp::~RouterHttp()
{
    abort();
    delete m_leaving;
}

void RouterHttp::request(const QByteArray& method, const QUrl& url,
                         const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body, int timeoutMs,
                         Done done)
{
    abort();
    m_done = std::move(done);
    m_reader.emplace(Upnp::maxDocumentSize);
    m_request = Http::encodeRequest(method, url, headers, body);
    m_socket = std::make_unique<QTcpSocket>(this);
    // The router is on the local network: never through a proxy of the environment.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    QTcpSocket* socket = m_socket.get();
    connect(socket, &QTcpSocket::connected, this, [this, socket] { socket->write(m_request); });
    connect(socket, &QTcpSocket::readyRead, this, &RouterHttp::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        onReadyRead();
        if (m_reader)
            finish(m_reader->finish());
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The server closing after its answer is the end of an answer without a length.
        if (error == QAbstractSocket::RemoteHostClosedError)
            return;
        finish(Http::AnswerReader::State::Failed);
    });
    m_deadline.start(timeoutMs);
    socket->connectToHost(url.host(), quint16(url.port(80)));
}

void RouterHttp::onReadyRead()
{
    if (!m_socket || !m_reader)
        return;
    while (m_socket->bytesAvailable() > 0) {
        const Http::AnswerReader::State state = m_reader->feed(m_socket->read(readChunkSize));
        if (state != Http::AnswerReader::State::More) {
            finish(state);
            return;
        }
    }
}

void RouterHttp::finish(Http::AnswerReader::State state)
{
    if (!m_socket)
        return;
    std::optional<Answer> answer;
    if (state == Http::AnswerReader::State::Done)
        answer = Answer{m_reader->status(), m_reader->body()};
    Done done = std::move(m_done);
    abort();
    if (done)
        done(answer);
}

void RouterHttp::abort()
{
    m_deadline.stop();
    m_done = nullptr;
    m_reader.reset();
    if (!m_socket)
        return;
    // Called from the socket's own signals too: it goes at the next request or with this object,
    // once they have returned.
    delete m_leaving;
    m_leaving = m_socket.release();
    m_leaving->disconnect(this);
    m_leaving->abort();
}
