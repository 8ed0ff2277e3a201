/*
 * Starts a miniupnpd router rig in each test and drives it from outside with a probe program,
 * whose printed lines are the results the tests compare. Control requests go through probe(),
 * either straight as PCP or NAT-PMP or through findService() and soap() for UPnP, where XML
 * answers are cut apart by two small helpers. The outcome is then checked from two sides: the
 * rig's own tables, rendered by mappingsText(), and a real call made by callFromInternet() to the
 * listener at home. The order matters: the rig must be up before a listener or caller can enter
 * its spaces, and the listener must be running before a call that carries a word. Both are held in
 * members and torn down after each data row.
 */
#include "NetPeer.h"
#include "RouterRig.h"
#include "RunTool.h"
#include "Skip.h"

#include <QDateTime>
#include <QProcessEnvironment>
#include <QTest>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <memory>

#include <unistd.h>

using L = QLatin1StringView;

namespace {

// The service a client controls in a device description: its type and control URL.
struct Service {
    // Used unchanged in SOAP requests, so it keeps the version that the device itself declared at
    // the end of the type.
    QString type;
    // Already resolved against the description's location. It stays invalid when no service was
    // found, which is how findService() tells a miss from a hit.
    QUrl control;
};

// Walks the description once, collecting type and control URL until a service element closes, and
// only then decides, so the order of the two inside the element does not matter. Malformed XML
// also ends the loop, because atEnd() turns true on an error, and gives the same empty result as a
// missing service.
Service serviceOf(const QUrl& location, const QByteArray& description, const QString& kind)
{
    QXmlStreamReader reader(description);
    Service current;
    while (!reader.atEnd()) {
        reader.readNext();
        // name() is the local name without a namespace prefix. readElementText() consumes up to
        // the closing tag, so the end element seen further down is that of the service, not of its
        // type or URL.
        if (reader.isStartElement() && reader.name() == L("serviceType"))
            current.type = reader.readElementText();
        else if (reader.isStartElement() && reader.name() == L("controlURL"))
            current.control = location.resolved(QUrl(reader.readElementText()));
        else if (reader.isEndElement() && reader.name() == L("service")) {
            // The colons on both sides make the kind match as a whole part of the type:
            // WANIPConnection is found in "urn:schemas-upnp-org:service:WANIPConnection:2"
            // whatever the version, but not inside a longer name.
            if (current.type.contains(QLatin1Char(':') + kind + QLatin1Char(':')))
                return current;
            // Forgets the service that did not match, so that its control URL cannot be carried
            // over to a later one that lacks its own.
            current = Service();
        }
    }
    return Service();
}

// The text of the first element of that name in a SOAP answer.
QString elementText(const QByteArray& body, const QString& name)
{
    // Compares local names, so an answer may use any namespace prefix. A missing element, an empty
    // one and a broken body all give an empty string; callers therefore compare with an expected
    // value or check for emptiness.
    QXmlStreamReader reader(body);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name)
            return reader.readElementText();
    }
    return QString();
}

} // namespace

// Starts the rig with those options, or skips where namespaces cannot be made.
#define START_RIG(options)                                                                                             \
    do {                                                                                                               \
        m_rig = std::make_unique<RouterRig>();                                                                         \
        if (!m_rig->start(options)) {                                                                                  \
            if (m_rig->unavailable())                                                                                  \
                YAMMERLY_SKIP(m_rig->failure().toUtf8());                                                              \
            QFAIL(qPrintable(m_rig->failure()));                                                                       \
        }                                                                                                              \
    } while (false)

// The router rig itself, proved with the real miniupnpd and raw requests of our own: a mapping
// asked for through each protocol appears in the router's tables, lets a call from the internet
// reach a listener at home, and once deleted leaves nothing and the same call fails.
class RouterRigTest : public QObject {
    Q_OBJECT

private:
    // Runs the probe at home; its report lines.
    QStringList probe(const QStringList& arguments)
    {
        // Problems are returned as an ordinary report line instead of failing here. Callers look
        // at the first line for something like "mapped 0 ", do not find it, and most print what
        // they got, so the reason ends up in the test's message.
        QByteArray out;
        if (RouterRig::routerProbe().isEmpty())
            return {QStringLiteral("no probe: YAMMERLY_ROUTERPROBE is not set")};
        if (!m_rig->run(RouterRig::Home, RouterRig::routerProbe(), arguments, &out, 30000))
            return {QStringLiteral("probe failed: ") + m_rig->failure()};
        // Skipping empty parts keeps the final line break from adding an empty report, and a
        // silent probe gives an empty list. That is why callers read with value(), which yields an
        // empty string where an index would be out of range.
        return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Asks for TCP port `port` at home to be forwarded from the same external port, over IPv4,
    // through PCP (with one nonce, so that a later request renews or deletes the mapping) or
    // NAT-PMP; the probe's report lines. A lifetime of 0 deletes the mapping.
    QStringList mapPort(bool pcp, quint16 port, int lifetime)
    {
        // The same number is passed as internal and as external port, but the external one is a
        // wish: the router may grant another, so callers that need it read it from the answer.
        const QString number = QString::number(port);
        return pcp ? probe({QStringLiteral("pcp"), RouterRig::gatewayAddress(), RouterRig::homeAddress(),
                            QStringLiteral("map"), QStringLiteral("tcp"), number, number, QString::number(lifetime),
                            QStringLiteral("79616d6d65726c7972696731")})
                   : probe({QStringLiteral("natpmp"), RouterRig::gatewayAddress(), QStringLiteral("map"),
                            QStringLiteral("tcp"), number, number, QString::number(lifetime)});
    }

    // A listener at home on a port the system picks; its port.
    quint16 listenAtHome()
    {
        // Needs a started rig. The object stays in m_listener even when starting fails, so that
        // the test can print its errors() after getting 0.
        m_listener = std::make_unique<NetPeer>(m_rig->space(RouterRig::Home));
        if (!m_listener->start({QStringLiteral("raw"), QStringLiteral("0")}, QProcessEnvironment::systemEnvironment()))
            return 0;
        // A report such as "listening 40000" gives 40000. If the report never comes, the section
        // is empty and converts to 0, the same value as for a failed start, so one check of the
        // port covers both.
        return quint16(m_listener->waitFor(QStringLiteral("listening")).section(QLatin1Char(' '), 1, 1).toUInt());
    }

    // A call from the internet to the router's external address: "connected" or "failed ...".
    // Once connected it sends a word, which the listener at home must read, and the listener
    // answers with it reversed, which the caller must read.
    QString callFromInternet(quint16 externalPort, const QString& word = QString(), const QString& address = QString())
    {
        // Local to the call, so the caller's side ends when the function returns and no connection
        // is left to blur a later check.
        NetPeer caller(m_rig->space(RouterRig::Internet));
        if (!caller.start({QStringLiteral("bare"), address.isEmpty() ? m_rig->external() : address,
                           QString::number(externalPort)},
                          QProcessEnvironment::systemEnvironment()))
            return caller.failure();
        // Without "connected" the first report is returned, or "no answer" if there was none. The
        // two are worth telling apart: a test that expects "failed" demands a definite failure,
        // while one that merely rules out "connected" accepts silence too.
        const QString connected = caller.waitFor(QStringLiteral("connected"), 5000);
        if (connected.isEmpty())
            return caller.reports().value(0, QStringLiteral("no answer"));
        // Needs m_listener to be running at home; without a word only the connection is tried and
        // the listener is not touched.
        if (!word.isEmpty()) {
            caller.command(QStringLiteral("send 0 ") + word);
            const QString read = m_listener->waitFor(QStringLiteral("read"));
            // A mismatch gives a text that still begins with "connected" but goes on. Tests that
            // expect success must therefore compare with exactly "connected", not just its
            // beginning.
            if (!read.endsWith(QLatin1Char(' ') + word))
                return QStringLiteral("connected, but home read: ") + read;
            QString answer = word;
            // "hello" comes back as "olleh", so the caller cannot mistake an echo of its own bytes
            // for an answer from the listener.
            std::reverse(answer.begin(), answer.end());
            m_listener->command(QStringLiteral("send ") + answer);
            const QString back = caller.waitFor(QStringLiteral("read"));
            if (!back.endsWith(QLatin1Char(' ') + answer))
                return QStringLiteral("connected, but the caller read: ") + back;
        }
        return connected;
    }

    // The service of that kind in the description of the gateway that answers a search for the
    // device version; an empty one, with the reason as a test failure, if there is none.
    Service findService(int version, const QString& kind)
    {
        // The version is part of the search target, so a rig set to announce version 1 has to be
        // searched for as version 1.
        const QString device = QStringLiteral("urn:schemas-upnp-org:device:InternetGatewayDevice:%1").arg(version);
        const QStringList found = probe({QStringLiteral("ssdp"), device});
        // Checks that the answer points at the rig's own gateway before anything is fetched from
        // it. An empty list fails the check as well, since value(0) is then an empty string.
        if (!found.value(0).startsWith(L("location http://") + RouterRig::gatewayAddress())) {
            // qFail() records the failure but does not leave the test function, and this helper
            // cannot do that for its caller. Each caller has to ask QTest::currentTestFailed()
            // right afterwards and return.
            QTest::qFail(qPrintable(found.join(L("\n")) + m_rig->daemonLog()), __FILE__, __LINE__);
            return Service();
        }
        const QUrl location(found.value(0).section(QLatin1Char(' '), 1));
        const QStringList description = probe({QStringLiteral("get"), location.toString()});
        // The probe prints the status on the first line and the body on the second,
        // percent-encoded so that line breaks in the XML do not split the report. mid(5) drops the
        // five characters in front of the encoded body.
        const Service service =
            serviceOf(location, QByteArray::fromPercentEncoding(description.value(1).mid(5).toLatin1()), kind);
        // A default Service has an invalid URL, so this catches a description without the wanted
        // service as well as a failed fetch.
        if (description.value(0) != L("status 200") || !service.control.isValid())
            QTest::qFail(qPrintable(QStringLiteral("no %1 in:\n").arg(kind) + description.join(L("\n"))), __FILE__,
                         __LINE__);
        return service;
    }

    // A SOAP action of the service: the HTTP status line and the answer's body.
    std::pair<QString, QByteArray> soap(const Service& service, const QString& action, const QStringList& values)
    {
        // The probe takes the control URL, the service type, the action and then the arguments as
        // "Name=value" texts, in the order given here.
        const QStringList answer =
            probe(QStringList{QStringLiteral("soap"), service.control.toString(), service.type, action} << values);
        // The body is returned whatever the status, because a refused action carries its errorCode
        // there. If the second line is missing the body is simply empty.
        return {answer.value(0), QByteArray::fromPercentEncoding(answer.value(1).mid(5).toLatin1())};
    }

    // Renders the router's tables as one line, so that a single comparison checks both that the
    // expected entry is there and that no other is. Port 40001 forwarded to 40000 reads "tcp 40001
    // -> address:40000", and further entries follow after a comma.
    QString mappingsText(bool pinholes = false)
    {
        const auto mappings = pinholes ? m_rig->pinholes() : m_rig->mappings();
        // An unreadable table must not look like an empty one: this text is never empty, so a test
        // that expects no mappings fails on it.
        if (!mappings)
            return QStringLiteral("unreadable: ") + m_rig->failure();
        QStringList lines;
        for (const RouterRig::Mapping& mapping : *mappings) {
            lines << QStringLiteral("%1 %2 -> %3:%4")
                         .arg(mapping.protocol)
                         .arg(mapping.externalPort)
                         .arg(mapping.internalAddress)
                         .arg(mapping.internalPort);
        }
        return lines.join(L(", "));
    }

    // Declared before the listener, which runs in one of the rig's spaces: members are destroyed
    // in reverse order, so the listener goes first, just as in cleanup().
    std::unique_ptr<RouterRig> m_rig;
    // Set by listenAtHome(), except in onlyTheChosenProtocolsAnswer(), which puts its listener on
    // the internet side.
    std::unique_ptr<NetPeer> m_listener;

private Q_SLOTS:
    // QTest runs this after each data row, also when a check has returned early from the test, so
    // tests need no teardown of their own and the next row starts without a rig.
    void cleanup()
    {
        m_listener.reset();
        m_rig.reset();
    }

    // The rows with both protocols on show that one does not get in the way of the other; the rows
    // with one alone show that it does not depend on the other.
    void portControlMappingOpensThePort_data()
    {
        QTest::addColumn<int>("protocols");
        QTest::addColumn<bool>("pcp");
        QTest::newRow("NAT-PMP, PCP on too") << RouterRig::allProtocols << false;
        QTest::newRow("PCP, NAT-PMP on too") << RouterRig::allProtocols << true;
        // The column is declared as int and QTest insists on the exact type, hence the cast of a
        // single enum value.
        QTest::newRow("NAT-PMP alone") << int(RouterRig::NatPmp) << false;
        QTest::newRow("PCP alone") << int(RouterRig::Pcp) << true;
    }

    void portControlMappingOpensThePort()
    {
        QFETCH(int, protocols);
        QFETCH(bool, pcp);
        RouterRig::Options options;
        options.protocols = protocols;
        // The macro leaves the test by returning from the function it stands in, so it belongs in
        // the test itself; in a helper the test would run on without a rig.
        START_RIG(options);
        const quint16 port = listenAtHome();
        QVERIFY2(port != 0, qPrintable(m_listener->errors()));
        QCOMPARE(mappingsText(), QString());
        // The counterpart of the call after the mapping: without it, a router that let everything
        // through would pass.
        QVERIFY2(callFromInternet(port).startsWith(L("failed")), "the port is open before any mapping");

        const auto map = [&](int lifetime) { return mapPort(pcp, port, lifetime); };
        const QStringList mapped = map(3600);
        // The 0 is the result code. A PCP line reads "mapped 0 internal external address
        // lifetime", for example "mapped 0 40000 40000 address 3600", and the fields below are
        // picked by these positions.
        QVERIFY2(mapped.value(0).startsWith(L("mapped 0 ")), qPrintable(mapped.join(L("\n")) + m_rig->daemonLog()));
        const QStringList fields = mapped.value(0).split(QLatin1Char(' '));
        QCOMPARE(fields.value(2).toUInt(), port);
        const quint16 external = quint16(fields.value(3).toUInt());
        // The external address is part of a PCP mapping answer; NAT-PMP is asked for it by a
        // request of its own, as in reportsTheExternalAddressItHas().
        if (pcp)
            QCOMPARE(fields.value(4), RouterRig::externalAddress());
        QCOMPARE(mappingsText(),
                 QStringLiteral("tcp %1 -> %2:%3").arg(external).arg(RouterRig::homeAddress()).arg(port));
        QCOMPARE(callFromInternet(external, QStringLiteral("hello")), QStringLiteral("connected"));

        // Goes through the same lambda as the request that made the mapping, so that protocol,
        // port and nonce are the same and the router can match the two.
        const QStringList removed = map(0);
        QVERIFY2(removed.value(0).startsWith(L("mapped 0 ")), qPrintable(removed.join(L("\n"))));
        QCOMPARE(mappingsText(), QString());
        // The leases are read separately from the mappings, so both must be empty before the
        // deletion counts as complete.
        QVERIFY(m_rig->leases().isEmpty());
        const QString after = callFromInternet(external);
        QVERIFY2(after.startsWith(L("failed")), qPrintable(after));
    }

    void upnpMappingOpensThePort_data()
    {
        QTest::addColumn<bool>("version1");
        QTest::newRow("IGD version 2") << false;
        QTest::newRow("IGD version 1") << true;
    }

    void upnpMappingOpensThePort()
    {
        QFETCH(bool, version1);
        RouterRig::Options options;
        options.protocols = RouterRig::Upnp;
        options.igdVersion1 = version1;
        START_RIG(options);
        const quint16 port = listenAtHome();
        QVERIFY2(port != 0, qPrintable(m_listener->errors()));

        const Service service = findService(version1 ? 1 : 2, QStringLiteral("WANIPConnection"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(service.type, QStringLiteral("urn:schemas-upnp-org:service:WANIPConnection:%1").arg(version1 ? 1 : 2));
        // Hides the member function of the same name and binds the service found above, which is
        // why the call inside needs this->.
        const auto soap = [this, &service](const QString& action, const QStringList& values) {
            return this->soap(service, action, values);
        };
        const auto address = soap(QStringLiteral("GetExternalIPAddress"), {});
        QCOMPARE(address.first, QStringLiteral("status 200"));
        QCOMPARE(elementText(address.second, QStringLiteral("NewExternalIPAddress")), RouterRig::externalAddress());

        // The router itself uses the port: AddPortMapping refuses it (miniupnpd answers 729,
        // ConflictWithOtherMechanisms, in both versions), and the client asks for another.
        QVERIFY2(m_rig->occupyExternalPort(port), qPrintable(m_rig->failure()));
        // Only the external port varies. The internal one stays that of the listener, so a second
        // attempt on another port still leads to the same place.
        const auto add = [&](quint16 external) {
            return soap(QStringLiteral("AddPortMapping"),
                        {QStringLiteral("NewRemoteHost="), QStringLiteral("NewExternalPort=%1").arg(external),
                         QStringLiteral("NewProtocol=TCP"), QStringLiteral("NewInternalPort=%1").arg(port),
                         QStringLiteral("NewInternalClient=") + RouterRig::homeAddress(),
                         QStringLiteral("NewEnabled=1"), QStringLiteral("NewPortMappingDescription=rig test"),
                         QStringLiteral("NewLeaseDuration=3600")});
        };
        const auto taken = add(port);
        QCOMPARE(elementText(taken.second, QStringLiteral("errorCode")), QStringLiteral("729"));
        // A refusal must leave no trace, otherwise the comparison after the second attempt would
        // see two entries.
        QCOMPARE(mappingsText(), QString());

        // Differs from the listener's port, so the call below also proves that the port is
        // translated: with a listener on 40000 the friend calls 40001.
        const quint16 external = port + 1;
        const auto added = add(external);
        QVERIFY2(added.first == L("status 200"), added.second.constData());
        QCOMPARE(mappingsText(),
                 QStringLiteral("tcp %1 -> %2:%3").arg(external).arg(RouterRig::homeAddress()).arg(port));
        QCOMPARE(callFromInternet(external, QStringLiteral("hello")), QStringLiteral("connected"));

        // A mapping is named by remote host, external port and protocol; the internal side is not
        // part of the request.
        const auto deleted = soap(QStringLiteral("DeletePortMapping"),
                                  {QStringLiteral("NewRemoteHost="), QStringLiteral("NewExternalPort=%1").arg(external),
                                   QStringLiteral("NewProtocol=TCP")});
        QVERIFY2(deleted.first == L("status 200"), deleted.second.constData());
        QCOMPARE(mappingsText(), QString());
        const QString after = callFromInternet(external);
        QVERIFY2(after.startsWith(L("failed")), qPrintable(after));
    }

    // A port the router itself uses is taken: miniupnpd maps another external port, which then
    // carries the call, and its lease says when the mapping ends.
    void takenPortGetsAnotherExternalPort_data()
    {
        QTest::addColumn<bool>("pcp");
        QTest::newRow("NAT-PMP") << false;
        QTest::newRow("PCP") << true;
    }

    void takenPortGetsAnotherExternalPort()
    {
        QFETCH(bool, pcp);
        START_RIG(RouterRig::Options());
        const quint16 port = listenAtHome();
        QVERIFY2(port != 0, qPrintable(m_listener->errors()));
        // Has to come after the listener has its port and before the request, since that very port
        // is the one to be refused as external.
        QVERIFY2(m_rig->occupyExternalPort(port), qPrintable(m_rig->failure()));
        // Taken before the request, so that the expiry can be checked against it below.
        const qint64 asked = QDateTime::currentSecsSinceEpoch();
        const QStringList mapped = mapPort(pcp, port, 3600);
        QVERIFY2(mapped.value(0).startsWith(L("mapped 0 ")), qPrintable(mapped.join(L("\n"))));
        // Field 3 is the granted external port: "mapped 0 40000 40123 ..." gives 40123. A line too
        // short for it gives 0, which the next check catches.
        const quint16 external = quint16(mapped.value(0).section(QLatin1Char(' '), 3, 3).toUInt());
        QVERIFY(external != 0);
        QVERIFY(external != port);
        QCOMPARE(mappingsText(),
                 QStringLiteral("tcp %1 -> %2:%3").arg(external).arg(RouterRig::homeAddress()).arg(port));
        QCOMPARE(callFromInternet(external, QStringLiteral("hello")), QStringLiteral("connected"));

        const QList<RouterRig::Lease> leases = m_rig->leases();
        // Checked first because the lines below index the first lease; a failed comparison leaves
        // the test before they run.
        QCOMPARE(leases.size(), 1);
        QCOMPARE(leases[0].mapping.externalPort, external);
        QCOMPARE(leases[0].mapping.internalPort, port);
        QCOMPARE(leases[0].mapping.internalAddress, RouterRig::homeAddress());
        QCOMPARE(leases[0].mapping.protocol, QStringLiteral("tcp"));
        // Allows two seconds either way for the time the request takes and for rounding to whole
        // seconds: asked at 1000, the lease must end between 4598 and 4602.
        QVERIFY2(leases[0].expires >= asked + 3600 - 2 && leases[0].expires <= asked + 3600 + 2,
                 qPrintable(QString::number(leases[0].expires - asked)));
    }

    // PCP over IPv6 opens a pinhole in the router's filter for home's own address: nothing is
    // translated, the friend calls home's IPv6 address itself.
    void pcpOpensAnIpv6Pinhole()
    {
        START_RIG(RouterRig::Options());
        const quint16 port = listenAtHome();
        QVERIFY2(port != 0, qPrintable(m_listener->errors()));
        const QString home = RouterRig::homeAddress6();
        // Accepts a failed call as well as one that gets no answer, since either means that the
        // port is closed.
        QVERIFY2(!callFromInternet(port, QString(), home).startsWith(L("connected")), "open before any pinhole");

        // Built here because mapPort() speaks to the IPv4 addresses. The nonce is fixed, so the
        // later request with lifetime 0 refers to the same pinhole.
        const auto map = [&](int lifetime) {
            const QString number = QString::number(port);
            return probe({QStringLiteral("pcp"), RouterRig::gatewayAddress6(), home, QStringLiteral("map"),
                          QStringLiteral("tcp"), number, number, QString::number(lifetime),
                          QStringLiteral("79616d6d65726c7972696736")});
        };
        const QStringList mapped = map(600);
        // Printed ahead of the comparison, which would leave the test on a mismatch before the
        // daemon's log could be shown.
        if (mapped.value(0) != QStringLiteral("mapped 0 %1 %1 %2 600").arg(port).arg(home))
            qInfo().noquote() << m_rig->daemonLog();
        // Both ports are the same number and the address is home's own, as nothing is translated.
        // With port 40000 the line is "mapped 0 40000 40000 address 600".
        QCOMPARE(mapped.value(0), QStringLiteral("mapped 0 %1 %1 %2 600").arg(port).arg(home));
        QCOMPARE(mappingsText(true), QStringLiteral("tcp %1 -> %2:%1").arg(port).arg(home));
        // The pinhole belongs to the filter alone and must not turn up among the IPv4 port
        // mappings.
        QCOMPARE(mappingsText(), QString());
        QCOMPARE(callFromInternet(port, QStringLiteral("hello"), home), QStringLiteral("connected"));

        const QStringList removed = map(0);
        QVERIFY2(removed.value(0).startsWith(L("mapped 0 ")), qPrintable(removed.join(L("\n"))));
        QCOMPARE(mappingsText(true), QString());
        QVERIFY(!callFromInternet(port, QString(), home).startsWith(L("connected")));
    }

    // IGD version 2's IPv6 firewall control: a pinhole for home's IPv6 address. miniupnpd grants
    // it only when asked from that address (over IPv4 it answers 606, not authorized), so the
    // control URL found over IPv4 is called at the gateway's IPv6 address.
    void upnpOpensAnIpv6Pinhole()
    {
        RouterRig::Options options;
        options.protocols = RouterRig::Upnp;
        START_RIG(options);
        const quint16 port = listenAtHome();
        QVERIFY2(port != 0, qPrintable(m_listener->errors()));
        const QString home = RouterRig::homeAddress6();
        // Not const, because the host of its control URL is exchanged further down.
        Service service = findService(2, QStringLiteral("WANIPv6FirewallControl"));
        if (QTest::currentTestFailed())
            return;
        const auto refused =
            soap(service, QStringLiteral("AddPinhole"),
                 {QStringLiteral("RemoteHost="), QStringLiteral("RemotePort=0"),
                  QStringLiteral("InternalClient=") + home, QStringLiteral("InternalPort=") + QString::number(port),
                  QStringLiteral("Protocol=6"), QStringLiteral("LeaseTime=600")});
        QCOMPARE(elementText(refused.second, QStringLiteral("errorCode")), QStringLiteral("606"));
        // Replaces the host alone; port and path stay as the description gave them. From here on
        // requests travel over IPv6, which is what turns the refusal above into a grant.
        service.control.setHost(RouterRig::gatewayAddress6());
        const auto status = soap(service, QStringLiteral("GetFirewallStatus"), {});
        QCOMPARE(status.first, QStringLiteral("status 200"));
        QCOMPARE(elementText(status.second, QStringLiteral("FirewallEnabled")), QStringLiteral("1"));
        QCOMPARE(elementText(status.second, QStringLiteral("InboundPinholeAllowed")), QStringLiteral("1"));

        // The same arguments as in the refused request, so the address asked from is the one thing
        // that differs between the two.
        const auto added =
            soap(service, QStringLiteral("AddPinhole"),
                 {QStringLiteral("RemoteHost="), QStringLiteral("RemotePort=0"),
                  QStringLiteral("InternalClient=") + home, QStringLiteral("InternalPort=") + QString::number(port),
                  QStringLiteral("Protocol=6"), QStringLiteral("LeaseTime=600")});
        QVERIFY2(added.first == L("status 200"), added.second.constData());
        // The router's handle for the pinhole. DeletePinhole takes this and no port or address, so
        // an answer without it would leave nothing to delete by.
        const QString id = elementText(added.second, QStringLiteral("UniqueID"));
        QVERIFY2(!id.isEmpty(), added.second.constData());
        QCOMPARE(mappingsText(true), QStringLiteral("tcp %1 -> %2:%1").arg(port).arg(home));
        QCOMPARE(callFromInternet(port, QStringLiteral("hello"), home), QStringLiteral("connected"));

        const auto deleted = soap(service, QStringLiteral("DeletePinhole"), {QStringLiteral("UniqueID=") + id});
        QVERIFY2(deleted.first == L("status 200"), deleted.second.constData());
        QCOMPARE(mappingsText(true), QString());
        QVERIFY(!callFromInternet(port, QString(), home).startsWith(L("connected")));
    }

    // The router's external address as miniupnpd reports it: a documentation address by default,
    // or the private or shared one of a router that sits behind another.
    void reportsTheExternalAddressItHas_data()
    {
        QTest::addColumn<QString>("external");
        QTest::newRow("default") << QString();
        QTest::newRow("shared") << QStringLiteral("100.64.0.7");
        QTest::newRow("private") << QStringLiteral("10.0.0.7");
    }

    void reportsTheExternalAddressItHas()
    {
        QFETCH(QString, external);
        RouterRig::Options options;
        options.externalAddress = external;
        START_RIG(options);
        // An empty row leaves the choice to the rig, whose default is then the expected address.
        const QString expected = external.isEmpty() ? RouterRig::externalAddress() : external;
        // external() is the address this rig really has, while externalAddress() is the fixed
        // default; the two differ in the rows that set one.
        QCOMPARE(m_rig->external(), expected);
        const QStringList address =
            probe({QStringLiteral("natpmp"), RouterRig::gatewayAddress(), QStringLiteral("address")});
        QCOMPARE(address.value(0), QStringLiteral("address 0 ") + expected);

        const quint16 port = listenAtHome();
        QVERIFY2(port != 0, qPrintable(m_listener->errors()));
        const QString number = QString::number(port);
        const QStringList mapped =
            probe({QStringLiteral("pcp"), RouterRig::gatewayAddress(), RouterRig::homeAddress(), QStringLiteral("map"),
                   QStringLiteral("tcp"), number, number, QStringLiteral("120")});
        // The multi-argument form of arg() fills both places of %1 with the port and %2 with the
        // address, so the PCP answer has to name the row's address too.
        QCOMPARE(mapped.value(0), QStringLiteral("mapped 0 %1 %1 %2 120").arg(number, expected));
        // No address is passed, so the call goes to m_rig->external(), the one chosen by the row.
        QCOMPARE(callFromInternet(port, QStringLiteral("hello")), QStringLiteral("connected"));
    }

    // A lease the client does not renew ends by itself. PCP grants at most the router's longest
    // lease; miniupnpd grants NAT-PMP what it asks for.
    void unrenewedLeaseEnds_data()
    {
        QTest::addColumn<bool>("pcp");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("granted");
        // 3600 seconds asked against a longest lease of 4 are cut to 4; the other row asks for 3,
        // within the limits, and must get exactly 3.
        QTest::newRow("PCP, longer than the longest") << true << 3600 << 4;
        QTest::newRow("NAT-PMP") << false << 3 << 3;
    }

    void unrenewedLeaseEnds()
    {
        QFETCH(bool, pcp);
        QFETCH(int, asked);
        QFETCH(int, granted);
        RouterRig::Options options;
        options.minLifetime = 2;
        options.maxLifetime = 4;
        START_RIG(options);
        const quint16 port = listenAtHome();
        QVERIFY2(port != 0, qPrintable(m_listener->errors()));
        const QString number = QString::number(port);
        const QStringList mapped = mapPort(pcp, port, asked);
        QVERIFY2(mapped.value(0).startsWith(L("mapped 0 ")), qPrintable(mapped.join(L("\n"))));
        // The lifetime is the last field for both protocols, while its position from the front
        // differs because PCP puts an address before it.
        QCOMPARE(mapped.value(0).section(QLatin1Char(' '), -1).toInt(), granted);
        // The mapping must be seen before its end is awaited, or one that was never made would
        // pass as expired.
        QCOMPARE(mappingsText(), QStringLiteral("tcp %1 -> %2:%1").arg(number, RouterRig::homeAddress()));
        // Polls until the table is empty, for up to ten seconds beyond the lease: 14 for PCP, 13
        // for NAT-PMP. An unreadable table gives a text that is not empty, so it does not end the
        // wait as a success.
        QTRY_VERIFY_WITH_TIMEOUT(mappingsText().isEmpty(), (granted + 10) * 1000);
        QVERIFY(m_rig->leases().isEmpty());
        QVERIFY(callFromInternet(port).startsWith(L("failed")));
    }

    // The rig makes everything inside its namespaces: the test's own namespace has the same
    // devices and rules after it as before.
    void rootNamespaceKeepsNothing()
    {
        // Only root can change (and read) the rules of the test's own namespace.
        const bool root = ::geteuid() == 0;
        // Joins the device list and, for root, the nftables rules into one text to compare. On
        // failure the output holds the reason instead, which the checks below print as their
        // message. Other users compare the devices alone.
        const auto snapshot = [root](QByteArray* out) {
            QString failure;
            QByteArray links;
            QByteArray rules;
            const bool read =
                runTool(NetNamespace::locate(QStringLiteral("ip")), {QStringLiteral("-o"), QStringLiteral("link")},
                        &failure, &links, 10000) &&
                (!root || runTool(NetNamespace::locate(QStringLiteral("nft")),
                                  {QStringLiteral("list"), QStringLiteral("ruleset")}, &failure, &rules, 10000));
            *out = read ? links + rules : failure.toUtf8();
            return read;
        };
        QByteArray before;
        QVERIFY2(snapshot(&before), before.constData());
        START_RIG(RouterRig::Options());
        QByteArray during;
        QVERIFY2(snapshot(&during), during.constData());
        // Compared while the rig is up too, so that a device or rule made outside and removed
        // again at the end is also noticed.
        QCOMPARE(during, before);
        // Shows that the rig was really working during the comparison, not that nothing changed
        // because nothing ran.
        QVERIFY(m_rig->mappings().has_value());
        // Taken down here rather than in cleanup(), which runs too late for the last snapshot; the
        // second reset there finds an empty pointer.
        m_rig.reset();
        QByteArray after;
        QVERIFY2(snapshot(&after), after.constData());
        QCOMPARE(after, before);
    }

    // Which of the three protocols answers, for each choice of the rig; none is a plain router
    // that still carries home's own calls out.
    void onlyTheChosenProtocolsAnswer_data()
    {
        QTest::addColumn<int>("protocols");
        QTest::newRow("PCP") << int(RouterRig::Pcp);
        QTest::newRow("NAT-PMP") << int(RouterRig::NatPmp);
        QTest::newRow("UPnP") << int(RouterRig::Upnp);
        QTest::newRow("none") << 0;
    }

    void onlyTheChosenProtocolsAnswer()
    {
        QFETCH(int, protocols);
        RouterRig::Options options;
        options.protocols = protocols;
        START_RIG(options);
        // No listener is needed, since only the router's reply counts here and no call is made to
        // port 4000.
        const QStringList pcp =
            probe({QStringLiteral("pcp"), RouterRig::gatewayAddress(), RouterRig::homeAddress(), QStringLiteral("map"),
                   QStringLiteral("tcp"), QStringLiteral("4000"), QStringLiteral("4000"), QStringLiteral("120")});
        QCOMPARE(pcp.value(0).startsWith(L("mapped 0 ")), bool(protocols & RouterRig::Pcp));
        const QStringList natPmp =
            probe({QStringLiteral("natpmp"), RouterRig::gatewayAddress(), QStringLiteral("address")});
        // A protocol that is switched off must stay silent: an error reply would be a different
        // text from "noanswer" and fail.
        QCOMPARE(natPmp.value(0), (protocols & RouterRig::NatPmp)
                                      ? QStringLiteral("address 0 ") + RouterRig::externalAddress()
                                      : QStringLiteral("noanswer"));
        const QStringList upnp =
            probe({QStringLiteral("ssdp"), QStringLiteral("urn:schemas-upnp-org:device:InternetGatewayDevice:1")});
        QCOMPARE(upnp.value(0).startsWith(L("location ")), bool(protocols & RouterRig::Upnp));
        // The router counted every request: each probe sends once, or three times unanswered.
        const auto tries = [protocols](int protocol) { return (protocols & protocol) ? 1 : 3; };
        // The total depends on exactly three probes having run since the rig started. With PCP
        // alone it is 1 + 3 + 3 = 7, with none 3 + 3 + 3 = 9; a further probe above this line
        // would change the sum.
        const std::optional<qint64> sent = m_rig->portControlPackets();
        QVERIFY2(sent.has_value(), qPrintable(m_rig->failure()));
        QCOMPARE(*sent, qint64(tries(RouterRig::Pcp) + tries(RouterRig::NatPmp) + tries(RouterRig::Upnp)));

        // Home's own calls go out in every case: over IPv4 from the router's external address,
        // over IPv6 from home's own.
        m_listener = std::make_unique<NetPeer>(m_rig->space(RouterRig::Internet));
        QVERIFY(
            m_listener->start({QStringLiteral("raw"), QStringLiteral("0")}, QProcessEnvironment::systemEnvironment()));
        const QString port = m_listener->waitFor(QStringLiteral("listening")).section(QLatin1Char(' '), 1, 1);
        // Pairs the address called with the source the listener must see. The IPv4 source is the
        // router's, as it translates outgoing calls, and the IPv6 one is unchanged.
        const QList<std::pair<QString, QString>> calls{{RouterRig::internetAddress(), RouterRig::externalAddress()},
                                                       {RouterRig::internetAddress6(), RouterRig::homeAddress6()}};
        for (const auto& [to, from] : calls) {
            NetPeer caller(m_rig->space(RouterRig::Home));
            QVERIFY(caller.start({QStringLiteral("bare"), to, port}, QProcessEnvironment::systemEnvironment()));
            QVERIFY2(!caller.waitFor(QStringLiteral("connected")).isEmpty(),
                     qPrintable(caller.reports().join(L("\n"))));
            // The listener's report names where the call came from, and the whole line is
            // compared, so a call with the wrong source fails even though it connected.
            QCOMPARE(m_listener->waitFor(QStringLiteral("accepted")), QStringLiteral("accepted ") + from);
        }
    }
};

// Makes a main() with a core application, so the test runs without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(RouterRigTest)
#include "tst_routerrig.moc"
