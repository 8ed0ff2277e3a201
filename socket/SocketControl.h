#pragma once

#include "Failure.h"
#include "WireText.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

// The one TCP socket a window talks through, shaped after the classic socket control: a state
// number, properties and methods that fail at the call when the state does not allow them, and
// events raised on the GUI thread. Winsock is the real one; tests may drive the handlers with a fake.
class SocketControl : public QObject {
    Q_OBJECT

public:
    enum StateValue : qint16 {
        sckClosed = 0,
        sckOpen = 1,
        sckListening = 2,
        sckConnectionPending = 3,
        sckResolvingHost = 4,
        sckHostResolved = 5,
        sckConnecting = 6,
        sckConnected = 7,
        sckClosing = 8,
        sckError = 9,
    };

    using QObject::QObject;
    ~SocketControl() override = default;

    // This machine's dotted numeric address.
    virtual QString LocalIP() const = 0;
    virtual qint32 LocalPort() const = 0;
    virtual Failure setLocalPort(qint32 port) = 0;
    // The peer's numeric address once connected (dotted IPv4 form where the peer is IPv4).
    virtual QString RemoteHostIP() const = 0;
    // 0 only before the first call and after Close(); see StateValue for the rest.
    virtual qint16 State() const = 0;

    virtual Failure Listen() = 0;
    // Attaches the call announced by connectionRequest(); valid right after Close() as well.
    virtual Failure Accept(qint32 requestID) = 0;
    // Returns at once; the outcome arrives as connected() or error().
    virtual Failure Connect(const QString& remoteHost, const QString& remotePort) = 0;
    // Ends listening, connecting or a connection; harmless when closed; raises no closed() here.
    virtual void Close() = 0;
    // Queues the text as wire bytes (see WireText); fails unless connected.
    virtual Failure SendData(const QString& text) = 0;
    // Takes every byte received and not yet taken, as text.
    virtual Failure GetData(QString& data) = 0;

    // While held, events wait and are raised, in order, soon after the last hold is released.
    // Bytes that arrive meanwhile stay in the socket and are announced by one dataArrival().
    virtual void holdEvents() = 0;
    virtual void releaseEvents() = 0;

    // Private calls, between two copies of this program: while on, Connect() places one (encrypted,
    // with a code both ends show). A component without them places classic calls only.
    virtual void setPlacePrivateCalls(bool on) { Q_UNUSED(on) }
    // How text travels on the connection as it stands: the classic rule, or UTF-8 in a private call.
    virtual WireText::Charset textCharset() const { return WireText::Charset::Classic; }

    // Files, in a private call whose other end said it takes them (see FileFrames.h). File frames
    // bypass the held events: a box that holds messages does not stop a file in flight.
    virtual bool takesFiles() const { return false; }
    virtual Failure sendFileFrame(char type, QByteArrayView payload)
    {
        Q_UNUSED(type)
        Q_UNUSED(payload)
        return notConnectedDescription();
    }
    // Bytes of the connection sent and not yet handed to the system.
    virtual qint64 bytesQueued() const { return 0; }
    // Counts the private calls begun: a file frame can come in before the new call's code is
    // announced, so transfers tell their own call from an earlier one by this.
    virtual quint64 privateCallSerial() const { return 0; }

    // The description of a send attempted while not connected.
    static QString notConnectedDescription() { return QStringLiteral("Not connected"); }

Q_SIGNALS:
    void connectionRequest(qint32 requestID);
    void connected();
    void dataArrival(qint64 bytesTotal);
    void closed();
    void error(int number, const QString& description);
    // A private call is set up: the words both ends show. On the calling end, before connected().
    void privateCallCode(const QString& code);
    // A file frame, raised as it arrives, held or not.
    void fileFrameArrived(char type, const QByteArray& payload);
    // What was queued went out to the system.
    void fileRoom();
};
