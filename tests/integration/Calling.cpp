#include "Calling.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace Calling {

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool connected(QTcpSocket& peer, quint16 port)
{
    if (peer.state() == QAbstractSocket::ConnectedState)
        return true;
    if (peer.state() == QAbstractSocket::UnconnectedState)
        peer.connectToHost(QHostAddress::LocalHost, port);
    return false;
}

} // namespace Calling
