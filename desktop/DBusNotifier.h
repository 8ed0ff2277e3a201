#pragma once

#include "Notifier.h"

#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

// Notifications through the freedesktop notification service on the session bus. Every call is
// asynchronous, so a missing or slow service never holds up the window; the bus is first used
// when there is something to tell. The service's capabilities decide whether the body is escaped:
// servers that read markup in bodies get peer text as text, never as markup or a link.
class DBusNotifier : public QObject, public Notifier {
    Q_OBJECT

public:
    explicit DBusNotifier(QObject* parent = nullptr);

    void notify(const Notification& notification) override;
    void setActivationHandler(std::function<void()> handler) override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    bool connectBus();
    void sendNext();
    void askCapabilities();
    void onCapabilities(QDBusPendingCallWatcher* watcher);
    void onNotified(QDBusPendingCallWatcher* watcher);

    std::function<void()> m_activated;
    std::optional<Notification> m_waiting; // the newest not yet handed to the service
    bool m_busConnected = false;
    bool m_callInFlight = false;
    std::optional<bool> m_bodyMarkup; // unknown until the service has answered
    uint m_shownId = 0;               // the service's id of our notification on show, 0 for none
};
