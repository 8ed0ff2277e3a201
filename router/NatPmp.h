#pragma once

// NAT-PMP (RFC 6886) over UDP port 5351 of the gateway, IPv4 only. Requests: the external
// address (2 bytes: version 0, opcode 0) and a TCP mapping (12 bytes: version 0, opcode 2, two
// reserved bytes, internal port, suggested external port, lifetime; lifetime 0 removes it).
// Answers set the opcode's high bit and carry a 16-bit result code and the server's epoch:
// 12 bytes with the external address, 16 bytes with the mapped port and granted lifetime.

#include <QByteArray>
#include <QHostAddress>

#include <optional>

namespace NatPmp {

inline constexpr quint16 serverPort = 5351;
inline constexpr quint8 opcodeExternalAddress = 0;
inline constexpr quint8 opcodeMapTcp = 2;

enum ResultCode : quint16 {
    Success = 0,
    UnsupportedVersion = 1,
    NotAuthorized = 2,
    NetworkFailure = 3,
    OutOfResources = 4,
    UnsupportedOpcode = 5,
};

struct ExternalAddressAnswer {
    quint16 result = 0;
    quint32 epoch = 0;
    QHostAddress address;
};

struct MapAnswer {
    quint16 result = 0;
    quint32 epoch = 0;
    quint16 internalPort = 0;
    quint16 externalPort = 0;
    quint32 lifetime = 0;
};

QByteArray encodeExternalAddressRequest();
QByteArray encodeMapTcp(quint16 internalPort, quint16 suggestedExternalPort, quint32 lifetime);

// Nothing when the bytes are not such an answer (size, version or opcode). A datagram may be
// longer than the answer; the rest is ignored, as the protocol says.
std::optional<ExternalAddressAnswer> parseExternalAddressAnswer(const QByteArray& bytes);
std::optional<MapAnswer> parseMapAnswer(const QByteArray& bytes, quint16 internalPort);

} // namespace NatPmp
