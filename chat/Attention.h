#pragma once

#include "ChatControls.h"
#include "Notifier.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class IncomingMessages;
class SocketControl;
struct ReceivedMessage;

// Tells the person what the peer did while they were in another window: a desktop notification
// titled with the peer's address, and the task bar entry asking for attention. A flood shows at
// most one notification a second, with the newest content. Clicking the notification brings the
// window to the front.
class Attention : public QObject {
    Q_OBJECT

public:
    static constexpr int intervalMs = 1000;
    static constexpr int bodyLimit = 240; // characters; a longer text is cut, with an ellipsis

    Attention(const ChatControls& controls, SocketControl& socket, IncomingMessages& incoming, Notifier& notifier,
              QObject* parent = nullptr);
    ~Attention() override;

    void onMessage(const ReceivedMessage& message);
    void onPeerCalledIn();
    void onPeerHungUp();
    void onPrivateCallCode(const QString& code);

private:
    bool windowIsActive() const;
    void tell(const QString& title, const QString& body);
    void showWaiting();
    void bringToFront();

    ChatControls m_controls;
    SocketControl& m_socket;
    Notifier& m_notifier;
    QTimer m_interval; // runs for a second after each notification shown
    std::optional<Notification> m_waiting;
};
