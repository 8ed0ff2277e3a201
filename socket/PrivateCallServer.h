#pragma once

#include <QTcpServer>

// A listening socket whose calls can turn into TLS: each arrives as a QSslSocket in plain mode,
// which reads and writes exactly as a QTcpSocket until encryption is started on it.
class PrivateCallServer : public QTcpServer {
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;

    void setAnswerPrivateCalls(bool on) { m_answerPrivateCalls = on; }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    bool m_answerPrivateCalls = false;
};
