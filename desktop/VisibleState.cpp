#include "VisibleState.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QWidget>

namespace {

// The name under which Qt's bridge opens its connection to the accessibility bus, and the paths
// it gives its objects: the application is the root, every other object is named by its id.
constexpr char connectionName[] = "a11y";
constexpr char objectPathPrefix[] = "/org/a11y/atspi/accessible/";
constexpr char rootPath[] = "/org/a11y/atspi/accessible/root";

// An object on the accessibility bus: the connection's unique name and the object's path.
struct ObjectReference {
    QString service;
    QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ObjectReference& reference)
{
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ObjectReference& reference)
{
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(ObjectReference)

namespace {

void send(const QDBusConnection& bus, QObject* object, bool visible)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    if (!accessible || !accessible->isValid())
        return;
    const QString path = QLatin1StringView(objectPathPrefix) + QString::number(QAccessible::uniqueId(accessible));
    // The event's arguments as AT-SPI has them: the state, whether it is now set, an unused
    // number and value, and the application the object belongs to.
    QDBusMessage signal =
        QDBusMessage::createSignal(path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"));
    signal << QStringLiteral("visible") << int(visible ? 1 : 0) << 0 << QVariant::fromValue(QDBusVariant(QVariant(0)))
           << QVariant::fromValue(ObjectReference{bus.baseService(), QDBusObjectPath(QLatin1StringView(rootPath))});
    bus.send(signal);
}

} // namespace

void VisibleState::notify(QWidget* widget, bool visible)
{
    if (!widget || !QAccessible::isActive())
        return;
    const QDBusConnection bus(QString::fromLatin1(connectionName));
    if (!bus.isConnected())
        return;
    static const QMetaType registered = qDBusRegisterMetaType<ObjectReference>();
    Q_UNUSED(registered);

    send(bus, widget, visible);
    // The widgets inside that show and hide with it; one hidden on its own stays as it is.
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if (child->isVisibleTo(widget))
            send(bus, child, visible);
    }
}
