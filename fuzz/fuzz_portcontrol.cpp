// Whatever datagram comes back from port 5351 of the gateway: the PCP and NAT-PMP readers take
// only answers to the request that was sent (its nonce, protocol and internal port), never read
// past the datagram, and refuse anything longer than a PCP message.

#include "FuzzCheck.h"

#include "NatPmp.h"
#include "Pcp.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

Pcp::MapRequest request()
{
    Pcp::MapRequest r;
    r.nonce = QByteArray("0123456789ab");
    r.client = QHostAddress(QStringLiteral("192.168.1.20"));
    r.internalPort = 1750;
    r.suggestedExternalPort = 1750;
    r.lifetime = 7200;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A deep copy, so a read past the end shows under AddressSanitizer.
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    static const Pcp::MapRequest sent = request();

    if (const auto answer = Pcp::parseMapAnswer(bytes, sent)) {
        FUZZ_CHECK(bytes.size() <= Pcp::maxMessageSize);
        if (answer->olderVersion) {
            FUZZ_CHECK(bytes[0] == 0 && answer->result == Pcp::UnsupportedVersion);
        } else {
            FUZZ_CHECK(bytes.size() >= 24 && bytes.size() % 4 == 0);
            if (answer->result == Pcp::Success) {
                FUZZ_CHECK(bytes.size() >= Pcp::mapMessageSize);
                FUZZ_CHECK(bytes.mid(24, 12) == sent.nonce);
                FUZZ_CHECK(answer->internalPort == sent.internalPort);
            }
        }
    }
    if (const auto answer = NatPmp::parseMapAnswer(bytes, 1750)) {
        FUZZ_CHECK(bytes.size() >= 4 && bytes[0] == 0);
        if (answer->result == NatPmp::Success)
            FUZZ_CHECK(bytes.size() >= 16 && answer->internalPort == 1750);
    }
    if (const auto answer = NatPmp::parseExternalAddressAnswer(bytes)) {
        if (answer->result == NatPmp::Success)
            FUZZ_CHECK(bytes.size() >= 12 && answer->address.protocol() == QAbstractSocket::IPv4Protocol);
    }
    return 0;
}
