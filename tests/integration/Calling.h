#pragma once

#include <QString>
#include <QtGlobal>

class QTcpSocket;

// For tests that play the peer of the real program.
namespace Calling {

// One step of calling the program on this machine: true once connected; otherwise (re)starts the
// attempt, since the program may not be listening yet. Meant for QTRY_VERIFY.
bool connected(QTcpSocket& peer, quint16 port);
// How the calling stands, for the message of a test that gave up on it: still under way (a call
// nobody answers), or the last call's error (refused: nothing listens there).
QString callState(const QTcpSocket& peer, quint16 port);

} // namespace Calling
