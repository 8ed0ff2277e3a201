/*
 * Drives a window over a fake socket and a fake discovery in place of the network. A test sets
 * what a fake holds, lets it tell the window and reads the widgets; in the other direction it
 * clicks and looks at the calls the fakes wrote down. The tests that need a window each build
 * their own, so no state passes between them. Two others check plain functions: cleaning a text
 * from the network and building the record that is announced.
 */
#include "AvahiDiscovery.h"
#include "CallLinkControl.h"
#include "DiscoveryControl.h"
#include "FakeDiscovery.h"
#include "FakeSocket.h"
#include "StatusLine.h"
#include "TestWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

FoundListener listener(const QString& name, const QString& address, quint16 port, bool privateCalls = true)
{
    return FoundListener{name, QStringLiteral("laptop"), address, port, privateCalls};
}

} // namespace

// Finding a friend in the window: the list of listeners, the announcement following the socket,
// the call link shown and opened; and what the network's texts may look like when shown.
class TestFinding : public QObject {
    Q_OBJECT

    struct Window {
        // The raw pointers are taken before the moves, since get() on a moved-from unique_ptr
        // gives null. Ownership goes with the moves; the pointers just let a test look in.
        Window()
        {
            auto fakeSocket = std::make_unique<FakeSocket>();
            auto fakeDiscovery = std::make_unique<FakeDiscovery>();
            socket = fakeSocket.get();
            discovery = fakeDiscovery.get();
            socket->localIP = QStringLiteral("192.168.1.20");
            test = std::make_unique<TestWindow>(std::move(fakeSocket), nullptr, std::move(fakeDiscovery));
            list = test->find<QComboBox>("cboListeners");
        }
        // The headline is included at index 0, so listeners begin at index 1.
        QStringList entries() const
        {
            QStringList texts;
            for (int i = 0; i < list->count(); ++i)
                texts << list->itemText(i);
            return texts;
        }
        std::unique_ptr<TestWindow> test;
        FakeSocket* socket = nullptr;
        FakeDiscovery* discovery = nullptr;
        QComboBox* list = nullptr;
    };

private Q_SLOTS:
    void plainText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ordinary") << QStringLiteral(u"Anna \u00D6berg") << QStringLiteral(u"Anna \u00D6berg");
        // CR and LF together become one space, not two, and the name stays on one line of the
        // list.
        QTest::newRow("line breaks and tabs") << QStringLiteral("Anna\r\nEvil\tline") << QStringLiteral("Anna Evil line");
        QTest::newRow("escape sequence") << QStringLiteral("\x1b[31mred") << QStringLiteral("[31mred");
        QTest::newRow("direction override") << QStringLiteral(u"Anna\u202Egnp.exe") << QStringLiteral("Anna gnp.exe");
        QTest::newRow("zero-width joiner between words") << QStringLiteral(u"a\u200Db") << QStringLiteral("a b");
        QTest::newRow("emoji kept whole") << QStringLiteral(u"Anna \U0001F600") << QStringLiteral(u"Anna \U0001F600");
        QTest::newRow("nothing visible") << QStringLiteral("\x01\x02 \u200B") << QStringLiteral("?");
        // 39 characters and the ellipsis make 40, the longest text shown.
        QTest::newRow("long") << QString(500, u'x') << QString(39, u'x') + QChar(0x2026);
        // Each emoji is two UTF-16 units, so keeping 39 units would end halfway through the first
        // one; the cut steps back to 38.
        QTest::newRow("cut before an emoji's second half")
            << QString(38, u'x') + QStringLiteral(u"\U0001F600\U0001F600") << QString(38, u'x') + QChar(0x2026);
    }
    void plainText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(Discovery::plainText(text), shown);
    }

    void announcementSaysItTakesPrivateCallsAndTheName()
    {
        // The name goes out as UTF-8, where Ö takes two bytes. The 300 letters below are therefore
        // 600 bytes and have to be cut to fit.
        const QList<QByteArray> record = AvahiDiscovery::txtRecord(QStringLiteral(u"Anna \u00D6berg"), true);
        QVERIFY(record.contains(QByteArrayLiteral("private=1")));
        QVERIFY(record.contains(QStringLiteral(u"name=Anna \u00D6berg").toUtf8()));
        // However long the name, each string of the record fits its length byte.
        for (const QByteArray& item : AvahiDiscovery::txtRecord(QString(300, QChar(0x00D6)), true))
            QVERIFY(item.size() <= 255);
    }

    void listSaysWhatItHolds()
    {
        Window w;
        QCOMPARE(w.entries(), QStringList{QStringLiteral("No listeners found")});
        // announce() tells the window that found has changed, so it comes after the assignment.
        // The list keeps the order given here and does not sort by name.
        w.discovery->found = {listener(QStringLiteral("Bo"), QStringLiteral("192.168.1.31"), 1750),
                              listener(QStringLiteral("Anna"), QStringLiteral("192.168.1.30"), 2000)};
        w.discovery->announce();
        QCOMPARE(w.entries(), (QStringList{QStringLiteral("2 listeners found:"),
                                           QStringLiteral("Bo on laptop, 192.168.1.31 port 1750"),
                                           QStringLiteral("Anna on laptop, 192.168.1.30 port 2000")}));
        // found still holds two listeners, so this shows that the state wins over them: the reason
        // replaces the entries.
        w.discovery->currentState = Discovery::State::Unavailable;
        w.discovery->announce();
        QCOMPARE(w.entries(), QStringList{QStringLiteral(
                                  "Finding listeners is not available: the Avahi service is not running")});
        QVERIFY(!w.list->accessibleDescription().isEmpty());
    }

    void pickingFillsAddressPortAndPrivateBox()
    {
        Window w;
        auto* address = w.test->find<QLineEdit>("txtRemoteIP");
        auto* port = w.test->find<QLineEdit>("txtPort");
        auto* privateBox = w.test->find<QCheckBox>("chkPrivate");
        w.discovery->found = {listener(QStringLiteral("Anna"), QStringLiteral("192.168.1.30"), 2000),
                              listener(QStringLiteral("Classic"), QStringLiteral("192.168.1.40"), 1818, false)};
        w.discovery->announce();
        // Qt sends activated when a user picks an entry, not when code sets the index, so the test
        // emits it itself. Index 2 is the second listener, as the headline has 0.
        Q_EMIT w.list->activated(2);
        QCOMPARE(address->text(), QStringLiteral("192.168.1.40"));
        QCOMPARE(port->text(), QStringLiteral("1818"));
        QVERIFY(!privateBox->isChecked());
        Q_EMIT w.list->activated(1);
        QCOMPARE(address->text(), QStringLiteral("192.168.1.30"));
        QCOMPARE(port->text(), QStringLiteral("2000"));
        QVERIFY(privateBox->isChecked());
        // The headline fills nothing, and picking calls nobody: Connect does.
        address->setText(QStringLiteral("typed"));
        Q_EMIT w.list->activated(0);
        QCOMPARE(address->text(), QStringLiteral("typed"));
        // The recorded calls carry their arguments, so they are joined and searched for the word;
        // looking up Connect in the list would need a whole entry to match.
        QVERIFY(!w.socket->calls.join(u' ').contains(QStringLiteral("Connect")));
    }

    void chosenEntryStaysChosenWhileOthersComeAndGo()
    {
        Window w;
        const FoundListener anna = listener(QStringLiteral("Anna"), QStringLiteral("192.168.1.30"), 2000);
        const FoundListener bo = listener(QStringLiteral("Bo"), QStringLiteral("192.168.1.31"), 1750);
        w.discovery->found = {anna, bo};
        w.discovery->announce();
        w.list->setCurrentIndex(2);
        // The new first entry moves the chosen one from index 2 to 3. Keeping the index would
        // choose another listener, so the choice has to follow the entry.
        w.discovery->found = {listener(QStringLiteral("Ann"), QStringLiteral("192.168.1.29"), 1), anna, bo};
        w.discovery->announce();
        QCOMPARE(w.list->currentText(), bo.text());
        // With the chosen listener gone, the choice falls back to the headline and not to a
        // listener nobody picked.
        w.discovery->found = {anna};
        w.discovery->announce();
        QCOMPARE(w.list->currentIndex(), 0);
    }

    void announcedOnlyWhileListening()
    {
        Window w;
        w.socket->localPort = 1750;
        w.test->find<QPushButton>("cmdListen")->click();
        // Runs the event loop while it waits, so the announcement need not come within the click.
        QTRY_VERIFY(w.discovery->calls.contains(QStringLiteral("publish 1750")));
        // Cleared so that an earlier withdraw cannot satisfy the next check.
        w.discovery->calls.clear();
        w.socket->callIn(7);
        QTRY_VERIFY(w.discovery->calls.contains(QStringLiteral("withdraw")));
        w.discovery->calls.clear();
        // There is no waiting here: the withdrawal must have been asked for by the time exit()
        // returns.
        w.test->window->exit();
        QVERIFY(w.discovery->calls.contains(QStringLiteral("withdraw")));
    }

    void callLinkShownWhileListening()
    {
        Window w;
        auto* box = w.test->find<QLineEdit>("txtCallLink");
        auto* copy = w.test->find<QPushButton>("cmdCopyLink");
        QCOMPARE(box->text(), QString());
        QVERIFY(!copy->isEnabled());
        // The link joins the localIP set in Window's constructor with this port, so the port is
        // set before the click.
        w.socket->localPort = 1750;
        w.test->find<QPushButton>("cmdListen")->click();
        QTRY_COMPARE(box->text(), QStringLiteral("yammerly://192.168.1.20:1750?private"));
        QVERIFY(copy->isEnabled());
        w.test->find<QPushButton>("cmdDisconnect")->click();
        QTRY_COMPARE(box->text(), QString());
        QVERIFY(!copy->isEnabled());
    }

    void openedLinkFillsAndCallsOrIsRefused_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("connected"); // a call is going on when it comes
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("call"); // what the socket is asked
        QTest::newRow("private") << QStringLiteral("yammerly://203.0.113.7:4000?private") << false << QString()
                                 << QStringLiteral("Connect 203.0.113.7 4000");
        QTest::newRow("malformed") << QStringLiteral("yammerly://203.0.113.7") << false
                                   << CallLinkControl::refusedText(QStringLiteral(
                                          "This call link has no port: it ends in a colon and a number."))
                                   << QString();
        // The link itself is well formed, so it is the call in progress that gets it refused.
        QTest::newRow("during a call") << QStringLiteral("yammerly://203.0.113.7:4000") << true
                                       << CallLinkControl::busyText() << QString();
    }
    void openedLinkFillsAndCallsOrIsRefused()
    {
        QFETCH(QString, link);
        QFETCH(bool, connected);
        QFETCH(QString, status);
        QFETCH(QString, call);
        Window w;
        auto* address = w.test->find<QLineEdit>("txtRemoteIP");
        auto* privateBox = w.test->find<QCheckBox>("chkPrivate");
        if (connected)
            w.socket->establish();
        // Drops what the window's start and establish() may have recorded, so that a Connect found
        // later comes from the link.
        w.socket->calls.clear();
        const QString before = address->text();
        w.test->window->openCallLink(link);
        // An empty call column marks a refusal: the status says why, and the address field and the
        // socket are left alone.
        if (call.isEmpty()) {
            QCOMPARE(w.test->find<StatusLine>("lblStatus")->text(), status);
            QCOMPARE(address->text(), before);
            QVERIFY(!w.socket->calls.join(u' ').contains(QStringLiteral("Connect")));
        } else {
            QVERIFY2(w.socket->calls.contains(call), qPrintable(w.socket->calls.join(u'|')));
            QCOMPARE(address->text(), QStringLiteral("203.0.113.7"));
            QCOMPARE(w.test->find<QLineEdit>("txtPort")->text(), QStringLiteral("4000"));
            QVERIFY(privateBox->isChecked());
        }
    }
};

QTEST_MAIN(TestFinding)
#include "tst_finding.moc"
