#pragma once

#include <QtGlobal>

class QTcpSocket;

// For tests that play the peer of the real program.
namespace Calling {

// A port nobody listens on right now, as the OS hands it out; 0 if none could be had.
quint16 freePort();

// One step of calling the program on this machine: true once connected; otherwise (re)starts the
// attempt, since the program may not be listening yet. Meant for QTRY_VERIFY.
bool connected(QTcpSocket& peer, quint16 port);

} // namespace Calling
