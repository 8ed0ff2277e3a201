/*
 * Drives a real window over a fake socket and checks private calls in both directions: the
 * checkbox or the command line sets a flag on the socket, and a signal from the socket puts the
 * code on screen. The label exists just while there is a code to show, so its presence or absence
 * is itself what the tests look at. Every test builds its own windows, so no call state carries
 * over.
 */
#include "AccessibilityRecorder.h"
#include "CommandLine.h"
#include "FakeSocket.h"
#include "PrivateCallCode.h"
#include "TabControl.h"
#include "TestWindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

const QString code = QStringLiteral("salad earth school wheat");

// Members are built in declaration order, so `socket` must stay above `w`: the raw pointer is set
// first, then handed to the window through the unique_ptr, which leaves this copy for looking, not
// deleting.
struct Window {
    Window()
        : socket(new FakeSocket)
        , w(std::unique_ptr<SocketControl>(socket))
    {
        w.show();
    }
    QLabel* codeLabel() const { return w.window->findChild<QLabel*>(QStringLiteral("lblPrivateCode")); }

    FakeSocket* socket;
    TestWindow w;
};

} // namespace

// The window's side of private calls: the box that asks for one, and the code while it lasts.
class TestPrivateCallView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theBoxDecidesWhatConnectPlaces()
    {
        Window e;
        auto* box = e.w.find<QCheckBox>("chkPrivate");
        QVERIFY(!box->isChecked());
        QVERIFY(!e.socket->placePrivateCalls);
        QCOMPARE(box->accessibleName(), QStringLiteral("Private call"));
        QVERIFY(!box->accessibleDescription().isEmpty());
        box->click();
        QVERIFY(e.socket->placePrivateCalls);
        box->click();
        QVERIFY(!e.socket->placePrivateCalls);

        Window fromLine;
        // The first entry stands where the program name goes. The address has no port, so the 1750
        // expected below has to be filled in.
        CommandLine::parse({QStringLiteral("yammerly"), QStringLiteral("--private"), QStringLiteral("192.0.2.7")})
            .apply(*fromLine.w.window);
        QVERIFY(fromLine.w.find<QCheckBox>("chkPrivate")->isChecked());
        QVERIFY(fromLine.socket->placePrivateCalls);
        QVERIFY(fromLine.socket->calls.contains(QStringLiteral("Connect 192.0.2.7 1750")));
    }

    // Shown above the tabs, clear of every control, told to screen readers as it comes.
    void theCodeShowsAndIsAnnounced()
    {
        Window e;
        AccessibilityRecorder recorder;
        QVERIFY(!e.codeLabel());
        Q_EMIT e.socket->privateCallCode(code);
        QLabel* label = e.codeLabel();
        QVERIFY(label);
        QCOMPARE(label->text(), PrivateCallCode::shownText(code));
        QVERIFY(label->isVisible());
        QVERIFY(label->text().endsWith(code));
        QCOMPARE(label->parentWidget(), e.w.window.get());
        QVERIFY(label->sizeHint().width() <= label->width());
        // Direct children share the label's parent and so its coordinates; the geometry of deeper
        // widgets could not be compared with it.
        for (QWidget* other : e.w.window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other != label && other->isVisible())
                QVERIFY2(!other->geometry().intersects(label->geometry()), qPrintable(other->objectName()));
        }
        QCOMPARE(recorder.eventsOf(label, QAccessible::TextUpdated).size(), size_t(1));
        // Plain text, not a second status bar, though the label was made as a status line.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
        QCOMPARE(iface->role(), QAccessible::StaticText);
        QCOMPARE(iface->text(QAccessible::Name), PrivateCallCode::shownText(code));
    }

    void theCodeGoesWithItsCall_data()
    {
        QTest::addColumn<int>("ending");
        QTest::newRow("peer hangs up") << 0;
        QTest::newRow("error") << 1;
        QTest::newRow("Disconnect") << 2;
        QTest::newRow("another call") << 3;
    }

    void theCodeGoesWithItsCall()
    {
        QFETCH(int, ending);
        Window e;
        e.socket->establish();
        Q_EMIT e.socket->privateCallCode(code);
        // Without this the last check would also pass for a label that never came.
        QVERIFY(e.codeLabel());
        switch (ending) {
        case 0: e.socket->peerClose(); break;
        case 1: e.socket->raiseError(10054, QStringLiteral("Connection reset by peer")); break;
        case 2: e.w.find<QPushButton>("cmdDisconnect")->click(); break;
        case 3:
            e.socket->Close();
            e.socket->Listen();
            e.socket->callIn(3);
            break;
        }
        // Retries while events run, so a label removed a little later still counts.
        QTRY_VERIFY(!e.codeLabel());
    }
};

QTEST_MAIN(TestPrivateCallView)
#include "tst_privatecallview.moc"
