// A "router" of the test's own on the router rig's home network, for what the real daemon never
// does: an Internet Gateway Device that answers SSDP from an address of its choice, and a PCP
// server that grants mappings but never confirms a removal.
//
//   hostilerouter upnp ADDRESS igd|flood|drip
//       Answers every M-SEARCH heard on 239.255.255.250:1900 (or sent to ADDRESS) from ADDRESS,
//       naming a description on a web server of its own at ADDRESS. "igd" serves a description and
//       SOAP answers that map any port with the external address 198.51.100.66; "flood" answers
//       every request with a header that never ends, as fast as it is read; "drip" with one that
//       grows by a short line every 100 ms.
//   hostilerouter pcp ADDRESS
//       Answers PCP MAP requests on ADDRESS:5351 with a mapping to 198.51.100.66 for the lifetime
//       asked; a removal (lifetime 0) is never answered. The command "restart" on standard input
//       makes it a server that has just restarted: its epoch starts again from 0 and it sends an
//       ANNOUNCE to 224.0.0.1:5350, as RFC 6887 asks.
//
// Reports on standard output: "serving", then "searched FROM" per M-SEARCH, "opened" and
// "request METHOD PATH SOAPACTION" per HTTP request, "closed BYTES_SENT" when a connection ends,
// "mapped LIFETIME" and "removal" per PCP request, "announced" after a restart. It ends when its standard input closes.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

const QByteArray external = "198.51.100.66";
// What the command "restart" does, in the mode that has it.
std::function<void()> restart;

void report(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QNetworkInterface interfaceOf(const QHostAddress& address)
{
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip() == address)
                return interface;
        }
    }
    return {};
}

QByteArray httpAnswer(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray description()
{
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
           "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList><device>"
           "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList><device>"
           "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList><service>"
           "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
           "<controlURL>/ctl</controlURL></service></serviceList></device></deviceList></device></deviceList>"
           "</device></root>";
}

QByteArray soapAnswer(const QByteArray& action)
{
    QByteArray values;
    if (action == "GetExternalIPAddress")
        values = "<NewExternalIPAddress>" + external + "</NewExternalIPAddress>";
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
           "<u:" + action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + values +
           "</u:" + action + "Response></s:Body></s:Envelope>";
}

// One connection to the web server: the request read, then the answer of the mode.
void serve(QTcpSocket* socket, const QByteArray& mode)
{
    report("opened");
    auto request = std::make_shared<QByteArray>();
    auto sent = std::make_shared<qint64>(0);
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [sent](qint64 bytes) { *sent += bytes; });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, sent] {
        report("closed " + QByteArray::number(*sent));
        socket->deleteLater();
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, request, mode] {
        const bool headerWasComplete = request->contains("\r\n\r\n");
        *request += socket->readAll();
        const qsizetype end = request->indexOf("\r\n\r\n");
        if (headerWasComplete || end < 0)
            return;
        const QList<QByteArray> lines = request->left(end).split('\n');
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        QByteArray action;
        for (const QByteArray& line : lines) {
            if (line.toLower().startsWith("soapaction:"))
                action = line.mid(line.indexOf('#') + 1).trimmed().chopped(1);
        }
        report("request " + first.value(0) + ' ' + first.value(1) + ' ' + action);
        if (mode == "igd") {
            socket->write(httpAnswer(first.value(0) == "GET" ? description() : soapAnswer(action)));
            socket->disconnectFromHost();
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\n");
        const QByteArray line = "X-Filler: " + QByteArray(mode == "flood" ? 1000 : 8, 'a') + "\r\n";
        if (mode == "flood") {
            // Kept a little ahead of what the client reads.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, line] {
                while (socket->bytesToWrite() < 64 * 1024)
                    socket->write(line);
            });
            for (int i = 0; i < 64; ++i)
                socket->write(line);
        } else {
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket, line] { socket->write(line); });
            timer->start(100);
        }
    });
}

int upnp(const QHostAddress& address, const QByteArray& mode)
{
    QTcpServer web;
    if (!web.listen(address, 0)) {
        report("failed " + web.errorString().toUtf8());
        return 1;
    }
    QObject::connect(&web, &QTcpServer::newConnection, &web, [&web, mode] {
        while (QTcpSocket* socket = web.nextPendingConnection())
            serve(socket, mode);
    });
    QUdpSocket search;
    if (!search.bind(QHostAddress::AnyIPv4, 1900, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        report("failed to bind: " + search.errorString().toUtf8());
        return 1;
    }
    // The group is joined on the interface that holds the address.
    if (!search.joinMulticastGroup(QHostAddress(QStringLiteral("239.255.255.250")), interfaceOf(address))) {
        report("failed to join the group: " + search.errorString().toUtf8());
        return 1;
    }
    QUdpSocket answers;
    answers.bind(address, 0);
    const QByteArray location =
        "http://" + address.toString().toLatin1() + ':' + QByteArray::number(web.serverPort()) + "/rootDesc.xml";
    QObject::connect(&search, &QUdpSocket::readyRead, &search, [&] {
        while (search.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = search.receiveDatagram();
            if (!datagram.data().startsWith("M-SEARCH"))
                continue;
            report("searched " + datagram.senderAddress().toString().toLatin1());
            for (const QByteArray& target :
                 {QByteArray("urn:schemas-upnp-org:device:InternetGatewayDevice:1"),
                  QByteArray("urn:schemas-upnp-org:device:InternetGatewayDevice:2")}) {
                answers.writeDatagram("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + target +
                                          "\r\nUSN: uuid:hostile::" + target + "\r\nEXT:\r\nSERVER: x UPnP/1.1 x\r\n"
                                          "LOCATION: " + location + "\r\n\r\n",
                                      datagram.senderAddress(), datagram.senderPort());
            }
        }
    });
    report("serving");
    return QCoreApplication::exec();
}

QElapsedTimer sinceStart;

// Seconds since the server last lost its state; it starts at 1000, as after a while of running.
quint32 epochNow()
{
    return quint32(1000 + sinceStart.elapsed() / 1000);
}

int pcp(const QHostAddress& address)
{
    sinceStart.start();
    QUdpSocket server;
    if (!server.bind(address, 5351)) {
        report("failed " + server.errorString().toUtf8());
        return 1;
    }
    QObject::connect(&server, &QUdpSocket::readyRead, &server, [&server] {
        while (server.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = server.receiveDatagram();
            QByteArray bytes = datagram.data();
            if (bytes.size() != 60 || bytes[0] != 2 || bytes[1] != 1)
                continue;
            const quint32 lifetime = qFromBigEndian<quint32>(bytes.constData() + 4);
            if (lifetime == 0) {
                report("removal");
                continue;
            }
            report("mapped " + QByteArray::number(lifetime));
            // The answer: the request with the response bit, a result of success, an epoch,
            // the external port as suggested (or the internal one) and our external address.
            bytes[1] = char(0x81);
            bytes[3] = 0;
            qToBigEndian(epochNow(), bytes.data() + 8);
            std::fill(bytes.begin() + 12, bytes.begin() + 24, '\0');
            if (qFromBigEndian<quint16>(bytes.constData() + 42) == 0)
                std::copy(bytes.begin() + 40, bytes.begin() + 42, bytes.begin() + 42);
            Q_IPV6ADDR mapped{};
            mapped[10] = mapped[11] = char(0xff);
            qToBigEndian(QHostAddress(QString::fromLatin1(external)).toIPv4Address(), &mapped[12]);
            std::copy(std::begin(mapped.c), std::end(mapped.c), bytes.begin() + 44);
            server.writeDatagram(bytes, datagram.senderAddress(), datagram.senderPort());
        }
    });
    server.setMulticastInterface(interfaceOf(address));
    restart = [&server] {
        sinceStart.restart();
        QByteArray announce(24, '\0');
        announce[0] = 2;
        announce[1] = char(0x80);
        qToBigEndian(quint32(0), announce.data() + 8);
        server.writeDatagram(announce, QHostAddress(QStringLiteral("224.0.0.1")), 5350);
        report("announced");
    };
    report("serving");
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(input, &QSocketNotifier::activated, &app, [input] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input->setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        if (QByteArray(buffer, got).contains("restart") && restart)
            restart();
    });
    const QHostAddress address(arguments.value(1));
    if (arguments.value(0) == QLatin1StringView("upnp") && !address.isNull())
        return upnp(address, arguments.value(2).toLatin1());
    if (arguments.value(0) == QLatin1StringView("pcp") && !address.isNull())
        return pcp(address);
    std::fputs("usage: hostilerouter upnp ADDRESS igd|flood|drip | pcp ADDRESS\n", stderr);
    return 2;
}
