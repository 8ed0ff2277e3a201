#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

// A port that nobody listens on, as the system hands it out, and held back from the system for a
// minute. A port merely closed again may be handed to the very next process that asks for any
// port, such as another test running beside this one, before this test's listener takes it. So a
// call is made to it and hung up from its side first: that side then waits out TIME_WAIT, and
// while it does the system hands the port to nobody who asks for any port, but a listener that
// reuses addresses (every QTcpServer here, the program's among them) can take it at once.
// 0 if no port could be had.
inline quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    QTcpSocket caller;
    caller.connectToHost(QHostAddress::LocalHost, port);
    if (caller.waitForConnected(5000) && probe.waitForNewConnection(5000)) {
        probe.nextPendingConnection()->close();
        caller.waitForDisconnected(5000);
    }
    return port;
}
