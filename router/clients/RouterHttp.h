#pragma once

#include "HttpAnswer.h"
#include "Upnp.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

// One HTTP request at a time to the router, each on its own connection: never through a proxy,
// never redirected, the answer read within Http::AnswerReader's bounds, and the whole exchange
// (connecting, sending, reading) within a time limit. abort() leaves nothing open.
class RouterHttp : public QObject {
    Q_OBJECT

public:
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    using Done = std::function<void(const std::optional<Answer>&)>;

    explicit RouterHttp(QObject* parent = nullptr);
    ~RouterHttp() override;

    // Replaces a request under way (which then never answers). `done` gets nothing when the
    // router cannot be reached, breaks a bound or the time runs out.
    void request(const QByteArray& method, const QUrl& url, const QList<std::pair<QByteArray, QByteArray>>& headers,
                 const QByteArray& body, int timeoutMs, Done done);
    void abort();
    bool isBusy() const { return m_socket != nullptr; }

private:
    void onReadyRead();
    void finish(Http::AnswerReader::State state);

    std::unique_ptr<QTcpSocket> m_socket;
    std::optional<Http::AnswerReader> m_reader;
    QTimer m_deadline{this};
    QByteArray m_request;
    Done m_done;
    QTcpSocket* m_leaving = nullptr; // the last request's socket, closed
};
