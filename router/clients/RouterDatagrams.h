#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

// Requests to the gateway over UDP as PCP and NAT-PMP send them: each sent again after 250 ms,
// then after twice as long, a few times, and given up when unanswered or when the gateway says
// by ICMP that nobody listens. An answer that comes after the tries ran out (a busy router) is
// still handed on, until the next request or stop(). The socket is connected to the gateway, so only its datagrams are
// read, and none is read beyond the largest answer either protocol has.
class RouterDatagrams : public QObject {
    Q_OBJECT

public:
    RouterDatagrams(quint16 port, qsizetype maxAnswerSize, QObject* parent = nullptr);

    // Connects to `gateway`; false when it is null or cannot be reached at all.
    bool open(const QHostAddress& gateway);
    bool isOpen() const;
    // This machine's address towards the gateway, and the gateway's.
    QHostAddress localAddress() const;
    QHostAddress peerAddress() const;
    void send(const QByteArray& request, int tries);
    // A global unicast address (not loopback, link-local, unique local or site-local).
    static bool isGlobal(const QHostAddress& address);
    // The first global IPv6 address of the interface (of any, if no name is given).
    static QHostAddress globalAddress(const QString& interfaceName);
    // The IPv6 address the system sends from towards the internet, null without an IPv6 route.
    static QHostAddress internetSource6();
    void stop();

Q_SIGNALS:
    void answer(const QByteArray& datagram);
    void gaveUp(const QString& why);

private:
    void onReadyRead();
    void onTimeout();
    bool refused();

    quint16 m_port;
    qsizetype m_maxAnswerSize;
    // Children, so that the client moves to another thread whole.
    QUdpSocket m_socket{this};
    QTimer m_timer{this};
    QByteArray m_request;
    int m_tries = 0;
    int m_triesLeft = 0;
    int m_interval = 0;
    bool m_listening = false; // answers to m_request are handed on
};
