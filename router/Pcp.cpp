#include "Pcp.h"

#include <QtEndian>

#include <cstring>

namespace Pcp {
namespace {

void putAddress(char* field, const QHostAddress& address, bool ipv4Family)
{
    Q_IPV6ADDR bytes{};
    if (address.isNull()) {
        // "No preference": the unspecified address of the family, IPv4-mapped for IPv4.
        if (ipv4Family) {
            bytes[10] = char(0xff);
            bytes[11] = char(0xff);
        }
    } else if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        bytes[10] = char(0xff);
        bytes[11] = char(0xff);
        qToBigEndian(address.toIPv4Address(), &bytes[12]);
    } else {
        bytes = address.toIPv6Address();
    }
    std::memcpy(field, &bytes, 16);
}

} // namespace

QHostAddress addressFromField(const char* field16)
{
    Q_IPV6ADDR bytes;
    std::memcpy(&bytes, field16, 16);
    QHostAddress address(bytes);
    bool isIPv4 = false;
    const quint32 v4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(v4) : address;
}

QByteArray encodeMap(const MapRequest& request)
{
    QByteArray message(mapMessageSize, '\0');
    char* p = message.data();
    const bool ipv4 = request.client.protocol() == QAbstractSocket::IPv4Protocol;
    p[0] = char(version);
    p[1] = char(opcodeMap);
    qToBigEndian(request.lifetime, p + 4);
    putAddress(p + 8, request.client, ipv4);
    std::memcpy(p + 24, request.nonce.constData(), size_t(qMin<qsizetype>(request.nonce.size(), nonceSize)));
    p[36] = char(protocolTcp);
    qToBigEndian(request.internalPort, p + 40);
    qToBigEndian(request.suggestedExternalPort, p + 42);
    putAddress(p + 44, request.suggestedExternalAddress, ipv4);
    return message;
}

std::optional<MapAnswer> parseMapAnswer(const QByteArray& bytes, const MapRequest& request)
{
    if (bytes.size() < 4 || bytes.size() > maxMessageSize)
        return std::nullopt;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    // A NAT-PMP server answers a PCP request with its own version and "unsupported version".
    if (p[0] == 0) {
        if (bytes.size() < 4 || (p[1] & 0x80) == 0 || qFromBigEndian<quint16>(p + 2) != 1)
            return std::nullopt;
        MapAnswer older;
        older.result = UnsupportedVersion;
        older.olderVersion = true;
        return older;
    }
    if (bytes.size() < 24 || bytes.size() % 4 != 0 || p[0] != version || p[1] != (0x80 | opcodeMap))
        return std::nullopt;
    // Only the MAP data carries the nonce that ties an answer to our request: a shorter answer,
    // even an error, could come from anyone who can guess the gateway's address.
    if (bytes.size() < mapMessageSize)
        return std::nullopt;
    MapAnswer answer;
    answer.result = p[3];
    answer.lifetime = qFromBigEndian<quint32>(p + 4);
    answer.epoch = qFromBigEndian<quint32>(p + 8);
    if (std::memcmp(p + 24, request.nonce.constData(), size_t(qMin<qsizetype>(request.nonce.size(), nonceSize))) != 0 ||
        request.nonce.size() != nonceSize || p[36] != protocolTcp)
        return std::nullopt;
    answer.internalPort = qFromBigEndian<quint16>(p + 40);
    if (answer.internalPort != request.internalPort)
        return std::nullopt;
    answer.externalPort = qFromBigEndian<quint16>(p + 42);
    answer.externalAddress = addressFromField(reinterpret_cast<const char*>(p + 44));
    return answer;
}

std::optional<quint32> parseAnnounce(const QByteArray& bytes)
{
    if (bytes.size() < 24 || bytes.size() > maxMessageSize || bytes.size() % 4 != 0)
        return std::nullopt;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    if (p[0] != version || p[1] != (0x80 | opcodeAnnounce) || p[3] != Success)
        return std::nullopt;
    return qFromBigEndian<quint32>(p + 8);
}

bool epochIsContinuous(quint32 previousEpoch, qint64 previousClientMs, quint32 epoch, qint64 clientMs)
{
    // The check of RFC 6887, section 8.5: the epoch never goes back by more than a second, and
    // the two clocks agree to a sixteenth, with two seconds of slack.
    if (qint64(epoch) + 1 < qint64(previousEpoch))
        return false;
    const qint64 clientDelta = (clientMs - previousClientMs) / 1000;
    const qint64 serverDelta = qint64(epoch) - qint64(previousEpoch);
    return !(clientDelta + 2 < serverDelta - serverDelta / 16 || serverDelta + 2 < clientDelta - clientDelta / 16);
}

} // namespace Pcp
