#include "AvahiDiscovery.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QSysInfo>

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString avahi = QStringLiteral("org.freedesktop.Avahi");
const QString serverInterface = QStringLiteral("org.freedesktop.Avahi.Server");
const QString browserInterface = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
const QString groupInterface = QStringLiteral("org.freedesktop.Avahi.EntryGroup");

// Avahi's constants (avahi-common/defs.h).
constexpr int anyInterface = -1;
constexpr int anyProtocol = -1;
constexpr int ipv4 = 0;
constexpr uint ourOwnResult = 16;    // AVAHI_LOOKUP_RESULT_OUR_OWN
constexpr int groupCollision = 3;    // AVAHI_ENTRY_GROUP_COLLISION
constexpr int mostCollisions = 20;

// Services followed at all, and resolved at once: a flood of announcements costs a bounded
// amount of memory and of the daemon's time.
constexpr qsizetype mostServices = 256;
constexpr int resolvingAtOnce = 4;
constexpr int resolveTimeoutMs = 5000;
// A service that fails to resolve (its host's address not known yet, a packet lost) is tried
// again after 5, 15 and 45 seconds, then left until it is announced afresh: a flood of services
// that never resolve costs the daemon a bounded number of tries.
constexpr int resolveRetries = 3;
constexpr int firstRetryMs = 5000;
constexpr int retryBackoff = 3;
constexpr int changedEveryMs = 100;

QString hostWithoutDomain(const QString& host)
{
    QString name = host;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.endsWith(QLatin1StringView(".local"), Qt::CaseInsensitive))
        name.chop(6);
    return name;
}

// The value of "key=value" in a TXT record, if the record holds the key.
std::optional<QByteArray> txtValue(const QList<QByteArray>& record, QByteArrayView key)
{
    for (const QByteArray& item : record) {
        const qsizetype equals = item.indexOf('=');
        const QByteArrayView itemKey = equals < 0 ? QByteArrayView(item) : QByteArrayView(item).first(equals);
        if (itemKey.compare(key, Qt::CaseInsensitive) == 0)
            return equals < 0 ? QByteArray() : item.mid(equals + 1);
    }
    return std::nullopt;
}

// A DNS-SD instance name is at most 63 bytes of UTF-8.
QString instanceName(const QString& text)
{
    QString name = text;
    while (name.toUtf8().size() > 63)
        name.chop(name.size() >= 2 && name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
    return name;
}

} // namespace

AvahiDiscovery::AvahiDiscovery(const QString& name, QObject* parent)
    : Discovery(parent)
    , m_name(plainText(name, 60))
    , m_bus(QStringLiteral("yammerly-none"))
{
    m_serviceName = instanceName(
        QStringLiteral("%1 on %2").arg(m_name, hostWithoutDomain(QSysInfo::machineHostName())));
    // A TXT record goes over the bus as an array of byte arrays.
    qDBusRegisterMetaType<QList<QByteArray>>();
    m_changed.setSingleShot(true);
    m_changed.setInterval(changedEveryMs);
    connect(&m_changed, &QTimer::timeout, this, &Discovery::changed);
}

AvahiDiscovery::~AvahiDiscovery() = default;

QString AvahiDiscovery::systemName()
{
    // The user record's comment field: the full name, then office and telephone after commas.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_gecos) {
        const QString fullName = QString::fromLocal8Bit(found->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
        if (!fullName.isEmpty())
            return fullName;
    }
    return hostWithoutDomain(QSysInfo::machineHostName());
}

QList<QByteArray> AvahiDiscovery::txtRecord(const QString& name, bool privateCalls)
{
    QList<QByteArray> record{QByteArrayLiteral("txtvers=1")};
    if (privateCalls)
        record << QByteArrayLiteral("private=1");
    // One TXT string is at most 255 bytes; a name too long for it is cut between characters.
    QByteArray nameItem = QByteArrayLiteral("name=") + name.toUtf8();
    for (int longest = int(name.size()) - 1; nameItem.size() > 255 && longest > 1; longest -= 8)
        nameItem = QByteArrayLiteral("name=") + plainText(name, longest).toUtf8();
    record << nameItem;
    return record;
}

QString AvahiDiscovery::keyOf(int interface, int protocol, const QString& name, const QString& domain)
{
    return QStringLiteral("%1/%2/%3/%4").arg(interface).arg(protocol).arg(domain, name);
}

QDBusMessage AvahiDiscovery::serverCall(const QString& method) const
{
    return QDBusMessage::createMethodCall(avahi, QStringLiteral("/"), serverInterface, method);
}

QDBusMessage AvahiDiscovery::groupCall(const QString& method) const
{
    return QDBusMessage::createMethodCall(avahi, m_group, groupInterface, method);
}

void AvahiDiscovery::start()
{
    if (m_state != State::NotStarted)
        return;
    m_bus = QDBusConnection::systemBus();
    if (!m_bus.isConnected()) {
        setState(State::Unavailable);
        return;
    }
    setState(State::Looking);
    m_watcher = new QDBusServiceWatcher(avahi, m_bus,
                                        QDBusServiceWatcher::WatchForRegistration |
                                            QDBusServiceWatcher::WatchForUnregistration,
                                        this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        lost();
        begin();
    });
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { lost(); });
    // Avahi sends a browser's signals to its client alone, and may send the first ones before the
    // reply that names the browser: every path is ours, and we listen before asking.
    m_bus.connect(avahi, QString(), browserInterface, QStringLiteral("ItemNew"), this,
                  SLOT(onItemNew(int, int, QString, QString, QString, uint)));
    m_bus.connect(avahi, QString(), browserInterface, QStringLiteral("ItemRemove"), this,
                  SLOT(onItemRemove(int, int, QString, QString, QString, uint)));
    m_bus.connect(avahi, QString(), groupInterface, QStringLiteral("StateChanged"), this,
                  SLOT(onGroupStateChanged(int, QString, QDBusMessage)));
    begin();
}

void AvahiDiscovery::begin()
{
    QDBusMessage call = serverCall(QStringLiteral("ServiceBrowserNew"));
    call << anyInterface << ipv4 << QString(serviceType) << QString() << 0u;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            // Not installed or not running: the service watcher starts again when it comes.
            setState(State::Unavailable);
            return;
        }
        m_browsing = true;
        setState(State::Looking);
        announce();
    });
}

void AvahiDiscovery::lost()
{
    m_browsing = false;
    m_services.clear();
    m_toResolve.clear();
    m_resolving = 0;
    m_group.clear();
    m_makingGroup = false;
    m_groupFilled = false;
    setState(State::Unavailable);
    changedSoon();
}

void AvahiDiscovery::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    changedSoon();
}

void AvahiDiscovery::changedSoon()
{
    if (!m_changed.isActive())
        m_changed.start();
}

QList<FoundListener> AvahiDiscovery::listeners() const
{
    QList<FoundListener> found;
    for (const Service& service : m_services) {
        if (service.resolved && !found.contains(service.found))
            found << service.found;
    }
    std::sort(found.begin(), found.end(), [](const FoundListener& a, const FoundListener& b) {
        return a.text().localeAwareCompare(b.text()) < 0;
    });
    if (found.size() > mostListeners)
        found.resize(mostListeners);
    return found;
}

void AvahiDiscovery::onItemNew(int interface, int protocol, const QString& name, const QString& type,
                               const QString& domain, uint flags)
{
    if (type != serviceType || (flags & ourOwnResult))
        return;
    const QString key = keyOf(interface, protocol, name, domain);
    if (m_services.contains(key) || m_services.size() >= mostServices)
        return;
    Service service;
    service.interface = interface;
    service.protocol = protocol;
    service.name = name;
    service.domain = domain;
    m_services.insert(key, service);
    m_toResolve.push_back(key);
    resolveNext();
}

void AvahiDiscovery::onItemRemove(int interface, int protocol, const QString& name, const QString& type,
                                  const QString& domain, uint)
{
    if (type != serviceType)
        return;
    const auto it = m_services.constFind(keyOf(interface, protocol, name, domain));
    if (it == m_services.constEnd())
        return;
    const bool shown = it->resolved;
    // A resolve in flight finds its service gone and is dropped.
    m_services.erase(it);
    if (shown)
        changedSoon();
}

void AvahiDiscovery::resolveNext()
{
    while (m_resolving < resolvingAtOnce && !m_toResolve.empty()) {
        const QString key = m_toResolve.front();
        m_toResolve.pop_front();
        const auto it = m_services.find(key);
        if (it == m_services.end() || it->resolving)
            continue;
        it->resolving = true;
        QDBusMessage call = serverCall(QStringLiteral("ResolveService"));
        call << it->interface << it->protocol << it->name << QString(serviceType) << it->domain << ipv4 << 0u;
        ++m_resolving;
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, resolveTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, key](QDBusPendingCallWatcher* w) { onResolved(key, w); });
    }
}

void AvahiDiscovery::onResolved(const QString& key, QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    m_resolving = std::max(0, m_resolving - 1);
    const QDBusMessage reply = watcher->reply();
    const auto it = m_services.find(key);
    // (interface, protocol, name, type, domain, host, aprotocol, address, port, txt, flags)
    const QList<QVariant> values = reply.arguments();
    if (it != m_services.end()) {
        it->resolving = false;
        if (reply.type() == QDBusMessage::ReplyMessage && values.size() == 11) {
            QList<QByteArray> txt;
            const QDBusArgument record = values.at(9).value<QDBusArgument>();
            record >> txt;
            const std::optional<QByteArray> name = txtValue(txt, "name");
            FoundListener found;
            found.name = plainText(name && !name->isEmpty() ? QString::fromUtf8(*name) : it->name);
            found.host = plainText(hostWithoutDomain(values.at(5).toString()));
            found.address = plainText(values.at(7).toString(), 45);
            found.port = quint16(values.at(8).toUInt());
            const std::optional<QByteArray> privateCalls = txtValue(txt, "private");
            found.privateCalls = privateCalls && *privateCalls == "1";
            if (found.port != 0 && (!it->resolved || it->found != found)) {
                it->found = found;
                it->resolved = true;
                changedSoon();
            }
        }
        if (!it->resolved)
            resolveAgainLater(key, *it);
    }
    resolveNext();
}

void AvahiDiscovery::resolveAgainLater(const QString& key, Service& service)
{
    if (service.failedResolves >= resolveRetries)
        return;
    int delayMs = firstRetryMs;
    for (int i = 0; i < service.failedResolves; ++i)
        delayMs *= retryBackoff;
    const int failures = ++service.failedResolves;
    QTimer::singleShot(delayMs, this, [this, key, failures] {
        // Not for a service gone meanwhile, or gone and announced again (it counts afresh).
        const auto it = m_services.constFind(key);
        if (it == m_services.constEnd() || it->resolved || it->failedResolves != failures)
            return;
        m_toResolve.push_back(key);
        resolveNext();
    });
}

void AvahiDiscovery::publish(quint16 port)
{
    if (port == m_port && m_groupFilled)
        return;
    m_port = port;
    m_collisions = 0;
    announce();
}

void AvahiDiscovery::withdraw()
{
    m_port = 0;
    announce();
}

void AvahiDiscovery::announce()
{
    if (!m_browsing)
        return; // the daemon is not there (yet): announced once it is
    if (m_port == 0) {
        if (!m_group.isEmpty() && m_groupFilled) {
            m_bus.asyncCall(groupCall(QStringLiteral("Reset")));
            m_groupFilled = false;
        }
        return;
    }
    if (m_group.isEmpty()) {
        if (m_makingGroup)
            return;
        m_makingGroup = true;
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(serverCall(QStringLiteral("EntryGroupNew"))), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            m_makingGroup = false;
            const QDBusPendingReply<QDBusObjectPath> reply = *w;
            if (reply.isError() || !m_browsing)
                return;
            m_group = reply.value().path();
            announce();
        });
        return;
    }
    // The group's calls go in order on one connection, and the daemon takes them in that order.
    if (m_groupFilled)
        m_bus.asyncCall(groupCall(QStringLiteral("Reset")));
    QDBusMessage add = groupCall(QStringLiteral("AddService"));
    add << anyInterface << anyProtocol << 0u << m_serviceName << QString(serviceType) << QString() << QString()
        << QVariant::fromValue(m_port) << QVariant::fromValue(txtRecord(m_name, true));
    const quint16 port = m_port;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(add), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, port](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (!w->isError() || port != m_port)
            return;
        // Another service on the network has the name: take the daemon's next one ("Anna #2").
        if (w->error().name() == QLatin1StringView("org.freedesktop.Avahi.CollisionError"))
            takeAlternativeName();
    });
    m_bus.asyncCall(groupCall(QStringLiteral("Commit")));
    m_groupFilled = true;
}

void AvahiDiscovery::onGroupStateChanged(int state, const QString&, const QDBusMessage& message)
{
    if (message.path() != m_group || state != groupCollision || m_port == 0)
        return;
    // Found taken on the network after it was committed: announced again under the next name.
    takeAlternativeName();
}

void AvahiDiscovery::takeAlternativeName()
{
    if (++m_collisions >= mostCollisions)
        return;
    QDBusMessage alternative = serverCall(QStringLiteral("GetAlternativeServiceName"));
    alternative << m_serviceName;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(alternative), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QString> reply = *w;
        if (reply.isError() || m_port == 0)
            return;
        m_serviceName = instanceName(reply.value());
        m_groupFilled = true; // reset before it is filled again
        announce();
    });
}

void AvahiDiscovery::finishWithdraw(int timeoutMs)
{
    if (m_group.isEmpty())
        return;
    // Freed, the group's service is withdrawn from the network (with goodbye packets) at once.
    m_bus.call(groupCall(QStringLiteral("Free")), QDBus::Block, timeoutMs);
    m_group.clear();
    m_groupFilled = false;
}
