#pragma once

// UPnP Internet Gateway Device, versions 1 and 2: what is sent to the router and what is read
// back. Discovery is an SSDP M-SEARCH (HTTP over UDP multicast to 239.255.255.250:1900), whose
// answers name the device description by a LOCATION header; the description (XML) names the
// control URL of the WANIPConnection service; the service is driven by SOAP over HTTP POST.
// Every reader takes bounded input and treats it as hostile.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace Upnp {

inline constexpr quint16 ssdpPort = 1900;
// The largest description and SOAP answer read; a router's are a few kilobytes.
inline constexpr qint64 maxDocumentSize = 64 * 1024;
inline constexpr int maxDatagramSize = 2048;

QHostAddress ssdpGroup();
QString deviceType(int version);  // urn:schemas-upnp-org:device:InternetGatewayDevice:N
QString serviceType(int version); // urn:schemas-upnp-org:service:WANIPConnection:N

QByteArray encodeSearch(const QString& searchTarget);

// The description's URL from an SSDP answer, or nothing: it must be an HTTP 200 answer with a
// LOCATION header holding an http URL whose host is `sender` (the address the datagram came
// from), so no answer can send us elsewhere.
std::optional<QUrl> parseSearchAnswer(const QByteArray& datagram, const QHostAddress& sender);

struct Service {
    QString type; // WANIPConnection:2 or :1
    int version = 0;
    QUrl controlUrl; // absolute, same host and port as the description
};

// The WANIPConnection services of the device description at `location`, version 2 first. A
// control URL that points to another host than the description's is dropped.
QList<Service> parseDescription(const QByteArray& xml, const QUrl& location);

struct SoapCall {
    QByteArray action; // SOAPAction header value, quoted
    QByteArray body;
};

SoapCall encodeCall(const Service& service, const QString& action, const QList<std::pair<QString, QString>>& arguments);

struct SoapAnswer {
    bool fault = false;
    int errorCode = 0; // UPnP error code of a fault, 0 if none given
    QString errorDescription;
    QMap<QString, QString> values; // the out arguments of `<action>Response`
};

// Nothing when the bytes are not a SOAP envelope with `<action>Response` or a fault.
std::optional<SoapAnswer> parseAnswer(const QByteArray& xml, const QString& action);

} // namespace Upnp
