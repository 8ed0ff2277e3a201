#pragma once

#include "Discovery.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>

#include <deque>

class QDBusMessage;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// DNS-SD through the desktop's Avahi daemon, over its D-Bus interface on the system bus: a service
// browser and resolver for _yammerly._tcp, and an entry group holding this program's service
// while it listens. Every call is asynchronous, so a slow or missing daemon never holds up the
// window. When the daemon comes or goes, looking starts again or stops.
//
// What the network sends is bounded: at most a few hundred services are followed, a few resolved
// at a time, and the list shows at most Discovery::mostListeners.
class AvahiDiscovery : public Discovery {
    Q_OBJECT

public:
    static constexpr QLatin1StringView serviceType{"_yammerly._tcp"};

    // `name` is what the announcement says of the person listening.
    explicit AvahiDiscovery(const QString& name, QObject* parent = nullptr);
    ~AvahiDiscovery() override;

    void start() override;
    void publish(quint16 port) override;
    void withdraw() override;
    void finishWithdraw(int timeoutMs) override;
    State state() const override { return m_state; }
    QList<FoundListener> listeners() const override;

    // The person's full name from the system's user record, else the computer's name.
    static QString systemName();
    // The TXT record of an announcement: what it says of the listener.
    static QList<QByteArray> txtRecord(const QString& name, bool privateCalls);

private Q_SLOTS:
    void onItemNew(int interface, int protocol, const QString& name, const QString& type, const QString& domain,
                   uint flags);
    void onItemRemove(int interface, int protocol, const QString& name, const QString& type, const QString& domain,
                      uint flags);
    void onGroupStateChanged(int state, const QString& error, const QDBusMessage& message);

private:
    struct Service {
        int interface = -1;
        int protocol = -1;
        QString name;
        QString domain;
        bool resolving = false;
        bool resolved = false;
        int failedResolves = 0; // look-ups that found no listener
        FoundListener found;
    };

    void begin();
    void lost();
    void setState(State state);
    void changedSoon();
    void resolveNext();
    void onResolved(const QString& key, QDBusPendingCallWatcher* watcher);
    void resolveAgainLater(const QString& key, Service& service);
    void announce();
    void takeAlternativeName();
    QDBusMessage serverCall(const QString& method) const;
    QDBusMessage groupCall(const QString& method) const;
    static QString keyOf(int interface, int protocol, const QString& name, const QString& domain);

    QString m_name;
    QString m_serviceName; // the service's instance name, changed on a collision
    int m_collisions = 0;
    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher = nullptr;
    State m_state = State::NotStarted;
    bool m_browsing = false;
    QHash<QString, Service> m_services;
    std::deque<QString> m_toResolve;
    int m_resolving = 0;
    QTimer m_changed;

    quint16 m_port = 0; // announced while not 0
    QString m_group;    // the entry group's object path, once made
    bool m_makingGroup = false;
    bool m_groupFilled = false;
};
