#pragma once

// PCP (port control protocol, RFC 6887), the MAP opcode only, over UDP port 5351 of the gateway.
// A request is a 24-byte common header (version 2, opcode, lifetime, the client's address as
// IPv6 or IPv4-mapped IPv6) and 36 bytes of MAP data (a 12-byte nonce, protocol, internal port,
// suggested external port and address). An answer has the same 60-byte layout with a result
// code and the server's epoch in the header, and may carry options after it. Everything that
// comes back is treated as hostile: lengths, version, opcode, nonce and protocol are checked.

#include <QByteArray>
#include <QHostAddress>

#include <optional>

namespace Pcp {

inline constexpr quint16 serverPort = 5351;
// Where a server that restarted announces itself to its clients (multicast to 224.0.0.1).
inline constexpr quint16 clientPort = 5350;
inline constexpr quint8 opcodeAnnounce = 0;
inline constexpr quint8 version = 2;
inline constexpr quint8 opcodeMap = 1;
inline constexpr quint8 protocolTcp = 6;
inline constexpr int nonceSize = 12;
inline constexpr int mapMessageSize = 60;
// The largest PCP message; anything longer is not an answer.
inline constexpr int maxMessageSize = 1100;

enum ResultCode : quint8 {
    Success = 0,
    UnsupportedVersion = 1,
    NotAuthorized = 2,
    MalformedRequest = 3,
    UnsupportedOpcode = 4,
    UnsupportedOption = 5,
    MalformedOption = 6,
    NetworkFailure = 7,
    NoResources = 8,
    UnsupportedProtocol = 9,
    UserExceededQuota = 10,
    CannotProvideExternal = 11,
    AddressMismatch = 12,
    ExcessiveRemotePeers = 13,
};

struct MapRequest {
    QByteArray nonce; // nonceSize bytes, the same for a mapping's renewals and its removal
    QHostAddress client;
    quint16 internalPort = 0;
    quint16 suggestedExternalPort = 0;
    QHostAddress suggestedExternalAddress; // null: no preference, of the client's family
    quint32 lifetime = 0;                  // 0 removes the mapping
};

struct MapAnswer {
    quint8 result = 0;
    quint32 lifetime = 0;
    quint32 epoch = 0;
    quint16 internalPort = 0;
    quint16 externalPort = 0;
    QHostAddress externalAddress;
    // A server of the older NAT-PMP answered (version 0): it does not speak PCP.
    bool olderVersion = false;
};

QByteArray encodeMap(const MapRequest& request);

// The answer to `request`, or nothing when the bytes are not one (wrong size, version, opcode,
// nonce or protocol). A NAT-PMP "unsupported version" answer comes back with olderVersion set.
std::optional<MapAnswer> parseMapAnswer(const QByteArray& bytes, const MapRequest& request);

// The epoch of a server's ANNOUNCE answer (24 bytes or more, success), or nothing.
std::optional<quint32> parseAnnounce(const QByteArray& bytes);

// Whether a server's epoch (seconds since it last lost its state) goes on from the one seen
// before as the time passed here says it should: false when the server restarted since and
// holds no mappings any more. `previousClientMs` and `clientMs` are this side's monotonic clock.
bool epochIsContinuous(quint32 previousEpoch, qint64 previousClientMs, quint32 epoch, qint64 clientMs);

// A 16-byte address field: IPv4-mapped addresses come back as IPv4.
QHostAddress addressFromField(const char* field16);

} // namespace Pcp
