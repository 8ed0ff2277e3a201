/*
 * Builds the messages sent to a router and takes apart its answers, with no network access of its
 * own and no state kept between calls. The URL from parseSearchAnswer is the location for
 * parseDescription, a Service found there goes into encodeCall, and parseAnswer needs the same
 * action name the call was built with. Both XML readers walk the document once, refuse a DTD or an
 * entity reference, and drop what they have gathered when the document turns out malformed.
 */
#include "Upnp.h"

#include <QXmlStreamReader>

namespace Upnp {
namespace {

const QLatin1StringView envelopeNamespace("http://schemas.xmlsoap.org/soap/envelope/");
// Values and names longer than this are not a router's.
constexpr qsizetype maxValueSize = 1024;
// The root element is level 1, so a start tag that brings the count to 33 ends the reading with
// nothing.
constexpr int maxDepth = 32;

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    // A missing port counts as 80, so a URL without one matches the same host written with :80.
    // Hosts are compared as text and not looked up.
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(80) == b.port(80);
}

QString xmlEscaped(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace

QHostAddress ssdpGroup()
{
    return QHostAddress(QStringLiteral("239.255.255.250"));
}

QString deviceType(int version)
{
    return QStringLiteral("urn:schemas-upnp-org:device:InternetGatewayDevice:%1").arg(version);
}

QString serviceType(int version)
{
    return QStringLiteral("urn:schemas-upnp-org:service:WANIPConnection:%1").arg(version);
}

QByteArray encodeSearch(const QString& searchTarget)
{
    return QByteArrayLiteral("M-SEARCH * HTTP/1.1\r\n"
                             "HOST: 239.255.255.250:1900\r\n"
                             "MAN: \"ssdp:discover\"\r\n"
                             "MX: 2\r\n"
                             "ST: ") +
           searchTarget.toLatin1() + QByteArrayLiteral("\r\n\r\n");
}

std::optional<QUrl> parseSearchAnswer(const QByteArray& datagram, const QHostAddress& sender)
{
    if (datagram.size() > maxDatagramSize)
        return std::nullopt;
    // Splitting at the line feed and trimming each line accepts both CRLF and bare LF line ends.
    const QList<QByteArray> lines = datagram.split('\n');
    if (lines.isEmpty())
        return std::nullopt;
    const QList<QByteArray> status = lines.first().trimmed().split(' ');
    if (status.size() < 2 || !status[0].startsWith("HTTP/1.") || status[1] != "200")
        return std::nullopt;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Only the first colon splits the line, so those within the URL stay in the value. The
        // name matches in any case.
        if (colon <= 0 || line.left(colon).trimmed().toLower() != "location")
            continue;
        const QUrl url(QString::fromLatin1(line.mid(colon + 1).trimmed()), QUrl::StrictMode);
        // The first location line decides: if its URL is refused, later ones are not tried.
        if (!url.isValid() || url.scheme() != QLatin1StringView("http") || url.host().isEmpty())
            return std::nullopt;
        // QHostAddress takes only literal addresses, so a host name gives a null one and is
        // refused without a lookup. The conversion lets a sender reported as IPv4-mapped IPv6
        // equal the same host written as IPv4.
        const QHostAddress host(url.host());
        if (host.isNull() || !host.isEqual(sender, QHostAddress::ConvertV4MappedToIPv4))
            return std::nullopt;
        return url;
    }
    return std::nullopt;
}

// Gathers type and control URL inside a service element and judges them at its end tag, so their
// order within it does not matter. Services are found at whatever level their device is nested. An
// empty list can mean an oversized or malformed document as well as one without a fitting service.
QList<Service> parseDescription(const QByteArray& xml, const QUrl& location)
{
    QList<Service> services;
    if (xml.size() > maxDocumentSize)
        return services;
    QXmlStreamReader reader(xml);
    QUrl base = location;
    QString type;
    QString control;
    bool inService = false;
    int depth = 0;
    while (!reader.atEnd() && !reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return {}; // no entities from a router
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > maxDepth)
                return {};
            const QStringView name = reader.name();
            if (name == QLatin1StringView("service")) {
                inService = true;
                // Cleared so that a service lacking one of the two does not inherit it from the
                // service before.
                type.clear();
                control.clear();
            } else if (name == QLatin1StringView("URLBase") ||
                       (inService &&
                        (name == QLatin1StringView("serviceType") || name == QLatin1StringView("controlURL")))) {
                const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                // readElementText has consumed the end tag, so the end branch below will not see
                // it. Without this the depth would grow with each value read, and a long document
                // would run into maxDepth.
                --depth;
                if (reader.hasError() || text.size() > maxValueSize)
                    return {};
                if (name == QLatin1StringView("URLBase")) {
                    const QUrl given(text, QUrl::StrictMode);
                    // A URLBase of another origin is ignored and the base stays as it was. An
                    // accepted one affects only services that end after it, as each control URL is
                    // resolved at its service's end tag.
                    if (given.isValid() && sameOrigin(given, location))
                        base = given;
                } else if (name == QLatin1StringView("serviceType")) {
                    type = text;
                } else {
                    control = text;
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (reader.name() == QLatin1StringView("service") && inService) {
                inService = false;
                for (int version : {2, 1}) {
                    // The type must match in full, so at most one version fits and a service is
                    // added at most once.
                    if (type != serviceType(version) || control.isEmpty())
                        continue;
                    // With a base path of /desc/root.xml, the control URL ctl/ip becomes
                    // /desc/ctl/ip. An absolute control URL replaces the base entirely, hence the
                    // origin test on the result.
                    const QUrl url = base.resolved(QUrl(control, QUrl::StrictMode));
                    if (url.isValid() && sameOrigin(url, location))
                        services.append(Service{type, version, url});
                }
            }
        }
    }
    if (reader.hasError())
        return {};
    // The stable sort keeps services of the same version in document order.
    std::stable_sort(services.begin(), services.end(),
                     [](const Service& a, const Service& b) { return a.version > b.version; });
    return services;
}

SoapCall encodeCall(const Service& service, const QString& action, const QList<std::pair<QString, QString>>& arguments)
{
    QString body = QStringLiteral("<?xml version=\"1.0\"?>\r\n"
                                  "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                                  "<s:Body><u:%1 xmlns:u=\"%2\">")
                       .arg(action, service.type);
    // Only the values are escaped; argument names, the action and the service type go in as given.
    // The two-argument arg() replaces in a single pass, so a %1 inside a value stays as it is.
    for (const auto& [name, value] : arguments)
        body += QStringLiteral("<%1>%2</%1>").arg(name, xmlEscaped(value));
    body += QStringLiteral("</u:%1></s:Body></s:Envelope>\r\n").arg(action);
    return SoapCall{(QLatin1Char('"') + service.type + QLatin1Char('#') + action + QLatin1Char('"')).toLatin1(),
                    body.toUtf8()};
}

// Levels tell the parts apart: the envelope is 1, its body 2, the response element 3 and the out
// arguments 4. A fault also comes back as an answer, so callers have to look at the fault flag
// before using the values.
std::optional<SoapAnswer> parseAnswer(const QByteArray& xml, const QString& action)
{
    if (xml.size() > maxDocumentSize)
        return std::nullopt;
    QXmlStreamReader reader(xml);
    const QString responseName = action + QStringLiteral("Response");
    SoapAnswer answer;
    bool inResponse = false;
    bool found = false;
    int depth = 0;
    while (!reader.atEnd() && !reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return std::nullopt;
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > maxDepth)
                return std::nullopt;
            const QStringView name = reader.name();
            if (depth == 1 && (name != QLatin1StringView("Envelope") || reader.namespaceUri() != envelopeNamespace))
                return std::nullopt;
            if (name == responseName && depth == 3) {
                inResponse = true;
                found = true;
            } else if (name == QLatin1StringView("Fault") && reader.namespaceUri() == envelopeNamespace) {
                answer.fault = true;
                found = true;
            } else if ((inResponse && depth == 4) ||
                       (answer.fault &&
                        (name == QLatin1StringView("errorCode") || name == QLatin1StringView("errorDescription")))) {
                // Copied before reading on, since name is only a view into the reader's current
                // token.
                const QString key = name.toString();
                const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                // The end tag is already consumed; going back to level 3 lets the next out
                // argument be seen at 4 again.
                --depth;
                if (reader.hasError() || text.size() > maxValueSize || key.size() > maxValueSize)
                    return std::nullopt;
                // A repeated out argument keeps its last value. An error code that is not a number
                // becomes 0, the same as none given.
                if (inResponse)
                    answer.values.insert(key, text);
                else if (key == QLatin1StringView("errorCode"))
                    answer.errorCode = text.toInt();
                else
                    answer.errorDescription = text;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (reader.name() == responseName)
                inResponse = false;
            --depth;
        }
    }
    // Input that breaks off early is a reader error too, so a truncated answer gives nothing even
    // if its values were already read.
    if (reader.hasError() || !found)
        return std::nullopt;
    return answer;
}

} // namespace Upnp
