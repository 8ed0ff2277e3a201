/*
 * Feeds hand-written bytes to the readers for PCP, NAT-PMP, SSDP, UPnP XML, SOAP, routing tables
 * and HTTP, and checks what the encoders for some of these write. Where one reader is tried on
 * many inputs, a _data function fills a table and Qt runs the function of the same name once per
 * row. A refusal shows as an empty optional, list or address, so a row says whether anything comes
 * back and then what is in it; the HTTP reader moves to a Failed state instead. No state is kept
 * between rows, so the PCP tests rebuild the same request with pcpRequest() wherever an answer
 * must match it.
 */
#include "Gateway.h"
#include "HttpAnswer.h"
#include "NatPmp.h"
#include "Pcp.h"
#include "Upnp.h"

#include <QTest>
#include <QtEndian>

// What the home router says back, read as hostile input: each reader accepts the answers a
// router gives and nothing that merely looks like one.
class TestRouterAnswers : public QObject {
    Q_OBJECT

private:
    // The values are fixed because the table and the test each call this separately: an answer
    // built from one copy must carry the nonce, protocol and port of the other. The nonce has to
    // be exactly 12 bytes, or the fields after it would shift.
    static Pcp::MapRequest pcpRequest()
    {
        Pcp::MapRequest request;
        request.nonce = QByteArray("0123456789ab");
        request.client = QHostAddress(QStringLiteral("192.168.1.20"));
        request.internalPort = 1750;
        request.suggestedExternalPort = 1750;
        request.lifetime = 7200;
        return request;
    }

    // A server's answer to `request`: the request itself with the answer bit, result, lifetime,
    // epoch, and the assigned port and address.
    static QByteArray pcpAnswer(const Pcp::MapRequest& request, quint8 result, quint16 port, const char* address)
    {
        // An answer carries the assigned port and address where the request has the suggested
        // ones, so encoding a changed copy puts them at offsets 42 and 44 without writing the
        // layout twice.
        Pcp::MapRequest assigned = request;
        assigned.suggestedExternalPort = port;
        assigned.suggestedExternalAddress = QHostAddress(QLatin1StringView(address));
        QByteArray bytes = Pcp::encodeMap(assigned);
        // 0x80 is the answer bit and 1 the MAP opcode.
        bytes[1] = char(0x81);
        bytes[3] = char(result);
        // 3600 differs from the 7200 asked for, so a reader that echoed the request's lifetime
        // would be caught.
        qToBigEndian(quint32(3600), bytes.data() + 4);
        qToBigEndian(quint32(99), bytes.data() + 8);
        // In the request the client's address fills bytes 8 to 23. The epoch has replaced its
        // first four, and the rest are reserved in an answer and must be zero.
        for (int i = 12; i < 24; ++i)
            bytes[i] = 0;
        return bytes;
    }

private Q_SLOTS:
    void pcpRequestLayout()
    {
        const QByteArray bytes = Pcp::encodeMap(pcpRequest());
        // 24 bytes of common header and 36 of MAP data.
        QCOMPARE(bytes.size(), 60);
        // Version 2, opcode 1, two reserved bytes, then the lifetime: 0x1c20 is 7200.
        QCOMPARE(bytes.left(8).toHex(), QByteArray("0201000000001c20"));
        // The client's IPv4 address as IPv4-mapped IPv6, then the nonce, TCP, the ports.
        QCOMPARE(bytes.mid(8, 16).toHex(), QByteArray("00000000000000000000ffffc0a80114"));
        QCOMPARE(bytes.mid(24, 12), QByteArray("0123456789ab"));
        // Protocol 6 is TCP, followed by three reserved bytes; 0x06d6 is 1750, once as the
        // internal and once as the suggested port.
        QCOMPARE(bytes.mid(36, 8).toHex(), QByteArray("06000000"
                                                      "06d606d6"));
        // No preferred external address: the unspecified IPv4 address, mapped.
        QCOMPARE(bytes.mid(44, 16).toHex(), QByteArray("00000000000000000000ffff00000000"));
    }

    // In refused rows the columns after `accepted` are only fillers, since the test returns before
    // it reads them. Most of those rows change one thing in `good`, so that a failing row points
    // at the check that let it through.
    void pcpAnswers_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("address");

        const Pcp::MapRequest request = pcpRequest();
        const QByteArray good = pcpAnswer(request, 0, 40001, "203.0.113.7");
        QTest::newRow("success") << good << true << 0 << 40001 << QStringLiteral("203.0.113.7");
        // The option is a code, a reserved byte, a length of 4 and four bytes of data. That makes
        // 68 bytes, still a multiple of 4, and the mapping must read the same as without it.
        QTest::newRow("with an option after it")
            << good + QByteArray::fromHex("12000004c0a80101") << true << 0 << 40001 << QStringLiteral("203.0.113.7");
        // A refusal by the router is still a valid answer: `accepted` is true and the reason is in
        // `result`.
        QTest::newRow("error in full") << pcpAnswer(request, Pcp::NoResources, 0, "0.0.0.0") << true
                                       << int(Pcp::NoResources) << 0 << QStringLiteral("0.0.0.0");
        // Without the MAP data there is no nonce to show that the answer is to our request.
        QTest::newRow("error, header only") << pcpAnswer(request, Pcp::UnsupportedOpcode, 0, "0.0.0.0").left(24) << false
                                            << 0 << 0 << QString();
        QTest::newRow("success, header only") << good.left(24) << false << 0 << 0 << QString();
        QByteArray otherNonce = good;
        // The nonce fills bytes 24 to 35, so this spoils its seventh byte and leaves the rest
        // matching.
        otherNonce[30] = 'X';
        QTest::newRow("another mapping's nonce") << otherNonce << false << 0 << 0 << QString();
        QByteArray udp = good;
        // Byte 36 is the protocol, and 17 is UDP where the request asked for TCP.
        udp[36] = 17;
        QTest::newRow("another protocol") << udp << false << 0 << 0 << QString();
        QByteArray otherPort = good;
        // The internal port is at offset 40; 22 is not the 1750 that was asked for.
        qToBigEndian(quint16(22), otherPort.data() + 40);
        QTest::newRow("another internal port") << otherPort << false << 0 << 0 << QString();
        QByteArray request2 = good;
        // The MAP opcode without the answer bit, as a client would send it.
        request2[1] = 1;
        QTest::newRow("a request, not an answer") << request2 << false << 0 << 0 << QString();
        QByteArray version3 = good;
        version3[0] = 3;
        QTest::newRow("unknown version") << version3 << false << 0 << 0 << QString();
        QTest::newRow("not a multiple of 4") << good + QByteArray("x") << false << 0 << 0 << QString();
        // 1160 bytes is past PCP's limit of 1100 but still a multiple of 4, so the row above does
        // not cover this case.
        QTest::newRow("longer than any PCP message") << good + QByteArray(1100, '\0') << false << 0 << 0 << QString();
        QTest::newRow("empty") << QByteArray() << false << 0 << 0 << QString();
        // The length is given because the text holds a zero byte, at which a plain C string would
        // end after two.
        QTest::newRow("three bytes") << QByteArray("\x02\x81\x00", 3) << false << 0 << 0 << QString();
    }

    void pcpAnswers()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        const std::optional<Pcp::MapAnswer> answer = Pcp::parseMapAnswer(bytes, pcpRequest());
        QCOMPARE(answer.has_value(), accepted);
        if (!answer)
            return;
        // QTEST compares with the current row's column of that name, so these need no QFETCH of
        // their own.
        QTEST(int(answer->result), "result");
        QTEST(int(answer->externalPort), "port");
        QFETCH(QString, address);
        if (!address.isEmpty()) {
            QCOMPARE(answer->externalAddress, QHostAddress(address));
            // Lifetime and epoch are the constants pcpAnswer() writes into whatever it builds,
            // which is why they have no columns.
            QCOMPARE(answer->lifetime, 3600u);
            QCOMPARE(answer->epoch, 99u);
        }
        QVERIFY(!answer->olderVersion);
    }

    void pcpAnnouncements_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("epoch"); // -1: not an announcement
        // Opcode 0 with the answer bit, result 0, lifetime 0 and, in bytes 8 to 11, the epoch
        // 0x2a, which is 42. The twelve zeros complete the 24-byte header; an announcement has no
        // data of its own.
        const QByteArray announce = QByteArray::fromHex("02800000000000000000002a") + QByteArray(12, '\0');
        QTest::newRow("announce") << announce << 42;
        QTest::newRow("with an option") << announce + QByteArray::fromHex("12000004c0a80101") << 42;
        QByteArray failed = announce;
        // Byte 3 is the result. An epoch is not taken from an announcement that reports an error.
        failed[3] = char(Pcp::NetworkFailure);
        QTest::newRow("an error") << failed << -1;
        QByteArray request = announce;
        request[1] = 0;
        QTest::newRow("a request") << request << -1;
        QByteArray map = announce;
        map[1] = char(0x81);
        QTest::newRow("a MAP answer") << map << -1;
        // 20 bytes is a multiple of 4, so it is the incomplete header that must be noticed here.
        QTest::newRow("short") << announce.left(20) << -1;
        QTest::newRow("not a multiple of 4") << announce + "x" << -1;
    }

    void pcpAnnouncements()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, epoch);
        const std::optional<quint32> parsed = Pcp::parseAnnounce(bytes);
        // The -1 rows expect no value at all; the cast to unsigned below is reached only when
        // something was parsed.
        QCOMPARE(parsed.has_value(), epoch >= 0);
        if (parsed)
            QCOMPARE(*parsed, quint32(epoch));
    }

    // A server's epoch against the time passed here: a restart shows as an epoch that went back
    // or grew much less, or much more, than this side's clock.
    void pcpEpochs_data()
    {
        QTest::addColumn<uint>("previous");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<uint>("epoch");
        QTest::addColumn<bool>("continuous");
        // 600000 ms are 600 s, and 1000 + 600 is exactly 1600.
        QTest::newRow("in step") << 1000u << qint64(600000) << 1600u << true;
        QTest::newRow("a second behind") << 1000u << qint64(600000) << 1599u << true;
        QTest::newRow("the same moment") << 1000u << qint64(0) << 1000u << true;
        // One second back is let through, since both sides count whole seconds and may round
        // differently.
        QTest::newRow("a second back at once") << 1000u << qint64(0) << 999u << true;
        QTest::newRow("restarted, went back") << 1000u << qint64(600000) << 5u << false;
        // The epoch grew by 200 s while 600 s passed here.
        QTest::newRow("restarted long ago, grew too little") << 100u << qint64(600000) << 300u << false;
        // The other direction: 4900 s of growth in 10 s.
        QTest::newRow("grew far more than the time here") << 100u << qint64(10000) << 5000u << false;
        // 1600 s passed here and the epoch grew by 1502. A sixteenth of 1600 is 100, so the 98 s
        // missing are within what a slow clock may lose.
        QTest::newRow("a sixteenth slow is fine") << 0u << qint64(1600000) << 1502u << true;
    }

    void pcpEpochs()
    {
        QFETCH(uint, previous);
        QFETCH(qint64, elapsedMs);
        QFETCH(uint, epoch);
        // A start other than 0 makes sure that the difference of the two clock readings is used
        // and not the later reading alone.
        const qint64 start = 5000;
        QTEST(Pcp::epochIsContinuous(previous, start, epoch, start + elapsedMs), "continuous");
    }

    // A NAT-PMP server answers PCP with its own version 0 and "unsupported version".
    void pcpOlderServer()
    {
        // Version 0, an answer bit with opcode 1, result 1 and four more bytes. Eight bytes have
        // no room for a nonce, so this one form is accepted without the match that other answers
        // need; olderVersion then tells the caller that the server speaks the older protocol.
        const auto answer = Pcp::parseMapAnswer(QByteArray::fromHex("0081000100000000"), pcpRequest());
        QVERIFY(answer);
        QVERIFY(answer->olderVersion);
        // The same bytes with result 0 claim a success in a version that was not asked for, and
        // are refused.
        QVERIFY(!Pcp::parseMapAnswer(QByteArray::fromHex("0081000000000000"), pcpRequest()));
    }

    void natPmp_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("port");
        QTest::addColumn<uint>("lifetime");

        // Version 0, 0x82 for an answer to opcode 2 (map TCP), result 0, epoch 99, then internal
        // port 1750, external port 0x9c41 = 40001 and lifetime 0xe10 = 3600.
        QTest::newRow("mapped") << QByteArray::fromHex("0082000000000063"
                                                       "06d69c41"
                                                       "00000e10")
                                << true << 0 << 40001 << 3600u;
        // Two extra bytes are ignored here, while the PCP reader refuses a length that is not a
        // multiple of 4.
        QTest::newRow("longer datagram") << QByteArray::fromHex("0082000000000063"
                                                                "06d69c41"
                                                                "00000e10ffff")
                                         << true << 0 << 40001 << 3600u;
        // Four bytes reach just as far as the result. That is enough for a refusal, with port and
        // lifetime left at 0.
        QTest::newRow("refused, short") << QByteArray::fromHex("00820002") << true << 2 << 0 << 0u;
        // The result says success but the datagram ends after the internal port, so there is no
        // external port to report.
        QTest::newRow("success, short") << QByteArray::fromHex("0082000000000063"
                                                               "06d6")
                                        << false << 0 << 0 << 0u;
        // 0x0016 is port 22, while natPmp() asks about 1750.
        QTest::newRow("another internal port") << QByteArray::fromHex("0082000000000063"
                                                                      "00169c41"
                                                                      "00000e10")
                                               << false << 0 << 0 << 0u;
        // 0x81 answers opcode 1, which maps UDP; the remaining bytes are those of the good answer.
        QTest::newRow("UDP mapping answer") << QByteArray::fromHex("0081000000000063"
                                                                   "06d69c41"
                                                                   "00000e10")
                                            << false << 0 << 0 << 0u;
        QTest::newRow("version 2") << QByteArray::fromHex("0282000000000063"
                                                          "06d69c41"
                                                          "00000e10")
                                   << false << 0 << 0 << 0u;
        QTest::newRow("empty") << QByteArray() << false << 0 << 0 << 0u;
    }

    void natPmp()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        // NAT-PMP has no nonce, so the internal port passed here is what ties an answer to its
        // request.
        const auto answer = NatPmp::parseMapAnswer(bytes, 1750);
        QCOMPARE(answer.has_value(), accepted);
        if (!answer)
            return;
        QTEST(int(answer->result), "result");
        QTEST(int(answer->externalPort), "port");
        QTEST(uint(answer->lifetime), "lifetime");
    }

    void natPmpExternalAddress()
    {
        // Version 0, opcode 2, two reserved bytes, both ports, then 7200 s as 0x1c20.
        QCOMPARE(NatPmp::encodeMapTcp(1750, 1750, 7200).toHex(), QByteArray("0002000006d606d600001c20"));
        // The address is the last four bytes: cb 00 71 07 is 203.0.113.7.
        const auto answer = NatPmp::parseExternalAddressAnswer(QByteArray::fromHex("008000000000002acb007107"));
        QVERIFY(answer);
        QCOMPARE(answer->address, QHostAddress(QStringLiteral("203.0.113.7")));
        // Only two of the four address bytes arrived, so a success result must not be believed.
        QVERIFY(!NatPmp::parseExternalAddressAnswer(QByteArray::fromHex("008000000000002acb00")));
        // As with a mapping, a refusal may stop right after the result.
        QCOMPARE(NatPmp::parseExternalAddressAnswer(QByteArray::fromHex("00800003"))->result, 3);
    }

    void ssdp_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("location"); // empty: refused

        // The head has no blank line at its end: each row that uses it adds its own last headers
        // and closes the block.
        const QByteArray head = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
                                "urn:schemas-upnp-org:device:InternetGatewayDevice:2\r\n";
        QTest::newRow("answer") << head + "LOCATION: http://192.168.1.1:5000/rootDesc.xml\r\n\r\n"
                                << QStringLiteral("http://192.168.1.1:5000/rootDesc.xml");
        // HTTP header names ignore case, and the blank after the URL must not become part of it.
        QTest::newRow("header case and blanks") << head + "location:http://192.168.1.1:5000/d.xml \r\n\r\n"
                                                << QStringLiteral("http://192.168.1.1:5000/d.xml");
        QTest::newRow("another host than the sender")
            << head + "LOCATION: http://192.168.1.99:5000/rootDesc.xml\r\n\r\n"
            << QString();
        // A name cannot be compared with the sender's address without a lookup, so only a literal
        // address will do.
        QTest::newRow("a host name") << head + "LOCATION: http://router.example/rootDesc.xml\r\n\r\n" << QString();
        QTest::newRow("not http") << head + "LOCATION: file:///etc/passwd\r\n\r\n" << QString();
        QTest::newRow("no location") << head + "\r\n" << QString();
        // The location is on the sender's host, so that check is not what turns this row down.
        QTest::newRow("not 200") << QByteArray("HTTP/1.1 404 Not Found\r\nLOCATION: http://192.168.1.1/\r\n\r\n")
                                 << QString();
        QTest::newRow("a search, not an answer")
            << QByteArray("M-SEARCH * HTTP/1.1\r\nLOCATION: http://192.168.1.1/\r\n\r\n") << QString();
        // The good location comes before the 3000 extra bytes, so a reader that stopped at the
        // first match would wrongly accept it.
        QTest::newRow("oversized") << head + "LOCATION: http://192.168.1.1:5000/rootDesc.xml\r\n" +
                                          QByteArray(3000, 'x') + "\r\n\r\n"
                                   << QString();
    }

    void ssdp()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, location);
        const auto url = Upnp::parseSearchAnswer(datagram, QHostAddress(QStringLiteral("192.168.1.1")));
        // No URL becomes an empty string, which is how the table marks a refusal.
        QCOMPARE(url ? url->toString() : QString(), location);
    }

    void description()
    {
        const QUrl location(QStringLiteral("http://192.168.1.1:5000/rootDesc.xml"));
        // The services sit three devices deep, so the reader has to search the whole tree. They
        // cover a rooted path, a service type that is not wanted, a relative path and an absolute
        // URL on a foreign host.
        const QByteArray xml = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><device><deviceList><device><deviceList><device><serviceList>
<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>/ctl/IPConn1</controlURL></service>
<service><serviceType>urn:schemas-upnp-org:service:WANIPv6FirewallControl:1</serviceType><controlURL>/ctl/IP6FCtl</controlURL></service>
<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:2</serviceType><controlURL>ctl/IPConn2</controlURL></service>
<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>http://203.0.113.9/steal</controlURL></service>
</serviceList></device></deviceList></device></deviceList></device></root>)";
        const QList<Upnp::Service> services = Upnp::parseDescription(xml, location);
        QCOMPARE(services.size(), 2); // the one on another host is dropped
        // The higher version comes first although it stands later in the document, so a caller
        // that walks the list meets it before version 1.
        QCOMPARE(services[0].version, 2);
        // The relative ctl/IPConn2 is resolved against the description's own URL, where it
        // replaces rootDesc.xml.
        QCOMPARE(services[0].controlUrl.toString(), QStringLiteral("http://192.168.1.1:5000/ctl/IPConn2"));
        QCOMPARE(services[1].version, 1);
        QCOMPARE(services[1].controlUrl.toString(), QStringLiteral("http://192.168.1.1:5000/ctl/IPConn1"));

        // Entities could make a small document large: a document type is refused outright.
        const QByteArray entities = R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY a "aaaaaaaa">]>
<root><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>&a;</controlURL></service></root>)";
        QVERIFY(Upnp::parseDescription(entities, location).isEmpty());
        // The first service is already complete before the cut, yet nothing is returned: a
        // document that breaks off gives no partial list.
        QVERIFY(Upnp::parseDescription(xml.left(xml.size() / 2), location).isEmpty());
        // The padding alone is one byte past the limit, however good the document behind it.
        QVERIFY(Upnp::parseDescription(QByteArray(Upnp::maxDocumentSize + 1, ' ') + xml, location).isEmpty());
        // A hundred elements opened and none closed: the result must be an empty list, not runaway
        // nesting.
        QByteArray deep;
        for (int i = 0; i < 100; ++i)
            deep += "<a>";
        QVERIFY(Upnp::parseDescription(deep, location).isEmpty());
    }

    void soap_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("fault");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("port");

        // Left open on purpose: rows put a body between this and `close`, or leave the closing
        // part off.
        const QByteArray open =
            R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)";
        const QByteArray close = "</s:Body></s:Envelope>";
        // The element in the body must be the action's name with "Response" added; its children
        // become the named values.
        QTest::newRow("answer")
            << open +
                   R"(<u:AddAnyPortMappingResponse xmlns:u="urn:schemas-upnp-org:service:WANIPConnection:2"><NewReservedPort>40001</NewReservedPort></u:AddAnyPortMappingResponse>)" +
                   close
            << true << false << 0 << QStringLiteral("40001");
        // A fault is accepted as an answer, since the caller needs its code. 718 stands inside
        // `detail`, two levels below the fault element, and not in the standard SOAP fields.
        QTest::newRow("fault")
            << open +
                   R"(<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>718</errorCode><errorDescription>ConflictInMappingEntry</errorDescription></UPnPError></detail></s:Fault>)" +
                   close
            << true << true << 718 << QString();
        // It carries a NewReservedPort, but for an action other than the one soap() asks about, so
        // the value must not be used.
        QTest::newRow("another action's answer")
            << open +
                   R"(<u:GetExternalIPAddressResponse xmlns:u="x"><NewReservedPort>1</NewReservedPort></u:GetExternalIPAddressResponse>)" +
                   close
            << false << false << 0 << QString();
        // The response has the right name but stands alone, without Envelope and Body around it.
        QTest::newRow("not an envelope")
            << QByteArray(
                   R"(<AddAnyPortMappingResponse><NewReservedPort>1</NewReservedPort></AddAnyPortMappingResponse>)")
            << false << false << 0 << QString();
        QTest::newRow("cut short") << open + "<u:AddAnyPortMappingResponse xmlns:u=\"x\"><NewReserved" << false << false
                                   << 0 << QString();
        QTest::newRow("empty") << QByteArray() << false << false << 0 << QString();
    }

    void soap()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, accepted);
        const auto answer = Upnp::parseAnswer(xml, QStringLiteral("AddAnyPortMapping"));
        QCOMPARE(answer.has_value(), accepted);
        if (!answer)
            return;
        QTEST(answer->fault, "fault");
        QTEST(answer->errorCode, "errorCode");
        // The fault row has no such value, so the lookup must give an empty string there.
        QTEST(answer->values.value(QStringLiteral("NewReservedPort")), "port");
    }

    // What is sent carries its values as XML text, whatever they hold.
    void soapCall()
    {
        const Upnp::Service service{Upnp::serviceType(1), 1, QUrl(QStringLiteral("http://192.168.1.1/ctl"))};
        const Upnp::SoapCall call =
            Upnp::encodeCall(service, QStringLiteral("AddPortMapping"),
                             {{QStringLiteral("NewPortMappingDescription"), QStringLiteral("<&>")}});
        // The quotation marks are part of the header's value; type and action are joined by a #.
        QCOMPARE(call.action, QByteArray("\"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\""));
        // Each character is escaped exactly once. Replacing & after < would turn &lt; into
        // &amp;lt;.
        QVERIFY(call.body.contains("<NewPortMappingDescription>&lt;&amp;&gt;</NewPortMappingDescription>"));
    }

    void defaultRoute()
    {
        // The format of Linux's /proc/net/route, with addresses as hex whose last byte comes
        // first: 0101A8C0 is C0 A8 01 01, or 192.168.1.1. Flag 1 means up and 2 means gateway, so
        // a usable row has 0003. The first row is the local network, not a default route.
        const QByteArray table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                                 "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                                 "eth0\t00000000\t0101A8C0\t0001\t0\t0\t0\t00000000\t0\t0\t0\n" // down: no gateway flag
                                 "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                 "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
        QCOMPARE(Gateway::defaultRoute(table), QHostAddress(QStringLiteral("192.168.1.1")));
        // Cut before the first default row, which leaves the header and the local network.
        QVERIFY(Gateway::defaultRoute(table.left(table.indexOf("eth0\t00000000"))).isNull());
        // Rows with missing or unreadable fields are passed over and must not be read past their
        // end.
        QVERIFY(Gateway::defaultRoute("Iface\n\t\t\t\n00000000 zz").isNull());
    }

    void defaultRoute6()
    {
        // The format of /proc/net/ipv6_route: destination and prefix length, source and prefix
        // length, next hop, metric, two counters, flags and interface. Here the addresses are in
        // plain order. The lo row is also a default route, but it has no next hop and its flags
        // lack the gateway bit.
        const QByteArray table =
            "20010db8007700000000000000000000 40 00000000000000000000000000000000 00 "
            "00000000000000000000000000000000 00000100 00000001 00000000 00000001 home0\n"
            "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
            "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200 lo\n"
            "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
            "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 home0\n";
        const Gateway::Route6 route = Gateway::defaultRoute6(table);
        // A link-local address means something only on one link, so the interface has to be kept
        // as its scope, or a connection to it could not be routed.
        QCOMPARE(route.nextHop, QHostAddress(QStringLiteral("fe80::1%home0")));
        QCOMPARE(route.interface, QByteArray("home0"));
        // The last match is the source field of the third row, so the cut leaves that row with
        // only a destination and prefix length. Neither this stub nor the lo route may give a next
        // hop.
        QVERIFY(Gateway::defaultRoute6(table.left(table.lastIndexOf("00000000000000000000000000000000 00 "))).nextHop.isNull());
        QVERIFY(Gateway::defaultRoute6("00000000000000000000000000000000 00 zz").nextHop.isNull());
    }

    // A router's HTTP answer, whole and fed a byte at a time: its status and body, or a failure
    // as soon as a bound is passed.
    void httpAnswers_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("closed"); // the server closed the connection after the bytes
        QTest::addColumn<int>("state");   // Http::AnswerReader::State
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        using S = Http::AnswerReader::State;
        const QByteArray ok = "HTTP/1.1 200 OK\r\n";
        // The length alone ends the answer: it is Done with the connection still open.
        QTest::newRow("with a length") << ok + "Content-Length: 5\r\nServer: x\r\n\r\nhello" << false << int(S::Done)
                                       << 200 << QByteArray("hello");
        QTest::newRow("more than the length") << ok + "Content-Length: 2\r\n\r\nhello" << false << int(S::Done) << 200
                                              << QByteArray("he");
        // The close makes the missing four bytes final. For Failed rows the status and body
        // columns are not compared.
        QTest::newRow("short of the length, closed") << ok + "Content-Length: 9\r\n\r\nhello" << true
                                                     << int(S::Failed) << 0 << QByteArray();
        // The status is readable as soon as the header is complete, while the body is still
        // awaited.
        QTest::newRow("short of the length, open") << ok + "Content-Length: 9\r\n\r\nhello" << false << int(S::More)
                                                   << 200 << QByteArray();
        // The extension after the size is skipped, the chunks of 5 and 1 join to "hello!", and the
        // trailer is read but is not part of the body.
        QTest::newRow("chunked") << ok + "Transfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n1\r\n!\r\n0\r\n"
                                         "Trailer: x\r\n\r\n"
                                 << false << int(S::Done) << 200 << QByteArray("hello!");
        // With neither length nor chunks only the close can end the body, so finish() is what
        // brings this to Done.
        QTest::newRow("until closed") << ok + "\r\nhello" << true << int(S::Done) << 200 << QByteArray("hello");
        QTest::newRow("lines ending in LF alone") << QByteArray("HTTP/1.0 500 Error\nContent-Length: 2\n\nno") << false
                                                  << int(S::Done) << 500 << QByteArray("no");
        // An interim answer has no body and must be dropped whole, or its 100 would be reported as
        // the status.
        QTest::newRow("100 Continue first") << "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 1\r\n\r\nx"
                                            << false << int(S::Done) << 200 << QByteArray("x");
        // One line that does not end: the bound must act without waiting for a line break.
        QTest::newRow("an endless header") << ok + "X-A: " + QByteArray(Http::maxHeaderSize, 'a') << false
                                           << int(S::Failed) << 0 << QByteArray();
        QByteArray manyLines = ok;
        // Each line is short and valid, so only a bound on the whole header stops this.
        while (manyLines.size() <= Http::maxHeaderSize)
            manyLines += "X-A: a\r\n";
        QTest::newRow("endless header lines") << manyLines << false << int(S::Failed) << 0 << QByteArray();
        // One more than the 1024 httpAnswers() allows, refused from the header before any body
        // arrives.
        QTest::newRow("a length past the bound") << ok + "Content-Length: 1025\r\n\r\n" << false << int(S::Failed) << 0
                                                 << QByteArray();
        // `closed` is false in this row: the 1025th byte brings the failure without waiting for
        // the end.
        QTest::newRow("a body past the bound, closed")
            << ok + "\r\n" + QByteArray(1025, 'x') << false << int(S::Failed) << 0 << QByteArray();
        // 0x400 is 1024 and fills the bound exactly. The next size line announces one byte more
        // and fails before that byte is there.
        QTest::newRow("chunks past the bound") << ok + "Transfer-Encoding: chunked\r\n\r\n400\r\n" + QByteArray(1024, 'x') +
                                                      "\r\n1\r\n"
                                               << false << int(S::Failed) << 0 << QByteArray();
        // The zeros never add up to a large size, so the length of the size line needs a limit of
        // its own.
        QTest::newRow("an endless chunk size") << ok + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray(2000, '0')
                                               << false << int(S::Failed) << 0 << QByteArray();
        // Twelve hex digits do not fit in 32 bits; a size cut down to a smaller type could pass as
        // acceptable.
        QTest::newRow("a chunk size too large") << ok + "Transfer-Encoding: chunked\r\n\r\nffffffffffff\r\n" << false
                                                << int(S::Failed) << 0 << QByteArray();
        // After the one byte x a line end is due, and y stands there instead.
        QTest::newRow("a chunk without its line end") << ok + "Transfer-Encoding: chunked\r\n\r\n1\r\nxy" << false
                                                      << int(S::Failed) << 0 << QByteArray();
        // Lengths of 1 and 2 would give different bodies, so neither is chosen.
        QTest::newRow("two lengths") << ok + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nxy" << false
                                     << int(S::Failed) << 0 << QByteArray();
        QTest::newRow("a negative length") << ok + "Content-Length: -1\r\n\r\n" << false << int(S::Failed) << 0
                                           << QByteArray();
        // Handing on the bytes still encoded would pass them off as the real body.
        QTest::newRow("another encoding") << ok + "Transfer-Encoding: gzip\r\n\r\nx" << false << int(S::Failed) << 0
                                          << QByteArray();
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-x\r\n\r\n") << false << int(S::Failed) << 0 << QByteArray();
        QTest::newRow("a status out of range") << QByteArray("HTTP/1.1 999 X\r\n\r\n") << false << int(S::Failed) << 0
                                               << QByteArray();
        QTest::newRow("a header line without a colon") << ok + "nonsense\r\n\r\n" << false << int(S::Failed) << 0
                                                       << QByteArray();
        // finish() without a single byte must fail, not end as an empty success.
        QTest::newRow("nothing, closed") << QByteArray() << true << int(S::Failed) << 0 << QByteArray();
    }

    void httpAnswers()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, closed);
        QFETCH(int, state);
        constexpr qsizetype maxBody = 1024;
        // The bound matches the rows with 1025 bytes; change one and the others have to follow.
        Http::AnswerReader whole(maxBody);
        whole.feed(bytes);
        if (closed)
            whole.finish();
        // Feeding single bytes puts a break at every position, inside line ends and chunk sizes
        // too, so the reader must carry its place from call to call. It also gets more bytes after
        // it is Done or Failed, and these must not change the outcome.
        Http::AnswerReader bytewise(maxBody);
        for (char byte : bytes)
            bytewise.feed(QByteArray(1, byte));
        if (closed)
            bytewise.finish();
        for (const Http::AnswerReader* reader : {&whole, &bytewise}) {
            QCOMPARE(int(reader->state()), state);
            if (reader->state() != Http::AnswerReader::State::Failed)
                QTEST(reader->status(), "status");
            if (reader->state() == Http::AnswerReader::State::Done)
                QTEST(reader->body(), "body");
        }
    }

    void httpRequest()
    {
        // The query stays in the request line, the port goes into Host, and the length is that of
        // the body "<a/>". Connection: close matters to the reader, because an answer without a
        // length ends only when the server closes.
        QCOMPARE(Http::encodeRequest("POST", QUrl(QStringLiteral("http://192.168.1.1:5000/ctl/IPConn?x=1")),
                                     {{"SOAPAction", "\"urn:x#A\""}}, "<a/>"),
                 QByteArray("POST /ctl/IPConn?x=1 HTTP/1.1\r\nHost: 192.168.1.1:5000\r\nConnection: close\r\n"
                            "Content-Length: 4\r\nSOAPAction: \"urn:x#A\"\r\n\r\n<a/>"));
        // An IPv6 host keeps its brackets, a URL without a port adds none, and without a body
        // there is no Content-Length.
        QCOMPARE(Http::encodeRequest("GET", QUrl(QStringLiteral("http://[fe80::1]/")), {}),
                 QByteArray("GET / HTTP/1.1\r\nHost: [fe80::1]\r\nConnection: close\r\n\r\n"));
    }

    void behindAnotherRouter_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("behind");
        const std::pair<const char*, bool> rows[] = {
            {"203.0.113.7", false}, {"198.51.100.1", false},   {"8.8.8.8", false},     {"10.0.0.1", true},
            {"172.16.0.1", true},   {"172.31.255.255", true},  {"172.32.0.1", false},  {"192.168.1.1", true},
            {"100.64.0.1", true},   {"100.127.255.255", true}, {"100.128.0.1", false}, {"100.63.255.255", false},
            {"0.0.0.0", true},      {"127.0.0.1", true},       {"169.254.1.1", true},  {"2001:db8::1", false},
            {"0.1.2.3", true},      {"0.255.255.255", true},   {"1.0.0.0", false},     {"192.0.0.1", true},
            {"192.0.0.255", true},  {"192.0.1.1", false},      {"191.255.255.255", false},
            {"::", true},           {"::1", true},             {"fe80::1", true},      {"fd00::1", true},
            {"fec0::1", true},      {"ff02::1", true},         {"224.0.0.1", true},    {"::ffff:10.0.0.1", true},
            {"::ffff:203.0.113.7", false},
        };
        for (const auto& [address, behind] : rows)
            QTest::newRow(address) << QString::fromLatin1(address) << behind;
    }

    void behindAnotherRouter()
    {
        QFETCH(QString, address);
        QTEST(Gateway::isBehindAnotherRouter(QHostAddress(address)), "behind");
    }
};

// No widgets are used here, so the tests run without a GUI application or a display.
QTEST_GUILESS_MAIN(TestRouterAnswers)
#include "tst_routeranswers.moc"
