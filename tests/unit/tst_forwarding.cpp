#include "ConnectionControl.h"
#include "FakeMapping.h"
#include "ForwardingControl.h"
#include "FreePort.h"
#include "StatusLine.h"
#include "TestWindow.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// The window asks the router through the port mapper while it listens and while a call that
// came in lasts; the routers are scripted, the socket is real on loopback.
class TestForwarding : public QObject {
    Q_OBJECT

private:
    struct Setup {
        Setup()
            : window(std::make_unique<Winsock>(), std::move(routers.mapper))
        {
            QVERIFY(port != 0);
            window.find<QLineEdit>("txtPort")->setText(QString::number(port));
        }
        ScriptedMapper routers;
        TestWindow window;
        quint16 port = freePort();
        QLineEdit* box() const { return window.find<QLineEdit>("txtInternetIP"); }
        QString status() const { return window.find<StatusLine>("lblStatus")->text(); }
        void click(const char* button) const { window.find<QPushButton>(button)->click(); }
        // Listen, and the router (NAT-PMP, after PCP refused) grants `externalPort`.
        void listenAndGrant(quint16 externalPort, const char* address = "203.0.113.7") const
        {
            click("cmdListen");
            QTRY_COMPARE(routers.p[0]->asked.size(), 1u);
            routers.p[0]->refuse();
            routers.p[1]->grant(externalPort, 3600, address);
        }
    };

private Q_SLOTS:
    // The status line says "Listening" at the click, before any router answers; the box shows
    // the port the router gave (not the one asked for), and empties at Disconnect.
    void listenShowsTheRoutersPort()
    {
        Setup s;
        s.click("cmdListen");
        QCOMPARE(s.status(), QStringLiteral("Listening For Connection Request"));
        QVERIFY(s.box()->text().isEmpty());
        QTRY_COMPARE(s.routers.p[0]->asked.size(), 1u);
        QCOMPARE(s.routers.p[0]->asked[0].first, s.port);
        s.routers.p[0]->refuse();
        s.routers.p[1]->grant(40001, 3600);
        QCOMPARE(s.box()->text(), QStringLiteral("203.0.113.7 port 40001"));
        QCOMPARE(s.status(), QStringLiteral("Listening For Connection Request"));

        s.click("cmdDisconnect");
        QTRY_COMPARE(s.routers.p[1]->unmaps, 1);
        QVERIFY(s.box()->text().isEmpty());
        QCOMPARE(s.status(), QStringLiteral("Disconnected - Not Listening For Request."));
    }

    void anotherRouterBetween()
    {
        Setup s;
        s.listenAndGrant(1750, "100.64.7.1");
        QCOMPARE(s.box()->text(), ForwardingControl::behindAnotherRouterText());
    }

    // A call that came in through the forwarded port keeps it; the friend hanging up removes it.
    void keptForTheCall()
    {
        Setup s;
        s.listenAndGrant(40001);
        QTcpSocket friendSide;
        friendSide.connectToHost(QHostAddress::LocalHost, s.port);
        QTRY_COMPARE(s.status(), ConnectionControl::establishedText());
        QTest::qWait(50);
        QCOMPARE(s.routers.p[1]->unmaps, 0);
        QCOMPARE(s.box()->text(), QStringLiteral("203.0.113.7 port 40001"));
        friendSide.disconnectFromHost();
        QTRY_COMPARE(s.status(), ConnectionControl::closedText());
        QTRY_COMPARE(s.routers.p[1]->unmaps, 1);
        QVERIFY(s.box()->text().isEmpty());
    }

    // An outgoing call asks no router; Exit while listening removes the forwarding.
    void outgoingCallAndExit()
    {
        Setup s;
        s.listenAndGrant(40001);
        s.click("cmdDisconnect");
        QTRY_COMPARE(s.routers.p[1]->unmaps, 1);
        QTcpServer friendSide;
        QVERIFY(friendSide.listen(QHostAddress::LocalHost, 0));
        s.window.find<QLineEdit>("txtPort")->setText(QString::number(friendSide.serverPort()));
        s.window.find<QLineEdit>("txtRemoteIP")->setText(QStringLiteral("127.0.0.1"));
        s.click("cmdConnect");
        QTRY_COMPARE(s.status(), ConnectionControl::establishedText());
        QTest::qWait(50);
        QCOMPARE(s.routers.p[0]->asked.size(), 1u);
        QVERIFY(s.box()->text().isEmpty());

        Setup e;
        e.listenAndGrant(40001);
        e.window.window->exit();
        QCOMPARE(e.routers.p[1]->unmaps, 1);
    }

    // A listen that fails asks no router.
    void failedListenAsksNothing()
    {
        Setup s;
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::Any, 0));
        s.window.find<QLineEdit>("txtPort")->setText(QString::number(taken.serverPort()));
        s.click("cmdListen");
        QTest::qWait(50);
        QVERIFY(s.routers.p[0]->asked.empty());
    }

    // The box: read-only, selectable, not a stop of the Tab key, named for screen readers, and
    // placed on the page without covering any control of the form.
    void theBox()
    {
        Setup s;
        s.window.show();
        QLineEdit* box = s.box();
        QVERIFY(box->isReadOnly());
        QCOMPARE(box->accessibleName(), QStringLiteral("Internet address"));
        QCOMPARE(box->focusPolicy(), Qt::ClickFocus);
        QWidget* page = box->parentWidget();
        QWidget* label = s.window.find("lblInternetIP");
        QCOMPARE(label->parentWidget(), page);
        // Read with the page, the address or why there is none.
        QCOMPARE(label->accessibleName(), QStringLiteral("Internet address: none, nothing is forwarded"));
        box->setText(QStringLiteral("203.0.113.7 port 1750"));
        QCOMPARE(label->accessibleName(), QStringLiteral("Internet address: 203.0.113.7 port 1750"));
        TestWindow withoutForwarding;
        QCOMPARE(withoutForwarding.find("lblInternetIP")->accessibleName(),
                 QStringLiteral("Internet address: none, port forwarding is off"));
        for (QWidget* ours : {static_cast<QWidget*>(box), label}) {
            QVERIFY(page->rect().contains(ours->geometry()));
            for (QObject* child : page->children()) {
                auto* other = qobject_cast<QWidget*>(child);
                if (!other || other == box || other == label || other->objectName().isEmpty())
                    continue;
                QVERIFY2(!ours->geometry().intersects(other->geometry()),
                         qPrintable(ours->objectName() + QStringLiteral(" covers ") + other->objectName()));
            }
        }
    }
};

QTEST_MAIN(TestForwarding)
#include "tst_forwarding.moc"
