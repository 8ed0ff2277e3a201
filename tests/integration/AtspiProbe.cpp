/*
 * Reads and drives other programs' user interfaces over the accessibility bus. start() opens the
 * connection, attaches three signal handlers and registers for their events; it must succeed
 * before queries are of use. Queries go out through call(), while the handlers record text
 * changes, renames and the focused object for later questions. Searches walk the object trees
 * depth first, under one time limit shared through m_search. A failed query tends to look like an
 * absent object or an empty value, so an empty result can also mean that no answer came.
 */
#include "AtspiProbe.h"

#include "BoundedCall.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <algorithm>

namespace {

const QString registryService = QStringLiteral("org.a11y.atspi.Registry");
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// A whole text (a conversation of megabytes) takes the program and the bus far longer to hand over
// than any other answer, the more so on a busy machine.
constexpr int textTimeoutMs = 30000;
// A whole search of the trees: a program that is busy or still building its tree answers some
// calls late or not at all, and a search of many objects must not wait that long for each.
constexpr int searchTimeoutMs = 8000;
// Deep enough for window, tab control, page and control, with room to spare.
constexpr int deepest = 12;
// A search passes over what a combo box holds: Qt's bridge hands out its list's entries anew at
// every look, so a search through them never ends. children() still reads them.
const QString closedList = QStringLiteral("combo box");

} // namespace

QDBusMessage AtspiProbe::call(const Object& object, const QString& interface, const QString& method,
                              const QVariantList& arguments, int timeoutMs) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(object.service, object.path, interface, method);
    message.setArguments(arguments);
    // Outside a search the limit is Forever and the caller's timeout stands. Within one, the
    // remaining time caps it: a call that asks for 2000 ms with 300 ms left gets 300.
    if (!m_search.isForever()) {
        // Nothing is sent once the time is up. Callers see an ordinary error reply, so children()
        // returns an empty list and the walk unwinds quickly.
        if (m_search.hasExpired())
            return message.createErrorReply(QDBusError::Timeout, QStringLiteral("the search took too long"));
        // The time can run out between the check above and this line, so at least 1 ms is passed
        // on.
        timeoutMs = int(std::min<qint64>(timeoutMs, std::max<qint64>(1, m_search.remainingTime())));
    }
    return boundedCall(m_bus, message, timeoutMs);
}

// Starts the time limit of a search unless one is under way; the outermost ends it.
class AtspiProbe::Search {
public:
    explicit Search(const AtspiProbe& probe)
        : m_probe(probe)
        , m_outer(probe.m_search.isForever())
    {
        // A Search made while another is alive finds the limit already running and leaves it
        // alone, so nesting cannot extend the time.
        if (m_outer)
            m_probe.m_search.setRemainingTime(searchTimeoutMs);
    }
    ~Search()
    {
        // Back to Forever, or later single calls would still be cut short by the finished search.
        if (m_outer)
            m_probe.m_search = QDeadlineTimer(QDeadlineTimer::Forever);
    }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

private:
    const AtspiProbe& m_probe;
    bool m_outer;
};

// The object's own address in the connection name keeps several live probes from sharing one
// connection. m_bus is an unconnected placeholder until start().
AtspiProbe::AtspiProbe(const QString& busAddress)
    : m_connectionName(QStringLiteral("atspi-probe-%1").arg(quintptr(this)))
    , m_address(busAddress)
    , m_bus(QString())
{
}

AtspiProbe::~AtspiProbe()
{
    // Qt keeps named connections in a table of its own, so dropping m_bus alone would not close
    // this one.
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
    // The empty service and path match signals from any sender and any object. The handlers are
    // attached before the events are registered, so no early event is missed.
    m_bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("TextChanged"),
                  this, SLOT(onTextChanged(QDBusMessage)));
    m_bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("PropertyChange"),
                  this, SLOT(onPropertyChange(QDBusMessage)));
    m_bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"),
                  this, SLOT(onStateChanged(QDBusMessage)));
    // Connecting is not enough: programs may send an event only while the registry lists a
    // listener for it. These names are narrower than the signals above, which is why the handlers
    // still check the detail argument.
    for (const QString& event :
         {QStringLiteral("object:text-changed"), QStringLiteral("object:property-change:accessible-name"),
          QStringLiteral("object:state-changed:focused")}) {
        const Object registry{registryService, QStringLiteral("/org/a11y/atspi/registry")};
        const QDBusMessage reply = call(registry, QStringLiteral("org.a11y.atspi.Registry"),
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
    const QDBusMessage reply = call(object, accessibleInterface, QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return found;
    // Must be const: on a non-const QDBusArgument, beginArray() and beginStructure() are the
    // overloads for writing. Each entry is a structure of service name and object path.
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
    // A null name means any name. An empty but non-null string would match only objects whose name
    // is empty.
    return find(roleName, QString());
}

AtspiProbe::Object AtspiProbe::find(const QString& roleName, const QString& name, const Object& within) const
{
    // Made before the loop so that one limit covers all programs together, not each in turn.
    const Search search(*this);
    // The search is for something inside this object; the object itself is never the result.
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
    // The starting object's role is not asked for. It therefore cannot match, and a combo box
    // given as the start is still searched.
    const QString objectRole = depth > 0 ? roleName(object) : QString();
    // The role is compared first, so the name costs another call only where the role fits.
    if (depth > 0 && objectRole == role && (wanted.isNull() || name(object) == wanted))
        return object;
    // Tested after the match, so a combo box, or an object at the greatest depth, can be found but
    // is not entered.
    if (depth == deepest || objectRole == closedList)
        return Object();
    // Depth first: a match deep under the first child wins over a nearer one under the second.
    for (const Object& child : children(object)) {
        const Object found = findBelow(child, role, wanted, depth + 1);
        if (found.isValid())
            return found;
    }
    return Object();
}

AtspiProbe::Object AtspiProbe::findNamed(const QString& namePrefix) const
{
    const Search search(*this);
    for (const Object& program : children(Object{registryService, rootPath})) {
        const Object found = findNamedBelow(program, namePrefix, 0);
        if (found.isValid())
            return found;
    }
    return Object();
}

AtspiProbe::Object AtspiProbe::findNamedBelow(const Object& object, const QString& namePrefix, int depth) const
{
    // The name is asked for first here, and the role only when it does not fit, to decide whether
    // to go further down.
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
    // Kept as a uint because D-Bus checks argument types: a plain int would be sent with another
    // signature.
    constexpr uint screenCoordinates = 0;
    const QDBusMessage reply = call(object, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"),
                                    {QVariant::fromValue(screenCoordinates)});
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
    const QDBusReply<QString> reply = call(object, accessibleInterface, QStringLiteral("GetRoleName"));
    // An object that does not answer gets an empty role; a search then passes over it but still
    // tries its children.
    return reply.isValid() ? reply.value() : QString();
}

QString AtspiProbe::name(const Object& object) const
{
    // The property arrives wrapped in a D-Bus variant, so the value is unwrapped twice before it
    // is a string.
    const QDBusReply<QDBusVariant> reply = call(object, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                QStringLiteral("Get"), {accessibleInterface, QStringLiteral("Name")});
    return reply.isValid() ? reply.value().variant().toString() : QString();
}

QString AtspiProbe::text(const Object& object) const
{
    // The range 0 to -1 asks for the text from its start to its end. A failure gives a message in
    // place of the text, so a result that is not empty does not prove success.
    const QDBusReply<QString> reply =
        call(object, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1}, textTimeoutMs);
    return reply.isValid() ? reply.value() : QStringLiteral("<no text: %1>").arg(reply.error().message());
}

bool AtspiProbe::doAction(const Object& object, int index) const
{
    const QDBusReply<bool> reply =
        call(object, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {index});
    // A valid reply is not enough: the object can answer that the action was not carried out.
    return reply.isValid() && reply.value();
}

bool AtspiProbe::setText(const Object& object, const QString& text) const
{
    const QDBusReply<bool> reply =
        call(object, QStringLiteral("org.a11y.atspi.EditableText"), QStringLiteral("SetTextContents"), {text});
    return reply.isValid() && reply.value();
}

void AtspiProbe::onTextChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    // The arguments used are the kind of change, its position and, in a variant at index 3, the
    // text. The length at index 2 is passed over.
    if (arguments.size() < 4)
        return;
    m_changes.append(TextChange{message.path(), arguments.at(0).toString(), arguments.at(1).toInt(),
                                arguments.at(3).value<QDBusVariant>().variant().toString()});
}

void AtspiProbe::onPropertyChange(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    // One entry is added per signal, repeats included, since nameChanges() counts them: three
    // renames of an object give 3.
    if (!arguments.isEmpty() && arguments.at(0).toString() == QLatin1StringView("accessible-name"))
        m_renamed.append(message.path());
}

void AtspiProbe::onStateChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    // Only a gain of focus (1) is taken. A loss (0) leaves m_focused at the object that last
    // gained it.
    if (arguments.size() >= 2 && arguments.at(0).toString() == QLatin1StringView("focused") &&
        arguments.at(1).toInt() == 1)
        m_focused = Object{message.service(), message.path()};
}

QString AtspiProbe::focusedName() const
{
    // Asks for the name as it is now, which may differ from the name at the time of the focus
    // event.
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
        // Removals are left out; the inserted pieces stay in the order they arrived.
        if (change.kind == QLatin1StringView("insert"))
            texts.append(change.text);
    }
    return texts;
}

QString AtspiProbe::statusText() const
{
    // The search's limit ends when find() returns, so reading the text gets its own full timeout.
    const Object line = find(QStringLiteral("status bar"));
    return line.isValid() ? text(line) : QString();
}

QString AtspiProbe::privateCallCode() const
{
    static const QString prefix = QStringLiteral("Private call. Compare this code with your friend: ");
    const Object label = findNamed(prefix);
    // Only what follows the prefix is returned: a label ending in "friend: 1234" gives "1234". The
    // name is asked for again here, and a label gone by then gives an empty string.
    return label.isValid() ? name(label).mid(prefix.size()) : QString();
}
