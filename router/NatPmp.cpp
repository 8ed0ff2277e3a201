/*
 * Encodes the two requests and decodes their answers, with numbers big-endian on the wire. Both
 * parsers go the same way: isAnswerTo checks version and opcode and guarantees the four bytes that
 * hold the result code, an error returns at once with the other fields at their defaults, and only
 * a success must have its full length. A caller therefore has to look at the result before using
 * the rest.
 */
#include "NatPmp.h"

#include <QtEndian>

namespace NatPmp {
namespace {

// A result code is present in any answer of version 0 to our opcode; errors may be short.
bool isAnswerTo(const QByteArray& bytes, quint8 opcode)
{
    // For opcode 2 the second byte must be 0x82. Without the cast, a signed char would make it
    // -126 and never match.
    return bytes.size() >= 4 && quint8(bytes[0]) == 0 && quint8(bytes[1]) == (0x80 | opcode);
}

} // namespace

QByteArray encodeExternalAddressRequest()
{
    return QByteArray(2, '\0');
}

QByteArray encodeMapTcp(quint16 internalPort, quint16 suggestedExternalPort, quint32 lifetime)
{
    // The zero fill already sets the version and the reserved bytes.
    QByteArray message(12, '\0');
    char* p = message.data();
    p[1] = char(opcodeMapTcp);
    qToBigEndian(internalPort, p + 4);
    qToBigEndian(suggestedExternalPort, p + 6);
    qToBigEndian(lifetime, p + 8);
    return message;
}

std::optional<ExternalAddressAnswer> parseExternalAddressAnswer(const QByteArray& bytes)
{
    if (!isAnswerTo(bytes, opcodeExternalAddress))
        return std::nullopt;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    ExternalAddressAnswer answer;
    answer.result = qFromBigEndian<quint16>(p + 2);
    if (answer.result != Success)
        return answer;
    if (bytes.size() < 12)
        return std::nullopt;
    answer.epoch = qFromBigEndian<quint32>(p + 4);
    answer.address = QHostAddress(qFromBigEndian<quint32>(p + 8));
    return answer;
}

std::optional<MapAnswer> parseMapAnswer(const QByteArray& bytes, quint16 internalPort)
{
    if (!isAnswerTo(bytes, opcodeMapTcp))
        return std::nullopt;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    MapAnswer answer;
    answer.result = qFromBigEndian<quint16>(p + 2);
    if (answer.result != Success)
        return answer;
    if (bytes.size() < 16)
        return std::nullopt;
    answer.epoch = qFromBigEndian<quint32>(p + 4);
    answer.internalPort = qFromBigEndian<quint16>(p + 8);
    answer.externalPort = qFromBigEndian<quint16>(p + 10);
    answer.lifetime = qFromBigEndian<quint32>(p + 12);
    // A successful answer about another port, such as a late one, is dropped.
    if (answer.internalPort != internalPort)
        return std::nullopt;
    return answer;
}

} // namespace NatPmp
