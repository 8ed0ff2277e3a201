/*
 * Ties three buttons and four socket signals to one callback, for as long as the context object
 * lives.
 */
#include "SocketStateFollower.h"

#include "SocketControl.h"

#include <QPushButton>

void followSocketState(const ChatControls& controls, SocketControl& socket, QObject* context,
                       const std::function<void()>& follow)
{
    // One action can raise several of these events, such as a click and then closed, so follow
    // must bear being run again in an unchanged state.
    const auto queued = Qt::QueuedConnection;
    for (QPushButton* button : {controls.cmdListen, controls.cmdConnect, controls.cmdDisconnect})
        QObject::connect(button, &QPushButton::clicked, context, follow, queued);
    QObject::connect(&socket, &SocketControl::connectionRequest, context, follow, queued);
    QObject::connect(&socket, &SocketControl::connected, context, follow, queued);
    QObject::connect(&socket, &SocketControl::closed, context, follow, queued);
    QObject::connect(&socket, &SocketControl::error, context, follow, queued);
}
