#pragma once

#include <QString>
#include <QtGlobal>

class QTcpSocket;

// For tests that play the peer of the real program.
namespace Calling {

// Calls the program on this machine, again while the call is refused (the program may not be
// listening yet), until it is connected: false if that took longer than timeoutMs.
bool call(QTcpSocket& peer, quint16 port, int timeoutMs = 10000);
// How the call stands, for the message of a test that gave up on it: still under way (a call
// nobody answers), or the last call's error (refused: nothing listens there).
QString callState(const QTcpSocket& peer, quint16 port);

} // namespace Calling
