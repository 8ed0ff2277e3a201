// What an Internet Gateway Device (or anyone on the network) sends back: an SSDP answer, a device
// description or a SOAP answer, chosen by the first byte. The readers never point us at another
// host than the one that answered, keep control URLs on the description's host, and bound what
// they keep; an HTTP answer read in two pieces reads as when read whole and never passes its
// bounds; the default route readers (IPv4 and IPv6) take any table text.

#include "FuzzCheck.h"

#include "Gateway.h"
#include "HttpAnswer.h"
#include "Upnp.h"

#include <QByteArray>
#include <QUrl>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    static const QHostAddress sender(QStringLiteral("192.168.1.1"));
    static const QUrl location(QStringLiteral("http://192.168.1.1:5000/rootDesc.xml"));

    switch (data[0] % 5) {
    case 0:
        if (const auto url = Upnp::parseSearchAnswer(bytes, sender)) {
            FUZZ_CHECK(url->scheme() == QLatin1StringView("http"));
            FUZZ_CHECK(QHostAddress(url->host()) == sender);
        }
        break;
    case 1:
        for (const Upnp::Service& service : Upnp::parseDescription(bytes, location)) {
            FUZZ_CHECK(service.version == 1 || service.version == 2);
            FUZZ_CHECK(service.type == Upnp::serviceType(service.version));
            FUZZ_CHECK(service.controlUrl.host() == location.host());
            FUZZ_CHECK(service.controlUrl.port(80) == location.port(80));
        }
        break;
    case 2:
        if (const auto answer = Upnp::parseAnswer(bytes, QStringLiteral("AddAnyPortMapping"))) {
            FUZZ_CHECK(answer->errorDescription.size() <= 1024);
            for (auto it = answer->values.cbegin(); it != answer->values.cend(); ++it)
                FUZZ_CHECK(it.key().size() <= 1024 && it.value().size() <= 1024);
        }
        break;
    case 3: {
        constexpr qsizetype maxBody = 4096;
        Http::AnswerReader whole(maxBody);
        whole.feed(bytes);
        whole.finish();
        Http::AnswerReader pieces(maxBody);
        const qsizetype cut = bytes.isEmpty() ? 0 : qsizetype(quint8(bytes[0])) * bytes.size() / 256;
        if (pieces.feed(bytes.left(cut)) == Http::AnswerReader::State::More)
            pieces.feed(bytes.mid(cut));
        pieces.finish();
        FUZZ_CHECK(whole.state() == pieces.state());
        FUZZ_CHECK(whole.body() == pieces.body());
        FUZZ_CHECK(whole.body().size() <= maxBody);
        if (whole.state() == Http::AnswerReader::State::Done)
            FUZZ_CHECK(whole.status() >= 200 && whole.status() <= 599);
        break;
    }
    default: Gateway::defaultRoute(bytes); break;
    }
    return 0;
}
