#include "Calling.h"
#include "Desktop.h"
#include "FreePort.h"
#include "RunningProgram.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using L = QLatin1StringView;

namespace {

constexpr int messageCenterTab = 1;
constexpr int preferencesTab = 2;

} // namespace

// Links from the peer reach the desktop's browser through xdg-open: a web address exactly once and
// unchanged, anything else never, and nothing at all once "Allow Web!" is unticked.
class LinksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_desktop = std::make_unique<Desktop>();
        m_program = std::make_unique<RunningProgram>(*m_desktop);
        QVERIFY2(m_desktop->start(Desktop::Everything), qPrintable(m_desktop->failure()));
        QVERIFY(m_workingDirectory.isValid());
        QVERIFY2(m_program->start(m_workingDirectory.path()), qPrintable(m_program->failure()));
        const quint16 port = freePort();
        QVERIFY2(m_program->selectTab(preferencesTab), qPrintable(m_program->failure()));
        QVERIFY2(m_program->replaceText(L("txtPort"), QString::number(port)), qPrintable(m_program->failure()));
        QVERIFY2(m_program->clickControl(L("cmdListen")), qPrintable(m_program->failure()));
        QVERIFY2(Calling::call(m_peer, port), qPrintable(Calling::callState(m_peer, port)));
    }

    void cleanup()
    {
        m_peer.abort();
        m_program.reset();
        m_desktop.reset();
    }

    void webLinkReachesTheBrowserOnceAndUnchanged()
    {
        const QByteArray address = "https://yammerly.example/chat?with=friend&x=1#top";
        send("`" + address);
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop->browserRequests(), QStringList{QString::fromLatin1(address)}, 15000);
        // Nothing more comes of it: a later link opens, and the first is still there only once.
        const QString later = QStringLiteral("http://later.example/");
        QVERIFY(sendUntilOpened(later));
        const QStringList requests = m_desktop->browserRequests();
        QCOMPARE(requests.first(), QString::fromLatin1(address));
        QCOMPARE(requests.count(QString::fromLatin1(address)), 1);
    }

    // An address in any script, sent as UTF-8 or as Windows-1252, reaches the browser as the same
    // address (in the encoded form a browser is handed).
    void webLinkInAnyScriptReachesTheBrowserAsTheSameAddress_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("address");
        const QString cyrillic = QStringLiteral(u"https://\u043F\u0440\u0438\u043C\u0435\u0440.example/"
                                                u"\u043F\u0443\u0442\u044C?q=\u65E5\u672C#\U0001F600");
        QTest::newRow("UTF-8") << cyrillic.toUtf8() << cyrillic;
        QTest::newRow("Windows-1252") << QByteArray("https://yammerly.example/caf\xE9")
                                      << QStringLiteral(u"https://yammerly.example/caf\u00E9");
    }

    void webLinkInAnyScriptReachesTheBrowserAsTheSameAddress()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, address);
        send("`" + bytes);
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop->browserRequests().size(), 1, 15000);
        const QUrl opened(m_desktop->browserRequests().constFirst(), QUrl::StrictMode);
        QVERIFY2(opened.isValid(), qPrintable(m_desktop->browserRequests().constFirst()));
        QCOMPARE(opened.toString(), QUrl(address).toString());
    }

    // Each is followed by a web link that does open, so each was read and judged on its own
    // before the next comes; in the end the browser has seen those web links and nothing else.
    void linksThatAreNoWebAddressNeverReachIt()
    {
        QStringList opened;
        int i = 0;
        for (const QByteArray& address : {QByteArray("file:///etc/passwd"), QByteArray("javascript:alert(1)"),
                                          QByteArray("xterm"), QByteArray("  http://leading.example/")}) {
            send("`" + address);
            opened << QStringLiteral("http://after%1.example/").arg(++i);
            QVERIFY2(sendUntilOpened(opened.last()), qPrintable(m_desktop->browserRequests().join(L(", "))));
        }
        for (const QString& request : m_desktop->browserRequests())
            QVERIFY2(opened.contains(request), qPrintable(request));
    }

    void nothingOpensWhenLinksAreNotAllowed()
    {
        QVERIFY2(m_program->clickControl(L("Check1")), qPrintable(m_program->failure()));
        QVERIFY(clickACueAndHearIt());
        send("`http://not.allowed.example/");
        // Allowed again, a link opens; the one before it, read first, never did.
        QVERIFY2(m_program->selectTab(preferencesTab), qPrintable(m_program->failure()));
        QVERIFY2(m_program->clickControl(L("Check1")), qPrintable(m_program->failure()));
        QVERIFY(clickACueAndHearIt());
        const QString allowed = QStringLiteral("http://allowed.example/");
        QVERIFY(sendUntilOpened(allowed));
        QCOMPARE(m_desktop->browserRequests().first(), allowed);
        QVERIFY(!m_desktop->browserRequests().contains(QStringLiteral("http://not.allowed.example/")));
    }

private:
    void send(const QByteArray& bytes)
    {
        m_peer.write(bytes);
        m_peer.flush();
    }

    // Sends a web link, again a little over a second later while it has not opened (the program
    // opens at most one a second), until the browser has been asked to open it.
    bool sendUntilOpened(const QString& link)
    {
        QElapsedTimer sinceSent;
        const QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            if (m_desktop->browserRequests().contains(link))
                return true;
            if (!sinceSent.isValid() || sinceSent.elapsed() > 1100) {
                send("`" + link.toLatin1());
                sinceSent.start();
            }
            QTest::qWait(20);
        }
        return false;
    }

    // Clicks a cue button and waits for its marker at the peer: the program has then taken every
    // click before it (its input comes in order), so a check box clicked before is set.
    bool clickACueAndHearIt()
    {
        // A busy program can take the click on the button before the page it belongs to is
        // shown: a cue that does not come is clicked again (a second cue does no harm here).
        QByteArray heard;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!m_program->selectTab(messageCenterTab) || !m_program->clickControl(L("cmdLaugh")))
                return false;
            if (QTest::qWaitFor(
                    [&] {
                        heard += m_peer.readAll();
                        return heard.contains('~');
                    },
                    5000))
                return true;
        }
        return false;
    }

    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<RunningProgram> m_program;
    QTemporaryDir m_workingDirectory;
    QTcpSocket m_peer;
};

QTEST_GUILESS_MAIN(LinksTest)
#include "tst_links.moc"
