/*
 * Checks how CallLink reads the text of a call link, with Qt Test running each test function once
 * per row of its _data partner. Accepted texts must give the expected host, port and private flag,
 * and must survive a trip through toString() and back into parse(). Refused texts must give no
 * link and exactly one expected sentence, so the rows also pin which reason wins when a text has
 * several faults. A last test covers the looser question of whether a text looks like a link at
 * all.
 */
#include "CallLink.h"

#include <QtTest>

// Which texts are call links, what each says, and the reason a person reads for each refused.
class TestCallLink : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the text as typed or pasted and the parts it must yield. The host column is
    // the bare computer: brackets, a trailing slash and surrounding blanks belong to the text but
    // not to the result.
    void wellFormed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("privateCall");
        QTest::newRow("IPv4, private") << QStringLiteral("yammerly://203.0.113.7:1750?private")
                                       << QStringLiteral("203.0.113.7") << 1750 << true;
        // Port 1 is the lowest accepted, and the row for 65535 is the highest, so the two rows fix
        // both ends of the range.
        QTest::newRow("IPv4, classic") << QStringLiteral("yammerly://192.168.1.20:1") << QStringLiteral("192.168.1.20")
                                       << 1 << false;
        QTest::newRow("highest port") << QStringLiteral("yammerly://10.0.0.1:65535") << QStringLiteral("10.0.0.1")
                                      << 65535 << false;
        // The brackets are what tell the colons inside an IPv6 address from the one before the
        // port, and they are gone from the parsed host.
        QTest::newRow("IPv6") << QStringLiteral("yammerly://[2001:db8::2]:1750?private")
                              << QStringLiteral("2001:db8::2") << 1750 << true;
        QTest::newRow("host name") << QStringLiteral("yammerly://anna-laptop.local:1750")
                                   << QStringLiteral("anna-laptop.local") << 1750 << false;
        // The scheme is matched without regard to case, and a single slash at the end is
        // tolerated. A slash with anything behind it is refused as a path below.
        QTest::newRow("scheme in capitals, slash a chat program added")
            << QStringLiteral("YAMMERLY://friend.example:2000/") << QStringLiteral("friend.example") << 2000 << false;
        QTest::newRow("spaces around, as pasted") << QStringLiteral("  yammerly://10.1.2.3:1750?private\n")
                                                  << QStringLiteral("10.1.2.3") << 1750 << true;
    }
    void wellFormed()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, privateCall);
        QString why;
        const std::optional<CallLink> link = CallLink::parse(text, &why);
        // Must come before the link is dereferenced: QVERIFY2 leaves the function on failure, and
        // the printed reason tells which rule refused the row.
        QVERIFY2(link, qPrintable(why));
        QCOMPARE(link->host, host);
        // The port is widened to int because QCOMPARE wants the same type on both sides and the
        // column holds an int.
        QCOMPARE(int(link->port), port);
        QCOMPARE(link->privateCall, privateCall);
        // What the program shows reads back as the same link.
        const std::optional<CallLink> again = CallLink::parse(link->toString());
        QVERIFY(again);
        QCOMPARE(again->host, host);
        QCOMPARE(again->port, link->port);
        QCOMPARE(again->privateCall, privateCall);
    }

    // The wording is compared in full, so a changed message in CallLink needs the same change
    // here.
    void refused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("why");
        const QString notALink = QStringLiteral("This is not a call link: a call link begins with yammerly://");
        const QString noComputer = QStringLiteral("This call link names no computer to call.");
        const QString noPort = QStringLiteral("This call link has no port: it ends in a colon and a number.");
        const QString badPort = QStringLiteral("This call link's port must be a number from 1 to 65535.");
        const QString badHost = QStringLiteral("This call link's computer is not an address or a host name.");
        const QString more =
            QStringLiteral("This call link holds more than a computer and a port: only ?private may follow them.");
        // A null QString counts as a text with the wrong beginning, not as a link without a
        // computer.
        QTest::newRow("empty") << QString() << notALink;
        QTest::newRow("another scheme") << QStringLiteral("http://203.0.113.7:1750") << notALink;
        QTest::newRow("scheme without slashes") << QStringLiteral("yammerly:203.0.113.7:1750") << notALink;
        QTest::newRow("nothing after the scheme") << QStringLiteral("yammerly://") << noComputer;
        QTest::newRow("port alone") << QStringLiteral("yammerly://:1750") << noComputer;
        QTest::newRow("no port") << QStringLiteral("yammerly://203.0.113.7") << noPort;
        // With the colon present but no digits the port is bad, not absent; only a text without
        // the colon, as in the row above, gets the "no port" reason.
        QTest::newRow("empty port") << QStringLiteral("yammerly://203.0.113.7:") << badPort;
        QTest::newRow("port 0") << QStringLiteral("yammerly://203.0.113.7:0") << badPort;
        QTest::newRow("port 65536") << QStringLiteral("yammerly://203.0.113.7:65536") << badPort;
        QTest::newRow("port with a sign") << QStringLiteral("yammerly://203.0.113.7:+80") << badPort;
        // The digits come to 1750, which is in range, so this row shows that the length of the
        // port counts and not just its value.
        QTest::newRow("port of many digits") << QStringLiteral("yammerly://203.0.113.7:0000001750") << badPort;
        QTest::newRow("octet past 255") << QStringLiteral("yammerly://203.0.113.256:1750") << badHost;
        QTest::newRow("hexadecimal address") << QStringLiteral("yammerly://0x7f.0.0.1:1750") << badHost;
        // As one 32-bit number this is 127 * 16777216 + 1, which is 127.0.0.1. Some resolvers
        // accept that form, so an all-digit host must not pass as a host name.
        QTest::newRow("address of one number") << QStringLiteral("yammerly://2130706433:1750") << badHost;
        // Without brackets nothing says where the address ends and the port begins, so the text is
        // refused rather than guessed at.
        QTest::newRow("IPv6 without brackets") << QStringLiteral("yammerly://2001:db8::2:1750") << badHost;
        // The percent sign decides the reason here: the text is refused for holding more than it
        // may, before the address is judged.
        QTest::newRow("IPv6 with a zone") << QStringLiteral("yammerly://[fe80::1%eth0]:1750") << more;
        QTest::newRow("IPv6 unclosed") << QStringLiteral("yammerly://[2001:db8::2:1750") << badHost;
        QTest::newRow("IPv4 in brackets") << QStringLiteral("yammerly://[203.0.113.7]:1750") << badHost;
        QTest::newRow("name with an underscore") << QStringLiteral("yammerly://anna_laptop:1750") << badHost;
        // DNS allows at most 63 characters between two dots, so 64 is the first length that fails.
        QTest::newRow("name label of 64") << QStringLiteral("yammerly://%1.example:1750").arg(QString(64, u'a'))
                                          << badHost;
        QTest::newRow("non-ASCII name") << QStringLiteral(u"yammerly://b\u00FCcher.example:1750") << badHost;
        QTest::newRow("user in it") << QStringLiteral("yammerly://anna@203.0.113.7:1750") << more;
        QTest::newRow("a path") << QStringLiteral("yammerly://203.0.113.7:1750/send?text=hi") << more;
        QTest::newRow("another query") << QStringLiteral("yammerly://203.0.113.7:1750?listen") << more;
        QTest::newRow("private and more") << QStringLiteral("yammerly://203.0.113.7:1750?private&url=x") << more;
        QTest::newRow("a fragment") << QStringLiteral("yammerly://203.0.113.7:1750#private") << more;
        // The encoded colon is not decoded. The text has no plain colon after the host either, yet
        // the stray character is reported ahead of the missing port.
        QTest::newRow("percent-encoded") << QStringLiteral("yammerly://203.0.113.7%3A1750") << more;
        QTest::newRow("control character") << QStringLiteral("yammerly://203.0.113.7\u0007:1750") << more;
        QTest::newRow("space inside") << QStringLiteral("yammerly://203.0.113.7 :1750") << more;
        // The text is 11 + 400 + 5 = 416 characters long. Its single label is also past 63, so
        // this row shows that the length is reported before the host.
        QTest::newRow("too long") << QStringLiteral("yammerly://%1:1750").arg(QString(400, u'a'))
                                  << QStringLiteral("This call link is too long to be one.");
    }
    void refused()
    {
        QFETCH(QString, text);
        QFETCH(QString, why);
        QString said;
        // The reason starts empty, so the comparison below holds only if parse() wrote it.
        QVERIFY(!CallLink::parse(text, &said));
        QCOMPARE(said, why);
    }

    void looksLikeLink()
    {
        // Only the beginning counts here: this text has no port, which parse() requires.
        QVERIFY(CallLink::looksLikeLink(QStringLiteral("Yammerly://x")));
        QVERIFY(!CallLink::looksLikeLink(QStringLiteral("192.168.1.20")));
        QVERIFY(!CallLink::looksLikeLink(QStringLiteral("friend.example")));
    }
};

// Nothing here needs a window, so the test runs without a GUI application or a display.
QTEST_GUILESS_MAIN(TestCallLink)
#include "tst_calllinks.moc"
