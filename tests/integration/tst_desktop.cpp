#include "Desktop.h"

#include <QTest>

// The private desktop the other integration tests stand on.
class DesktopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Programs that open a web address go through xdg-open; on this desktop it must reach the
    // browser stand-in, whatever handlers the machine itself has registered.
    void webAddressReachesTheBrowserRecorder()
    {
        Desktop desktop;
        QVERIFY2(desktop.start(Desktop::Display), qPrintable(desktop.failure()));
        const QString address = QStringLiteral("https://example.invalid/page?a=1&b=two words");
        QVERIFY2(desktop.run(QStringLiteral("xdg-open"), {address}), qPrintable(desktop.failure()));
        QTRY_COMPARE(desktop.browserRequests(), QStringList{address});
    }
};

QTEST_GUILESS_MAIN(DesktopTest)
#include "tst_desktop.moc"
