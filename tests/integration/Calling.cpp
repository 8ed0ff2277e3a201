/*
 * Plays the calling side of a TCP connection to a program on this machine, dialling again until it
 * is connected or time runs out, and words the socket's state for a test's message.
 */
#include "Calling.h"

#include <QTcpSocket>
#include <QTest>

namespace Calling {

bool call(QTcpSocket& peer, quint16 port, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            if (peer.state() == QAbstractSocket::ConnectedState)
                return true;
            // Only an unconnected socket dials, so an attempt still under way is left to finish.
            if (peer.state() == QAbstractSocket::UnconnectedState)
                peer.connectToHost(QHostAddress::LocalHost, port);
            return false;
        },
        timeoutMs);
}

QString callState(const QTcpSocket& peer, quint16 port)
{
    const QString call = QStringLiteral("the call to port %1").arg(port);
    switch (peer.state()) {
    case QAbstractSocket::ConnectedState: return call + QStringLiteral(" is connected");
    case QAbstractSocket::UnconnectedState: return call + QStringLiteral(" failed: ") + peer.errorString();
    default: return call + QStringLiteral(" is still under way, unanswered");
    }
}

} // namespace Calling
