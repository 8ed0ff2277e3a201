// Raw requests to a home router, sent from inside a namespace of the router rig, so that a test
// can check the rig against the real router daemon with requests of its own. Each mode sends its
// request, prints what came back on standard output and ends; "noanswer" when nothing came.
//
//   routerprobe natpmp GATEWAY address
//       reports: address RESULT ADDRESS
//   routerprobe natpmp GATEWAY map tcp|udp INTERNAL_PORT SUGGESTED_PORT LIFETIME
//       reports: mapped RESULT INTERNAL_PORT EXTERNAL_PORT LIFETIME
//   routerprobe pcp GATEWAY CLIENT_ADDRESS map tcp|udp INTERNAL_PORT SUGGESTED_PORT LIFETIME [NONCE]
//       (NONCE: 24 hex digits; a mapping is renewed or deleted only with the nonce that made it)
//       reports: mapped RESULT INTERNAL_PORT EXTERNAL_PORT EXTERNAL_ADDRESS LIFETIME
//   routerprobe ssdp SEARCH_TARGET
//       reports: location URL (one per answer)
//   routerprobe get URL
//   routerprobe soap URL SERVICE_TYPE ACTION [NAME=VALUE]...
//       reports: status HTTP_STATUS, then body PERCENT_ENCODED_BODY

#include "BigEndian.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#include <cstdio>

namespace {

constexpr quint16 pmpPort = 5351;
// The wait starts anew after each datagram. A silent gateway costs three sends of 1500 ms each, so
// noanswer comes after about 4.5 seconds.
constexpr int answerWaitMs = 1500;
constexpr int attempts = 3;

// The flush hands each line over at once: standard output into a pipe is buffered in blocks, and a
// waiting reader would otherwise see nothing yet.
void report(const QString& line)
{
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

// Reads two bytes in network order without checking the length, so the minimumSize given to ask
// must cover the highest offset read. The address answer is read up to byte 11, hence 12.
quint16 u16(const QByteArray& data, int at)
{
    return qFromBigEndian<quint16>(data.constData() + at);
}

quint32 u32(const QByteArray& data, int at)
{
    return qFromBigEndian<quint32>(data.constData() + at);
}

// Sends the request to the gateway's PCP / NAT-PMP port, again if no answer comes, and returns
// the first answer of at least `minimumSize` bytes from the gateway.
QByteArray ask(const QHostAddress& gateway, const QByteArray& request, int minimumSize)
{
    QUdpSocket socket;
    if (!socket.bind(
            gateway.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0))
        return QByteArray();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        socket.writeDatagram(request, gateway, pmpPort);
        while (socket.waitForReadyRead(answerWaitMs)) {
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram answer = socket.receiveDatagram();
                // Datagrams from other senders, or too short ones, are dropped and the wait goes
                // on. The conversion lets an IPv4 gateway match its own address written as
                // IPv4-mapped IPv6.
                if (answer.senderAddress().isEqual(gateway, QHostAddress::ConvertV4MappedToIPv4) &&
                    answer.data().size() >= minimumSize)
                    return answer.data();
            }
        }
    }
    return QByteArray();
}

quint8 protocolNumber(const QString& name)
{
    return name == QLatin1StringView("udp") ? 17 : 6;
}

int natPmp(const QStringList& arguments)
{
    const QHostAddress gateway(arguments.value(0));
    if (arguments.value(1) == QLatin1StringView("address")) {
        // The length is given because the request is two zero bytes, version 0 and opcode 0, which
        // a plain C string would read as empty.
        const QByteArray answer = ask(gateway, QByteArray("\0\0", 2), 12);
        // An answer carries the request's opcode plus 128, here 0 + 128. A result code other than
        // zero is still an answer and is reported as RESULT.
        if (answer.isEmpty() || quint8(answer[1]) != 128) {
            report(QStringLiteral("noanswer"));
            return 0;
        }
        report(QStringLiteral("address %1 %2").arg(u16(answer, 2)).arg(QHostAddress(u32(answer, 8)).toString()));
        return 0;
    }
    // NAT-PMP has one opcode per protocol, 1 for UDP and 2 for TCP, so the matching answer below
    // carries 129 or 130.
    const quint8 opcode = protocolNumber(arguments.value(2)) == 17 ? 1 : 2;
    QByteArray request;
    request.append('\0');
    request.append(char(opcode));
    appendBigEndian16(request, 0);
    appendBigEndian16(request, quint16(arguments.value(3).toUInt()));
    appendBigEndian16(request, quint16(arguments.value(4).toUInt()));
    appendBigEndian32(request, arguments.value(5).toUInt());
    // The last field read is the lifetime at bytes 12 to 15, which makes 16 bytes the least that
    // will do.
    const QByteArray answer = ask(gateway, request, 16);
    if (answer.isEmpty() || quint8(answer[1]) != 128 + opcode) {
        report(QStringLiteral("noanswer"));
        return 0;
    }
    report(QStringLiteral("mapped %1 %2 %3 %4")
               .arg(u16(answer, 2))
               .arg(u16(answer, 8))
               .arg(u16(answer, 10))
               .arg(u32(answer, 12)));
    return 0;
}

// PCP writes every address in 16 bytes, an IPv4 address as IPv4-mapped IPv6.
void appendPcpAddress(QByteArray& out, const QHostAddress& address)
{
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    out.append(reinterpret_cast<const char*>(bytes.c), 16);
}

QString pcpAddress(const QByteArray& bytes)
{
    Q_IPV6ADDR raw;
    std::copy(bytes.begin(), bytes.end(), raw.c);
    const QHostAddress address(raw);
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

// Builds a MAP request of 60 bytes, and the order of the appends is the wire format: a 24-byte
// header (version, opcode, reserved, lifetime, client address), then 36 bytes of mapping (nonce,
// protocol, padding, two ports, suggested address).
int pcp(const QStringList& arguments)
{
    const QHostAddress gateway(arguments.value(0));
    const QHostAddress client(arguments.value(1));
    QByteArray request;
    request.append('\x02');
    request.append('\x01'); // MAP
    appendBigEndian16(request, 0);
    appendBigEndian32(request, arguments.value(6).toUInt());
    appendPcpAddress(request, client);
    // Only a nonce that decodes to 12 bytes is used; otherwise three random 32-bit words make one,
    // 3 * 4 = 12. Their byte order does not matter, as the nonce is just sent and compared.
    QByteArray nonce = QByteArray::fromHex(arguments.value(7).toLatin1());
    if (nonce.size() != 12) {
        quint32 random[3];
        QRandomGenerator::global()->fillRange(random);
        nonce = QByteArray(reinterpret_cast<const char*>(random), sizeof random);
    }
    request.append(nonce);
    request.append(char(protocolNumber(arguments.value(3))));
    request.append(QByteArray(3, '\0'));
    appendBigEndian16(request, quint16(arguments.value(4).toUInt()));
    appendBigEndian16(request, quint16(arguments.value(5).toUInt()));
    // The unspecified address suggests no external address in particular, which leaves the choice
    // to the gateway.
    appendPcpAddress(request, client.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(QHostAddress::AnyIPv6)
                                                                                 : QHostAddress(QHostAddress::AnyIPv4));
    const QByteArray answer = ask(gateway, request, 60);
    // 0x81 is the answer bit 0x80 with the MAP opcode 1. The nonce, echoed at offset 24 right
    // after the header, ties the answer to this request.
    if (answer.isEmpty() || answer[0] != '\x02' || quint8(answer[1]) != 0x81 || answer.mid(24, 12) != nonce) {
        report(QStringLiteral("noanswer"));
        return 0;
    }
    report(QStringLiteral("mapped %1 %2 %3 %4 %5")
               .arg(quint8(answer[3]))
               .arg(u16(answer, 40))
               .arg(u16(answer, 42))
               .arg(pcpAddress(answer.mid(44, 16)))
               .arg(u32(answer, 4)));
    return 0;
}

// Repeats the search until one brings a location, and reads on until 1500 ms pass without a
// datagram, so several devices can answer. MX 1 asks them to reply within a second, inside that
// wait.
int ssdp(const QString& target)
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::AnyIPv4, 0))
        return 1;
    const QByteArray search = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
                              "ST: " +
                              target.toLatin1() + "\r\n\r\n";
    bool answered = false;
    for (int attempt = 0; attempt < attempts && !answered; ++attempt) {
        socket.writeDatagram(search, QHostAddress(QStringLiteral("239.255.255.250")), 1900);
        while (socket.waitForReadyRead(answerWaitMs)) {
            while (socket.hasPendingDatagrams()) {
                const QList<QByteArray> lines = socket.receiveDatagram().data().split('\n');
                for (const QByteArray& line : lines) {
                    // Header names may come in any case, so only the comparison is lowered and the
                    // URL keeps its own. "location:" is 9 characters; trimming also takes the \r
                    // left by splitting at \n.
                    if (line.toLower().startsWith("location:")) {
                        report(QStringLiteral("location ") + QString::fromLatin1(line.mid(9).trimmed()));
                        answered = true;
                    }
                }
            }
        }
    }
    if (!answered)
        report(QStringLiteral("noanswer"));
    return 0;
}

int http(const QStringList& arguments, bool soap)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(arguments.value(0))};
    // Ends a transfer that stalls, so that finished fires and the loop below returns; a router
    // that connects and then says nothing would otherwise hold the program.
    request.setTransferTimeout(5000);
    QNetworkReply* reply = nullptr;
    if (soap) {
        const QByteArray service = arguments.value(1).toLatin1();
        const QByteArray action = arguments.value(2).toLatin1();
        QByteArray values;
        for (const QString& pair : arguments.mid(3)) {
            // Only the first = divides: A=b=c gives the name A and the value b=c. Values are
            // escaped because they stand inside XML.
            const QByteArray name = pair.section(QLatin1Char('='), 0, 0).toLatin1();
            values += '<' + name + '>' + pair.section(QLatin1Char('='), 1).toHtmlEscaped().toUtf8() + "</" + name + '>';
        }
        const QByteArray body = "<?xml version=\"1.0\"?>\r\n"
                                "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
                                "<u:" +
                                action + " xmlns:u=\"" + service + "\">" + values + "</u:" + action +
                                "></s:Body></s:Envelope>\r\n";
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/xml; charset=\"utf-8\""));
        request.setRawHeader("SOAPAction", '"' + service + '#' + action + '"');
        reply = manager.post(request, body);
    } else {
        reply = manager.get(request);
    }
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Without an HTTP answer the attribute is unset and reads as 0. An HTTP error such as 500,
    // which carries a SOAP fault, has a status and a body and is reported like any other answer.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) {
        report(QStringLiteral("noanswer ") + reply->errorString());
        return 0;
    }
    report(QStringLiteral("status %1").arg(status));
    // Percent-encoding keeps the body on one line whatever it holds: a line break becomes %0A.
    report(QStringLiteral("body ") + QString::fromLatin1(reply->readAll().toPercentEncoding()));
    reply->deleteLater();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const QString mode = arguments.value(0);
    // The sizes here count the mode word, while the handlers get their arguments without it. The
    // exit status is 0 even for noanswer; 2 means that the arguments fit no mode.
    if (mode == QLatin1StringView("natpmp") && arguments.size() >= 3)
        return natPmp(arguments.mid(1));
    if (mode == QLatin1StringView("pcp") && (arguments.size() == 8 || arguments.size() == 9))
        return pcp(arguments.mid(1));
    if (mode == QLatin1StringView("ssdp") && arguments.size() == 2)
        return ssdp(arguments.value(1));
    if (mode == QLatin1StringView("get") && arguments.size() == 2)
        return http(arguments.mid(1), false);
    if (mode == QLatin1StringView("soap") && arguments.size() >= 4)
        return http(arguments.mid(1), true);
    std::fputs("usage: see the opening comment of routerprobe.cpp\n", stderr);
    return 2;
}
