#pragma once

#include "SocketControl.h"

#include <QAbstractSocket>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QString>

#include <deque>
#include <utility>

class PrivateCallServer;
class PrivateCallSteering;
class QTcpSocket;
class QTimer;

// The socket control on Qt Network: one listener or one connection at a time.
//
// Every event is queued and raised from the event loop, never from inside a call, so a handler
// that calls a method never finds another handler running inside that call. A call that reaches
// the listener is taken off it at once and offered by connectionRequest(); it survives the
// Close() its handler makes before Accept(), and any other call waiting then is hung up.
//
// Answering private calls, the listener offers a call only once it knows what it is: a classic
// call (the caller's first bytes, or a short quiet spell), or a private call set up to the code.
// A call offered for its quiet whose first bytes are still a private caller's hello, with nothing
// sent to it yet, is set up as a private call then.
// A connection that ends before, or whose set-up fails, is no call: it is hung up and listening
// goes on (a failed set-up reports its reason as an error).
class Winsock : public SocketControl {
    Q_OBJECT

public:
    // The numbers error() carries, after the classic control's.
    enum ErrorNumber : int {
        sckBadState = 40006,
        sckAddressInUse = 10048,
        sckAddressNotAvailable = 10049,
        sckNetworkUnreachable = 10051,
        sckConnectionAborted = 10053,
        sckConnectionReset = 10054,
        sckTimedout = 10060,
        sckConnectionRefused = 10061,
        sckHostUnreachable = 10065,
        sckHostNotFound = 11001,
    };

    // Reads are capped at this many bytes: a peer that sends faster than we read is held back by
    // TCP instead of by our memory.
    static constexpr qint64 readBufferSize = 65536;

    // How a connected socket notices a peer that vanished without hanging up (asleep, off the
    // network): keep-alive probes after this much quiet, and a limit on data left unacknowledged.
    // Both are answered by any present peer's system, so nothing changes on the wire. The system
    // also gives up on a peer that takes in nothing of what we send for the whole limit (its
    // receive window stays shut): far more than chat sends, unless the peer's program stalls.
    static constexpr int keepAliveIdleSeconds = 15;
    static constexpr int keepAliveIntervalSeconds = 5;
    static constexpr int keepAliveProbes = 3;
    static constexpr int unacknowledgedLimitMs = 40000;
    // A call that is not established by then ends as an error (the system would retry for minutes).
    static constexpr int defaultConnectTimeoutMs = 20000;
    // How long Close() keeps sending what was sent before it, at most.
    static constexpr int closeFlushMs = 10000;
    // Calls that arrived and are being told apart or set up, at most; more are hung up at once.
    static constexpr int maxPendingCalls = 8;

    explicit Winsock(QObject* parent = nullptr);
    ~Winsock() override;

    QString LocalIP() const override;
    qint32 LocalPort() const override;
    Failure setLocalPort(qint32 port) override;
    QString RemoteHostIP() const override;
    qint16 State() const override;

    Failure Listen() override;
    Failure Accept(qint32 requestID) override;
    Failure Connect(const QString& remoteHost, const QString& remotePort) override;
    void Close() override;
    Failure SendData(const QString& text) override;
    Failure GetData(QString& data) override;

    void holdEvents() override;
    void releaseEvents() override;

    // On, Connect() places private calls, and the listener takes private calls only.
    void setPlacePrivateCalls(bool on) override { m_placePrivateCalls = on; }
    WireText::Charset textCharset() const override;
    bool takesFiles() const override;
    Failure sendFileFrame(char type, QByteArrayView payload) override;
    qint64 bytesQueued() const override;
    quint64 privateCallSerial() const override { return m_privateCalls; }
    // Tells a private call from a classic one on each call that arrives (the window's socket does).
    void setAnswerPrivateCalls(bool on);
    // For tests: the private call's waits, for the calls from now on.
    void setPrivateCallTimeouts(int quietSpellMs, int setUpTimeoutMs);

    // For tests: how long Connect() waits for the call to be established.
    void setConnectTimeout(int milliseconds);

    // The peer's address as we report it: dotted IPv4 also for an IPv4-mapped IPv6 address.
    static QString numericAddress(QHostAddress address);

private:
    enum class EventKind { ConnectionRequest, Connected, DataArrival, Closed, Error, PrivateCallCode };
    struct Event {
        explicit Event(EventKind k, qint32 request = 0, int errorNumber = 0, QString text = QString())
            : kind(k)
            , requestID(request)
            , number(errorNumber)
            , description(std::move(text))
        {
        }
        EventKind kind;
        qint32 requestID;
        int number;
        QString description;
    };
    struct PendingCall {
        QTcpSocket* socket = nullptr;
        QString remoteHostIP; // kept, as Qt forgets the peer's address once it hangs up
        PrivateCallSteering* steering = nullptr; // while its kind is told or its set-up runs
        QString code; // a private call's, once agreed
    };

    void post(Event event);
    void scheduleDispatch();
    void dispatch();
    void postDataArrival();
    bool takeLateHello();

    void onNewConnection();
    void watch(QTcpSocket* socket);
    void attach(const PendingCall& call);
    void sortCall(qint32 requestID);
    void hangUp(const PendingCall& call);
    void adopt(PrivateCallSteering* steering);
    static qint64 unsentBytes(const QTcpSocket* socket);
    static void tune(QTcpSocket* socket);
    void onConnected();
    void onConnectTimeout();
    void onStateChanged(QAbstractSocket::SocketState state);
    void onSocketError(QAbstractSocket::SocketError socketError);
    void onPeerClosed();
    void letGo(QTcpSocket* socket);
    void dropConnection();
    void dropPendingExcept(qint32 keptRequestID);
    Failure wrongState() const;
    qint64 bytesWaiting() const;
    void prepareIdentitySoon();
    void onPrivateCallAgreed(const QString& code);
    void onPrivateCallFailed(const QString& description);

    PrivateCallServer* m_server = nullptr;
    QTimer* m_connectTimer = nullptr;
    QString m_calledAddress; // host and port of the call under way, for its timeout's description
    QTcpSocket* m_connection = nullptr;
    PrivateCallSteering* m_private = nullptr; // runs while a call is private, or its kind not yet known
    quint64 m_privateCalls = 0;               // calls whose steering was taken, for telling them apart
    bool m_placePrivateCalls = false;
    bool m_answerPrivateCalls = false;
    int m_quietSpellMs;
    int m_privateSetUpMs;
    QList<QPointer<QTcpSocket>> m_flushing; // closed connections still sending what was sent
    QHash<qint32, PendingCall> m_pending;
    qint32 m_lastRequestID = 0;
    qint32 m_announcedRequestID = 0; // the request whose handler is running
    qint32 m_localPort = 0;
    QString m_remoteHostIP;
    qint16 m_state = sckClosed;
    bool m_closedAfterMessages = false; // a private peer hung up with messages still to be read
    bool m_helloMayFollow = false;      // a call taken as classic for its quiet, nothing read or sent yet

    std::deque<Event> m_events;
    int m_holds = 0;
    bool m_dispatchScheduled = false;
};
