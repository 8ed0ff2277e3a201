#include "UpnpClient.h"

#include <QNetworkDatagram>
#include <QRandomGenerator>

namespace {

constexpr int searchRounds = 3;
constexpr int searchIntervalMs = 800;
// The whole of one request to the router, from connecting to the answer's last byte.
constexpr int requestTimeoutMs = 4000;
const QString mappingDescription = QStringLiteral("Yammerly");

// UPnP error codes of AddPortMapping that call for another try in another form.
constexpr int invalidAction = 401;
constexpr int conflictInMappingEntry = 718;
constexpr int conflictWithOtherMechanisms = 729; // the router itself uses the port
constexpr int otherPortsToTry = 3;

} // namespace

UpnpClient::UpnpClient(std::function<QHostAddress()> gateway, QObject* parent)
    : MappingProtocol(parent)
    , m_gateway(std::move(gateway))
{
    m_searchTimer.setSingleShot(true);
    connect(&m_searchTimer, &QTimer::timeout, this, &UpnpClient::search);
    connect(&m_ssdp, &QUdpSocket::readyRead, this, &UpnpClient::onSsdpReadyRead);
}

UpnpClient::~UpnpClient() = default;

void UpnpClient::map(quint16 internalPort, quint32 lifetimeSeconds)
{
    m_lifetime = lifetimeSeconds;
    if (m_mapped && internalPort == m_internalPort && m_service) {
        // A renewal: the same mapping again, on the service already found.
        ++m_generation;
        m_step = Step::Adding;
        add(false);
        return;
    }
    ++m_generation;
    m_internalPort = internalPort;
    m_externalPort = internalPort;
    m_conflictsLeft = otherPortsToTry;
    m_service.reset();
    m_removeWanted = false;
    m_removing = false;
    m_ssdp.abort();
    if (!m_ssdp.bind(QHostAddress::AnyIPv4, 0)) {
        fail(QStringLiteral("No UDP socket for discovery"));
        return;
    }
    m_step = Step::Discovering;
    m_searchesLeft = searchRounds;
    search();
}

void UpnpClient::search()
{
    if (m_step != Step::Discovering)
        return;
    if (m_searchesLeft-- <= 0) {
        m_ssdp.abort();
        fail(QStringLiteral("No Internet Gateway Device answered"));
        return;
    }
    const QHostAddress gateway = m_gateway();
    for (int version : {2, 1}) {
        const QByteArray search = Upnp::encodeSearch(Upnp::deviceType(version));
        m_ssdp.writeDatagram(search, Upnp::ssdpGroup(), Upnp::ssdpPort);
        // Asked directly as well, where multicast does not reach the router.
        if (!gateway.isNull())
            m_ssdp.writeDatagram(search, gateway, Upnp::ssdpPort);
    }
    m_searchTimer.start(searchIntervalMs);
}

void UpnpClient::onSsdpReadyRead()
{
    while (m_ssdp.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_ssdp.receiveDatagram(Upnp::maxDatagramSize + 1);
        if (m_step != Step::Discovering)
            continue;
        // Only the router answers for the router: another machine on the network, or another
        // user of this one, could otherwise name itself the gateway.
        const QHostAddress gateway = m_gateway();
        if (gateway.isNull() || !datagram.senderAddress().isEqual(gateway, QHostAddress::ConvertV4MappedToIPv4))
            continue;
        const std::optional<QUrl> location = Upnp::parseSearchAnswer(datagram.data(), datagram.senderAddress());
        if (!location)
            continue;
        m_searchTimer.stop();
        m_ssdp.abort();
        describe(*location);
        return;
    }
}

void UpnpClient::describe(const QUrl& location)
{
    m_step = Step::Describing;
    const quint64 generation = m_generation;
    m_http.request("GET", location, {}, {}, requestTimeoutMs,
                   [this, location, generation](const std::optional<RouterHttp::Answer>& answer) {
                       if (generation != m_generation || m_step != Step::Describing)
                           return;
                       const std::optional<QByteArray> body =
                           answer && answer->status == 200 ? std::optional<QByteArray>(answer->body) : std::nullopt;
                       const QList<Upnp::Service> services =
                           body ? Upnp::parseDescription(*body, location) : QList<Upnp::Service>{};
                       if (services.isEmpty()) {
                           fail(QStringLiteral("The gateway's description names no WANIPConnection service"));
                           return;
                       }
                       m_service = services.first();
                       // This machine's address as the router sees it: the source of a datagram towards it.
                       QUdpSocket probe;
                       probe.connectToHost(QHostAddress(m_service->controlUrl.host()),
                                           quint16(m_service->controlUrl.port(80)));
                       m_localAddress = probe.localAddress();
                       if (m_localAddress.isNull()) {
                           fail(QStringLiteral("No route to the gateway"));
                           return;
                       }
                       askAddress();
                   });
}

void UpnpClient::askAddress()
{
    m_step = Step::AskingAddress;
    call(QStringLiteral("GetExternalIPAddress"), {}, [this](const std::optional<Upnp::SoapAnswer>& answer) {
        const QHostAddress external(
            answer && !answer->fault ? answer->values.value(QStringLiteral("NewExternalIPAddress")) : QString());
        if (external.isNull()) {
            fail(QStringLiteral("The gateway gave no external address"));
            return;
        }
        m_external = external;
        m_step = Step::Adding;
        add(m_service->version >= 2);
    });
}

QList<std::pair<QString, QString>> UpnpClient::mappingArguments(quint16 externalPort) const
{
    return {
        {QStringLiteral("NewRemoteHost"), QString()},
        {QStringLiteral("NewExternalPort"), QString::number(externalPort)},
        {QStringLiteral("NewProtocol"), QStringLiteral("TCP")},
        {QStringLiteral("NewInternalPort"), QString::number(m_internalPort)},
        {QStringLiteral("NewInternalClient"), m_localAddress.toString()},
        {QStringLiteral("NewEnabled"), QStringLiteral("1")},
        {QStringLiteral("NewPortMappingDescription"), mappingDescription},
        {QStringLiteral("NewLeaseDuration"), QString::number(m_lifetime)},
    };
}

void UpnpClient::add(bool anyPort)
{
    // Version 2 lets the router pick another port when ours is taken; version 1 is asked for
    // the port itself, and a renewal asks for the port it holds.
    const QString action = anyPort ? QStringLiteral("AddAnyPortMapping") : QStringLiteral("AddPortMapping");
    call(action, mappingArguments(m_externalPort), [this, anyPort](const std::optional<Upnp::SoapAnswer>& answer) {
        if (!answer) {
            fail(QStringLiteral("The gateway did not answer the mapping request"));
            return;
        }
        if (answer->fault) {
            if (anyPort && answer->errorCode == invalidAction) {
                add(false);
                return;
            }
            if (!anyPort && !m_mapped &&
                (answer->errorCode == conflictInMappingEntry || answer->errorCode == conflictWithOtherMechanisms)) {
                // The port is taken: version 2 lets the router pick one; version 1 is asked for
                // another few ports of the dynamic range.
                if (m_service->version >= 2) {
                    add(true);
                    return;
                }
                if (m_conflictsLeft-- > 0) {
                    m_externalPort = quint16(QRandomGenerator::global()->bounded(49152, 65536));
                    add(false);
                    return;
                }
            }
            fail(QStringLiteral("The gateway refused the mapping: %1 %2")
                     .arg(answer->errorCode)
                     .arg(answer->errorDescription.left(200)));
            return;
        }
        if (anyPort) {
            bool ok = false;
            const uint reserved = answer->values.value(QStringLiteral("NewReservedPort")).toUInt(&ok);
            if (!ok || reserved == 0 || reserved > 65535) {
                fail(QStringLiteral("The gateway gave no port"));
                return;
            }
            m_externalPort = quint16(reserved);
        }
        m_mapped = true;
        m_step = Step::Idle;
        if (m_removeWanted) {
            remove();
            return;
        }
        Q_EMIT mapped(ForwardedPort{m_external, m_externalPort, m_lifetime, name()});
    });
}

void UpnpClient::unmap()
{
    m_searchTimer.stop();
    m_ssdp.abort();
    if (m_step == Step::Adding) {
        // The router may be making the mapping now: remove it once it answers.
        m_removeWanted = true;
        m_removing = true;
        return;
    }
    ++m_generation;
    m_step = Step::Idle;
    // A description or address asked for is of no use now: its connection goes.
    m_http.abort();
    if (m_mapped)
        remove();
}

void UpnpClient::remove()
{
    m_removeWanted = false;
    m_mapped = false;
    m_removing = true;
    m_step = Step::Idle;
    const QList<std::pair<QString, QString>> arguments = {
        {QStringLiteral("NewRemoteHost"), QString()},
        {QStringLiteral("NewExternalPort"), QString::number(m_externalPort)},
        {QStringLiteral("NewProtocol"), QStringLiteral("TCP")},
    };
    const quint64 generation = ++m_generation;
    call(QStringLiteral("DeletePortMapping"), arguments, [this, generation](const std::optional<Upnp::SoapAnswer>&) {
        if (generation != m_generation)
            return;
        m_removing = false;
        Q_EMIT unmapped();
    });
}

void UpnpClient::fail(const QString& why)
{
    m_step = Step::Idle;
    if (m_removeWanted) {
        // Whatever the router made of the request, ask it to remove the mapping.
        remove();
        return;
    }
    Q_EMIT failed(why);
}

void UpnpClient::call(const QString& action, const QList<std::pair<QString, QString>>& arguments, const Answer& then)
{
    const Upnp::SoapCall soap = Upnp::encodeCall(*m_service, action, arguments);
    const QList<std::pair<QByteArray, QByteArray>> headers = {
        {"Content-Type", "text/xml; charset=\"utf-8\""},
        {"SOAPAction", soap.action},
    };
    const quint64 generation = m_generation;
    m_http.request("POST", m_service->controlUrl, headers, soap.body, requestTimeoutMs,
                   [this, action, then, generation](const std::optional<RouterHttp::Answer>& answer) {
                       if (generation != m_generation)
                           return;
                       // A SOAP fault comes with status 500 and a body; other failures have nothing to read.
                       if (!answer || (answer->status != 200 && answer->status != 500))
                           then(std::nullopt);
                       else
                           then(Upnp::parseAnswer(answer->body, action));
                   });
}
