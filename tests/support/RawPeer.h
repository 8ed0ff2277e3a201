#pragma once

#include "TestWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// The other end of the wire as raw bytes: it listens on a port the OS picks, takes the window's
// call, records every byte it receives and sends whatever a test gives it.
class RawPeer : public QObject {
public:
    RawPeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { received += socket->readAll(); });
        });
    }

    quint16 port() const { return m_server.serverPort(); }

    // Has the window call this peer, and waits until both ends are connected.
    bool acceptCallFrom(const TestWindow& w)
    {
        w.find<QLineEdit>("txtRemoteIP")->setText(QStringLiteral("127.0.0.1"));
        w.find<QLineEdit>("txtPort")->setText(QString::number(port()));
        QTest::mouseClick(w.find<QPushButton>("cmdConnect"), Qt::LeftButton);
        return QTest::qWaitFor([&] {
            return socket && w.find<QLabel>("lblStatus")->text() == QStringLiteral("Connection Has Been Established!");
        });
    }

    void send(const QByteArray& bytes)
    {
        socket->write(bytes);
        socket->flush();
    }

    // Waits until at least this many bytes have arrived.
    bool waitForBytes(qsizetype count, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return received.size() >= count; }, timeoutMs);
    }

    QTcpSocket* socket = nullptr;
    QByteArray received;

private:
    QTcpServer m_server;
};
