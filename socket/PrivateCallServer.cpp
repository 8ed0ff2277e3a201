/*
 * Wraps each incoming descriptor in a QSslSocket while private calls are answered; otherwise
 * QTcpServer makes its usual socket.
 */
#include "PrivateCallServer.h"

#include <QSslSocket>

void PrivateCallServer::incomingConnection(qintptr socketDescriptor)
{
    if (!m_answerPrivateCalls) {
        QTcpServer::incomingConnection(socketDescriptor);
        return;
    }
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    addPendingConnection(socket);
}
