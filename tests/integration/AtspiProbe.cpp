#include "AtspiProbe.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

namespace {

const QString registryService = QStringLiteral("org.a11y.atspi.Registry");
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
constexpr int callTimeoutMs = 5000;
// Deep enough for window, tab control, page and control, with room to spare.
constexpr int deepest = 12;
// A search passes over what a combo box holds: Qt's bridge hands out its list's entries anew at
// every look, so a search through them never ends. children() still reads them.
const QString closedList = QStringLiteral("combo box");

QDBusMessage call(const QDBusConnection& bus, const AtspiProbe::Object& object, const QString& interface,
                  const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(object.service, object.path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, callTimeoutMs);
}

} // namespace

AtspiProbe::AtspiProbe(const QString& busAddress)
    : m_connectionName(QStringLiteral("atspi-probe-%1").arg(quintptr(this)))
    , m_address(busAddress)
    , m_bus(QString())
{
}

AtspiProbe::~AtspiProbe()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool AtspiProbe::start()
{
    m_bus = QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!m_bus.isConnected()) {
        m_failure =
            QStringLiteral("cannot reach the accessibility bus at %1: %2").arg(m_address, m_bus.lastError().message());
        return false;
    }
    m_bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("TextChanged"),
                  this, SLOT(onTextChanged(QDBusMessage)));
    m_bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("PropertyChange"),
                  this, SLOT(onPropertyChange(QDBusMessage)));
    m_bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"),
                  this, SLOT(onStateChanged(QDBusMessage)));
    for (const QString& event :
         {QStringLiteral("object:text-changed"), QStringLiteral("object:property-change:accessible-name"),
          QStringLiteral("object:state-changed:focused")}) {
        const Object registry{registryService, QStringLiteral("/org/a11y/atspi/registry")};
        const QDBusMessage reply = call(m_bus, registry, QStringLiteral("org.a11y.atspi.Registry"),
                                        QStringLiteral("RegisterEvent"), {event, QStringList(), QString()});
        if (reply.type() == QDBusMessage::ErrorMessage) {
            m_failure = QStringLiteral("the registry refused to pass on %1: %2").arg(event, reply.errorMessage());
            return false;
        }
    }
    return true;
}

QList<AtspiProbe::Object> AtspiProbe::children(const Object& object) const
{
    QList<Object> found;
    const QDBusMessage reply = call(m_bus, object, accessibleInterface, QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return found;
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        Object child;
        QDBusObjectPath path;
        list.beginStructure();
        list >> child.service >> path;
        list.endStructure();
        child.path = path.path();
        found.append(child);
    }
    list.endArray();
    return found;
}

AtspiProbe::Object AtspiProbe::find(const QString& roleName) const
{
    return find(roleName, QString());
}

AtspiProbe::Object AtspiProbe::find(const QString& roleName, const QString& name, const Object& within) const
{
    if (within.isValid())
        return findBelow(within, roleName, name, 0);
    for (const Object& program : children(Object{registryService, rootPath})) {
        const Object found = findBelow(program, roleName, name, 0);
        if (found.isValid())
            return found;
    }
    return Object();
}

AtspiProbe::Object AtspiProbe::findBelow(const Object& object, const QString& role, const QString& wanted,
                                         int depth) const
{
    const QString objectRole = depth > 0 ? roleName(object) : QString();
    if (depth > 0 && objectRole == role && (wanted.isNull() || name(object) == wanted))
        return object;
    if (depth == deepest || objectRole == closedList)
        return Object();
    for (const Object& child : children(object)) {
        const Object found = findBelow(child, role, wanted, depth + 1);
        if (found.isValid())
            return found;
    }
    return Object();
}

AtspiProbe::Object AtspiProbe::findNamed(const QString& namePrefix) const
{
    for (const Object& program : children(Object{registryService, rootPath})) {
        const Object found = findNamedBelow(program, namePrefix, 0);
        if (found.isValid())
            return found;
    }
    return Object();
}

AtspiProbe::Object AtspiProbe::findNamedBelow(const Object& object, const QString& namePrefix, int depth) const
{
    if (depth > 0 && name(object).startsWith(namePrefix))
        return object;
    if (depth == deepest || (depth > 0 && roleName(object) == closedList))
        return Object();
    for (const Object& child : children(object)) {
        const Object found = findNamedBelow(child, namePrefix, depth + 1);
        if (found.isValid())
            return found;
    }
    return Object();
}

QList<AtspiProbe::Object> AtspiProbe::programs() const
{
    return children(Object{registryService, rootPath});
}

QRect AtspiProbe::extents(const Object& object) const
{
    constexpr uint screenCoordinates = 0;
    const QDBusMessage reply = call(m_bus, object, QStringLiteral("org.a11y.atspi.Component"),
                                    QStringLiteral("GetExtents"), {QVariant::fromValue(screenCoordinates)});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QRect();
    const QDBusArgument box = reply.arguments().constFirst().value<QDBusArgument>();
    int x = 0, y = 0, width = 0, height = 0;
    box.beginStructure();
    box >> x >> y >> width >> height;
    box.endStructure();
    return QRect(x, y, width, height);
}

QString AtspiProbe::roleName(const Object& object) const
{
    const QDBusReply<QString> reply = call(m_bus, object, accessibleInterface, QStringLiteral("GetRoleName"));
    return reply.isValid() ? reply.value() : QString();
}

QString AtspiProbe::name(const Object& object) const
{
    const QDBusReply<QDBusVariant> reply = call(m_bus, object, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                QStringLiteral("Get"), {accessibleInterface, QStringLiteral("Name")});
    return reply.isValid() ? reply.value().variant().toString() : QString();
}

QString AtspiProbe::text(const Object& object) const
{
    const QDBusReply<QString> reply =
        call(m_bus, object, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
    return reply.isValid() ? reply.value() : QStringLiteral("<no text: %1>").arg(reply.error().message());
}

bool AtspiProbe::setText(const Object& object, const QString& text) const
{
    const QDBusReply<bool> reply = call(m_bus, object, QStringLiteral("org.a11y.atspi.EditableText"),
                                        QStringLiteral("SetTextContents"), {text});
    return reply.isValid() && reply.value();
}

void AtspiProbe::onTextChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 4)
        return;
    m_changes.append(TextChange{message.path(), arguments.at(0).toString(), arguments.at(1).toInt(),
                                arguments.at(3).value<QDBusVariant>().variant().toString()});
}

void AtspiProbe::onPropertyChange(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    if (!arguments.isEmpty() && arguments.at(0).toString() == QLatin1StringView("accessible-name"))
        m_renamed.append(message.path());
}

void AtspiProbe::onStateChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() >= 2 && arguments.at(0).toString() == QLatin1StringView("focused") &&
        arguments.at(1).toInt() == 1)
        m_focused = Object{message.service(), message.path()};
}

QString AtspiProbe::focusedName() const
{
    return m_focused.isValid() ? name(m_focused) : QString();
}

int AtspiProbe::nameChanges(const Object& object) const
{
    return int(m_renamed.count(object.path));
}

QList<AtspiProbe::TextChange> AtspiProbe::textChanges(const Object& object) const
{
    QList<TextChange> found;
    for (const TextChange& change : m_changes) {
        if (change.path == object.path)
            found.append(change);
    }
    return found;
}

QStringList AtspiProbe::insertedTexts(const Object& object) const
{
    QStringList texts;
    for (const TextChange& change : textChanges(object)) {
        if (change.kind == QLatin1StringView("insert"))
            texts.append(change.text);
    }
    return texts;
}

QString AtspiProbe::statusText() const
{
    const Object line = find(QStringLiteral("status bar"));
    return line.isValid() ? text(line) : QString();
}

QString AtspiProbe::privateCallCode() const
{
    static const QString prefix = QStringLiteral("Private call. Compare this code with your friend: ");
    const Object label = findNamed(prefix);
    return label.isValid() ? name(label).mid(prefix.size()) : QString();
}
