#include "RouterDatagrams.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

// Requests to the gateway over real UDP on loopback: sent again until answered, answers longer
// than the protocol's largest dropped, and a port nobody listens on given up at the first ICMP.
class TestRouterDatagrams : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answeredAfterASecondTry()
    {
        QUdpSocket router;
        QVERIFY(router.bind(QHostAddress::LocalHost, 0));
        RouterDatagrams datagrams(router.localPort(), 16);
        QVERIFY(datagrams.open(QHostAddress::LocalHost));
        QCOMPARE(datagrams.localAddress(), QHostAddress(QHostAddress::LocalHost));
        QSignalSpy answers(&datagrams, &RouterDatagrams::answer);
        QSignalSpy gaveUp(&datagrams, &RouterDatagrams::gaveUp);
        datagrams.send(QByteArray("ask"), 3);

        // The first request goes unanswered, as if lost; the second is answered, first too long.
        QTRY_VERIFY(router.hasPendingDatagrams());
        QCOMPARE(router.receiveDatagram().data(), QByteArray("ask"));
        QTRY_VERIFY(router.hasPendingDatagrams());
        const QNetworkDatagram second = router.receiveDatagram();
        QCOMPARE(second.data(), QByteArray("ask"));
        router.writeDatagram(second.makeReply(QByteArray(17, 'x')));
        router.writeDatagram(second.makeReply(QByteArray("answer")));
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(answers[0][0].toByteArray(), QByteArray("answer"));
        datagrams.stop();
        QTest::qWait(600);
        QVERIFY(!router.hasPendingDatagrams()); // no more tries once stopped
        QVERIFY(gaveUp.isEmpty());
    }

    void givenUp()
    {
        // Nobody listens: the ICMP answer ends it before the tries run out.
        quint16 closedPort = 0;
        {
            QUdpSocket probe;
            QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
            closedPort = probe.localPort();
        }
        RouterDatagrams refused(closedPort, 16);
        QVERIFY(refused.open(QHostAddress::LocalHost));
        QSignalSpy refusedGaveUp(&refused, &RouterDatagrams::gaveUp);
        refused.send(QByteArray("ask"), 3);
        QTRY_COMPARE(refusedGaveUp.size(), 1);
        QVERIFY2(refusedGaveUp[0][0].toString().contains(QLatin1StringView("does not listen")),
                 qPrintable(refusedGaveUp[0][0].toString()));

        // Somebody listens and never answers: every try goes out, then it gives up.
        QUdpSocket silent;
        QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
        RouterDatagrams unanswered(silent.localPort(), 16);
        QVERIFY(unanswered.open(QHostAddress::LocalHost));
        QSignalSpy silentGaveUp(&unanswered, &RouterDatagrams::gaveUp);
        unanswered.send(QByteArray("ask"), 2);
        QTRY_COMPARE(silentGaveUp.size(), 1);
        int received = 0;
        QNetworkDatagram request;
        while (silent.hasPendingDatagrams()) {
            request = silent.receiveDatagram();
            ++received;
        }
        QCOMPARE(received, 2);

        // A busy router's answer after the tries ran out is still handed on.
        QSignalSpy lateAnswers(&unanswered, &RouterDatagrams::answer);
        silent.writeDatagram(request.makeReply(QByteArray("late")));
        QTRY_COMPARE(lateAnswers.size(), 1);
        QCOMPARE(lateAnswers[0][0].toByteArray(), QByteArray("late"));

        QVERIFY(!RouterDatagrams(5351, 16).open(QHostAddress()));
    }
};

QTEST_GUILESS_MAIN(TestRouterDatagrams)
#include "tst_routerdatagrams.moc"
