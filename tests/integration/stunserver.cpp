// A small STUN server for the router rig's "internet": it answers Binding requests with the
// address and port they came from (XOR-MAPPED-ADDRESS, and MAPPED-ADDRESS for older clients).
// A router daemon that learns its public address this way also tests whether its NAT filters
// unsolicited traffic, by asking for the answer to come from another address and/or port
// (CHANGE-REQUEST); so the server listens on two addresses and two ports and answers from the
// socket asked for.
//
//   stunserver ADDRESS ALTERNATE_ADDRESS PORT ALTERNATE_PORT
//
// Reports on standard output: "serving", then "binding FROM_ADDRESS FROM_PORT CHANGE_FLAGS" per
// request. It ends when its standard input closes.

#include "BigEndian.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSocketNotifier>
#include <QUdpSocket>
#include <QtEndian>

#include <array>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

constexpr quint32 magicCookie = 0x2112A442;
constexpr quint16 bindingRequest = 0x0001;
constexpr quint16 bindingResponse = 0x0101;
constexpr quint16 attrMappedAddress = 0x0001;
constexpr quint16 attrChangeRequest = 0x0003;
constexpr quint16 attrChangedAddress = 0x0005;
constexpr quint16 attrXorMappedAddress = 0x0020;
constexpr quint16 attrResponseOrigin = 0x802b;
constexpr quint16 attrOtherAddress = 0x802c;
constexpr quint32 changeAddress = 0x04;
constexpr quint32 changePort = 0x02;
constexpr int headerSize = 20;

void report(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// An IPv4 address attribute; with `xored` the port and address are masked by the cookie.
void appendAddress(QByteArray& out, quint16 type, const QHostAddress& address, quint16 port, bool xored)
{
    appendBigEndian16(out, type);
    appendBigEndian16(out, 8);
    out.append('\0');
    out.append('\x01');
    appendBigEndian16(out, xored ? quint16(port ^ (magicCookie >> 16)) : port);
    appendBigEndian32(out, xored ? address.toIPv4Address() ^ magicCookie : address.toIPv4Address());
}

// The CHANGE-REQUEST flags of a well-formed Binding request, or -1 if it is none.
int changeFlags(const QByteArray& request)
{
    if (request.size() < headerSize)
        return -1;
    const auto* bytes = reinterpret_cast<const uchar*>(request.constData());
    const quint16 length = qFromBigEndian<quint16>(bytes + 2);
    if (qFromBigEndian<quint16>(bytes) != bindingRequest || headerSize + length > request.size() || length % 4 != 0)
        return -1;
    int flags = 0;
    for (int at = headerSize; at + 4 <= headerSize + length;) {
        const quint16 type = qFromBigEndian<quint16>(bytes + at);
        const quint16 size = qFromBigEndian<quint16>(bytes + at + 2);
        if (at + 4 + size > headerSize + length)
            return -1;
        if (type == attrChangeRequest && size == 4)
            flags = int(qFromBigEndian<quint32>(bytes + at + 4) & (changeAddress | changePort));
        at += 4 + ((size + 3) & ~3);
    }
    return flags;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() != 4) {
        std::fputs("usage: stunserver ADDRESS ALTERNATE_ADDRESS PORT ALTERNATE_PORT\n", stderr);
        return 2;
    }
    const std::array<QHostAddress, 2> addresses{QHostAddress(arguments[0]), QHostAddress(arguments[1])};
    const std::array<quint16, 2> ports{quint16(arguments[2].toUInt()), quint16(arguments[3].toUInt())};
    // sockets[a * 2 + p] listens on addresses[a], ports[p].
    std::array<std::unique_ptr<QUdpSocket>, 4> sockets;
    for (int i = 0; i < 4; ++i) {
        sockets[i] = std::make_unique<QUdpSocket>();
        if (!sockets[i]->bind(addresses[i / 2], ports[i % 2])) {
            report("failed " + sockets[i]->errorString().toUtf8());
            return 1;
        }
    }
    for (int i = 0; i < 4; ++i) {
        QUdpSocket* socket = sockets[i].get();
        QObject::connect(socket, &QUdpSocket::readyRead, socket, [&sockets, &addresses, &ports, socket, i] {
            while (socket->hasPendingDatagrams()) {
                const QNetworkDatagram request = socket->receiveDatagram();
                const QByteArray data = request.data();
                const int flags = changeFlags(data);
                if (flags < 0)
                    continue;
                const int a = (flags & changeAddress) ? 1 - i / 2 : i / 2;
                const int p = (flags & changePort) ? 1 - i % 2 : i % 2;
                QUdpSocket* from = sockets[a * 2 + p].get();
                const QHostAddress client(request.senderAddress().toIPv4Address());
                const quint16 clientPort = quint16(request.senderPort());

                QByteArray attributes;
                appendAddress(attributes, attrXorMappedAddress, client, clientPort, true);
                appendAddress(attributes, attrMappedAddress, client, clientPort, false);
                appendAddress(attributes, attrResponseOrigin, addresses[a], ports[p], false);
                appendAddress(attributes, attrOtherAddress, addresses[1 - i / 2], ports[1 - i % 2], false);
                appendAddress(attributes, attrChangedAddress, addresses[1 - i / 2], ports[1 - i % 2], false);
                QByteArray response;
                appendBigEndian16(response, bindingResponse);
                appendBigEndian16(response, quint16(attributes.size()));
                response.append(data.mid(4, 16)); // the cookie and the transaction id, as sent
                response.append(attributes);
                from->writeDatagram(response, request.senderAddress(), request.senderPort());
                report("binding " + client.toString().toLatin1() + ' ' + QByteArray::number(clientPort) + ' ' +
                       QByteArray::number(flags));
            }
        });
    }
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(input, &QSocketNotifier::activated, &app, [input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input->setEnabled(false);
            QCoreApplication::quit();
        }
    });
    report("serving");
    return QCoreApplication::exec();
}
