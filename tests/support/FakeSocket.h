#pragma once

#include "WireText.h"
#include "SocketControl.h"

#include <QByteArray>
#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// A socket for handler tests. Its methods change State the way the real one does and note every
// call in `calls`; each can be told to fail. Events are raised by the test (deliver(), callIn(),
// establish(), peerClose(), raiseError()): at once when nothing holds them, otherwise queued and
// raised in order soon after the last release, with bytes delivered meanwhile announced by one
// dataArrival(), as the real socket does.
class FakeSocket : public SocketControl {
public:
    explicit FakeSocket(QObject* parent = nullptr)
        : SocketControl(parent)
    {
    }

    // --- what the handlers see ---------------------------------------------------------------
    QString LocalIP() const override { return localIP; }
    qint32 LocalPort() const override { return localPort; }
    Failure setLocalPort(qint32 port) override
    {
        calls.append(QStringLiteral("setLocalPort %1").arg(port));
        if (setLocalPortFailure)
            return setLocalPortFailure;
        if (port < 0 || port > 65535)
            return QStringLiteral("Invalid port number");
        localPort = port;
        return std::nullopt;
    }
    QString RemoteHostIP() const override { return remoteHostIP; }
    qint16 State() const override { return state; }

    Failure Listen() override
    {
        calls.append(QStringLiteral("Listen"));
        if (listenFailure)
            return listenFailure;
        if (state != sckClosed && state != sckClosing && state != sckError)
            return QStringLiteral("Already listening");
        state = sckListening;
        return std::nullopt;
    }
    Failure Accept(qint32 requestID) override
    {
        calls.append(QStringLiteral("Accept %1").arg(requestID));
        if (acceptFailure)
            return acceptFailure;
        state = sckConnected;
        return std::nullopt;
    }
    Failure Connect(const QString& remoteHost, const QString& remotePort) override
    {
        calls.append(QStringLiteral("Connect %1 %2").arg(remoteHost, remotePort));
        if (connectFailure)
            return connectFailure;
        if (state != sckClosed)
            return QStringLiteral("Socket not closed");
        state = sckConnecting;
        return std::nullopt;
    }
    void Close() override
    {
        calls.append(QStringLiteral("Close"));
        state = sckClosed;
        m_held.clear();
        m_dataHeld = false;
    }
    Failure SendData(const QString& text) override
    {
        calls.append(QStringLiteral("SendData"));
        if (sendFailure)
            return sendFailure;
        if (state != sckConnected)
            return notConnectedDescription();
        sent.append(text);
        return std::nullopt;
    }
    // Takes everything queued (at most readLimit bytes, as the real socket's buffer is bounded).
    Failure GetData(QString& data) override
    {
        calls.append(QStringLiteral("GetData"));
        if (getDataFailure) {
            data.clear();
            return getDataFailure;
        }
        data = WireText::decode(received.left(readLimit));
        received.remove(0, qMin(readLimit, received.size()));
        // Announced later, never from inside the read, like the real socket.
        if (!received.isEmpty()) {
            queueData();
            if (holds == 0)
                QMetaObject::invokeMethod(this, [this] { flushHeld(); }, Qt::QueuedConnection);
        }
        return std::nullopt;
    }

    void holdEvents() override { ++holds; }
    void setPlacePrivateCalls(bool on) override { placePrivateCalls = on; }
    void releaseEvents() override
    {
        if (holds == 0 || --holds > 0)
            return;
        QMetaObject::invokeMethod(this, [this] { flushHeld(); }, Qt::QueuedConnection);
    }

    // --- what the test drives ----------------------------------------------------------------
    // Bytes from the peer: queued for GetData and announced by dataArrival().
    void deliver(const QByteArray& bytes)
    {
        received.append(bytes);
        if (holds == 0 && m_held.empty())
            Q_EMIT dataArrival(received.size());
        else
            queueData();
    }
    void deliver(const QString& text) { deliver(WireText::encode(text)); }
    void callIn(qint32 requestID)
    {
        raise([this, requestID] { Q_EMIT connectionRequest(requestID); });
    }
    void establish()
    {
        state = sckConnected;
        raise([this] { Q_EMIT connected(); });
    }
    void peerClose()
    {
        state = sckClosing;
        raise([this] { Q_EMIT closed(); });
    }
    void raiseError(int number, const QString& description)
    {
        state = sckError;
        raise([this, number, description] { Q_EMIT error(number, description); });
    }

    qint16 state = sckClosed;
    QString localIP = QStringLiteral("192.168.1.20");
    QString remoteHostIP = QStringLiteral("192.168.1.30");
    qint32 localPort = 0;
    QStringList calls;
    QStringList sent;
    QByteArray received;
    qsizetype readLimit = 65536;
    int holds = 0;
    bool placePrivateCalls = false;

    Failure setLocalPortFailure;
    Failure listenFailure;
    Failure acceptFailure;
    Failure connectFailure;
    Failure sendFailure;
    Failure getDataFailure;

private:
    // One announcement however many deliveries wait, and none once a read has taken everything.
    void queueData()
    {
        if (m_dataHeld)
            return;
        m_dataHeld = true;
        m_held.push_back([this] {
            m_dataHeld = false;
            if (!received.isEmpty())
                Q_EMIT dataArrival(received.size());
        });
    }

    void raise(std::function<void()> event)
    {
        if (holds == 0 && m_held.empty())
            event();
        else
            m_held.push_back(std::move(event));
    }

    void flushHeld()
    {
        while (holds == 0 && !m_held.empty()) {
            const std::function<void()> event = m_held.front();
            m_held.erase(m_held.begin());
            event();
        }
    }

    std::vector<std::function<void()>> m_held;
    bool m_dataHeld = false;
};
