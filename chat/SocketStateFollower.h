#pragma once

#include "ChatControls.h"

#include <functional>

class QObject;
class SocketControl;

// Runs `follow` after each event that can change the socket's state: a click on Listen, Connect
// or Disconnect, and the socket's own connection events. Queued, so the state is read once the
// connection handler of the same event has run. For controls that follow the connection without
// the connection handlers knowing of them.
void followSocketState(const ChatControls& controls, SocketControl& socket, QObject* context,
                       const std::function<void()>& follow);
