#include "Calling.h"
#include "Desktop.h"
#include "FreePort.h"
#include "NotificationServer.h"
#include "RunningProgram.h"
#include "SessionBus.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using L = QLatin1StringView;

namespace {

const QString appId = QStringLiteral(YAMMERLY_APP_ID);
constexpr int notifyTimeoutMs = 10000;

enum class Service { Plain, Markup, None, NoBus };

QStringList capabilitiesOf(Service service)
{
    if (service == Service::Markup)
        return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

// Watches the root window for the messages a program sends the window manager. There is no window
// manager here, so asking for attention shows only as such a message (_NET_WM_STATE, of which
// demanding attention is one state).
class WindowManagerMessages {
public:
    explicit WindowManagerMessages(const Desktop& desktop)
        : m_desktop(desktop)
    {
    }
    ~WindowManagerMessages()
    {
        m_xev.kill();
        m_xev.waitForFinished(5000);
    }

    // Starts xev and waits until it sees a property change this makes itself.
    bool start()
    {
        m_xev.setProcessEnvironment(m_desktop.environment());
        Desktop::bindToParent(m_xev);
        m_xev.start(QStringLiteral("xev"),
                    {QStringLiteral("-root"), QStringLiteral("-event"), QStringLiteral("structure"),
                     QStringLiteral("-event"), QStringLiteral("property")});
        if (!m_xev.waitForStarted(10000))
            return false;
        return QTest::qWaitFor(
            [&] {
                m_desktop.run(QStringLiteral("xprop"),
                              {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_YAMMERLY_TEST"),
                               QStringLiteral("8s"), QStringLiteral("-set"), QStringLiteral("_YAMMERLY_TEST"),
                               QStringLiteral("ready")});
                return read().contains("_YAMMERLY_TEST");
            },
            10000);
    }

    // How many window state requests came for the window with this (decimal) id.
    int stateRequestsFor(const QString& windowId)
    {
        const QString hex = QStringLiteral("window 0x") + QString::number(windowId.toULongLong(), 16) + L(",");
        const QStringList events = QString::fromLatin1(read()).split(QStringLiteral("\n\n"));
        int count = 0;
        for (const QString& event : events) {
            if (event.contains(L("ClientMessage event")) && event.contains(hex) && event.contains(L("(_NET_WM_STATE)")))
                ++count;
        }
        return count;
    }

private:
    QByteArray read()
    {
        m_log += m_xev.readAll();
        return m_log;
    }

    const Desktop& m_desktop;
    QProcess m_xev;
    QByteArray m_log;
};

} // namespace

// The program, listening, with a peer about to call it, on a desktop with a private session bus
// and (unless told otherwise) the test's own notification service on it.
struct Chat {
    bool start(Service service = Service::Plain)
    {
        if (!desktop.start(Desktop::Display))
            return fail(desktop.failure());
        if (service != Service::NoBus && bus.address().isEmpty() && !bus.start())
            return fail(bus.failure());
        if (service == Service::Plain || service == Service::Markup) {
            server = std::make_unique<NotificationServer>(capabilitiesOf(service));
            QString why;
            if (!server->serve(bus.address(), &why))
                return fail(why);
        }
        const QString address = service == Service::NoBus
                                    ? QStringLiteral("unix:path=") + desktop.path(QStringLiteral("run/no-bus-here"))
                                    : bus.address();
        QProcessEnvironment busAddress;
        busAddress.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        program.addEnvironment(busAddress);
        port = freePort();
        program.setArguments({QStringLiteral("--port"), QString::number(port), QStringLiteral("--listen")});
        if (!workingDirectory.isValid() || !program.start(workingDirectory.path()))
            return fail(program.failure());
        return true;
    }

    // Started, the focus elsewhere, then called by the peer; the call's notification has shown.
    bool calledWhileElsewhere(Service service = Service::Plain)
    {
        if (!start(service) || !focusElsewhere())
            return false;
        if (!Calling::call(peer, port))
            return fail(Calling::callState(peer, port));
        if (!QTest::qWaitFor([&] { return notifications() == 1; }, notifyTimeoutMs))
            return fail(QStringLiteral("no notification of the call: ") + QString::fromLocal8Bit(program.output()));
        return true;
    }

    bool fail(const QString& why)
    {
        failure = why;
        return false;
    }

    // Keyboard focus to the root window, as when another program has it, or back to the program.
    bool focusElsewhere() { return focus(rootWindow()); }
    bool focusProgram() { return focus(program.windowId()); }

    bool focus(const QString& window)
    {
        if (!desktop.run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), window}))
            return fail(desktop.failure());
        return QTest::qWaitFor([&] { return focusedWindow() == window.toULongLong(nullptr, 0); }, 5000) ||
               fail(QStringLiteral("the focus did not move to %1").arg(window));
    }

    qulonglong focusedWindow() const
    {
        QByteArray out;
        desktop.run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}, &out);
        return out.trimmed().toULongLong();
    }

    QString rootWindow() const
    {
        QByteArray out;
        desktop.run(QStringLiteral("xwininfo"), {QStringLiteral("-root")}, &out);
        const QRegularExpressionMatch id =
            QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(QString::fromLatin1(out));
        return id.captured(1);
    }

    void send(const QByteArray& bytes)
    {
        peer.write(bytes);
        peer.flush();
        peer.waitForBytesWritten(5000);
    }

    int notifications() const { return server ? int(server->calls.size()) : 0; }
    QString lastNotification() const
    {
        if (!notifications())
            return QString();
        const NotificationServer::Call& call = server->calls.last();
        return call.summary + L(": ") + call.body;
    }

    Desktop desktop;
    SessionBus bus;
    std::unique_ptr<NotificationServer> server;
    RunningProgram program{desktop};
    QTemporaryDir workingDirectory;
    QTcpSocket peer;
    quint16 port = 0;
    QString failure;
};

// What the peer does while the person is in another program reaches the desktop's notification
// service, titled with the peer's address, each notification in the place of the one before.
class NotificationsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachEventWhileElsewhereIsNotified()
    {
        Chat chat;
        QVERIFY2(chat.start(), qPrintable(chat.failure));
        QVERIFY2(chat.focusElsewhere(), qPrintable(chat.failure));
        WindowManagerMessages messages(chat.desktop);
        QVERIFY(messages.start());

        QVERIFY2(Calling::call(chat.peer, chat.port), qPrintable(Calling::callState(chat.peer, chat.port)));
        QTRY_COMPARE_WITH_TIMEOUT(chat.lastNotification(),
                                  QStringLiteral("Call from 127.0.0.1: Connection Has Been Established!"),
                                  notifyTimeoutMs);
        // The task bar entry asks for attention once, until the window is looked at.
        QTRY_COMPARE_WITH_TIMEOUT(messages.stateRequestsFor(chat.program.windowId()), 1, 5000);

        const QList<std::pair<QByteArray, QString>> events{
            {"see you at 8", QStringLiteral("Message from 127.0.0.1: see you at 8")},
            {"&", QStringLiteral("Sound from 127.0.0.1: Doorbell")},
            {"`https://yammerly.example/menu", QStringLiteral("Link from 127.0.0.1: https://yammerly.example/menu")},
        };
        for (const auto& [wire, shown] : events) {
            chat.send(wire);
            QTRY_COMPARE_WITH_TIMEOUT(chat.lastNotification(), shown, notifyTimeoutMs);
        }
        chat.peer.disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(chat.lastNotification(),
                                  QStringLiteral("127.0.0.1 hung up: Connection Has Been Closed."), notifyTimeoutMs);

        const QList<NotificationServer::Call>& calls = chat.server->calls;
        QCOMPARE(calls.size(), 5);
        for (qsizetype i = 0; i < calls.size(); ++i) {
            const NotificationServer::Call& call = calls[i];
            QCOMPARE(call.replacesId, i == 0 ? 0u : calls[i - 1].id);
            QCOMPARE(call.appName, QStringLiteral("Yammerly"));
            QCOMPARE(call.appIcon, appId);
            QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(), appId);
            QCOMPARE(call.hints.value(QStringLiteral("category")).toString(), QStringLiteral("im.received"));
            QVERIFY(call.actions.size() == 2 && call.actions.first() == L("default"));
        }
        QCOMPARE(messages.stateRequestsFor(chat.program.windowId()), 1);
    }

    void peerTextNeverBecomesMarkup_data()
    {
        QTest::addColumn<Service>("service");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("note");
        QTest::newRow("service reads markup")
            << Service::Markup
            << QStringLiteral("&lt;b&gt;hi&lt;/b&gt; &amp; &lt;a href=&quot;http://x.example/&quot;&gt;go&lt;/a&gt;")
            << QStringLiteral("&lt;img src=&quot;file:///etc/passwd&quot;/&gt;");
        QTest::newRow("service shows text")
            << Service::Plain << QStringLiteral("<b>hi</b> & <a href=\"http://x.example/\">go</a>")
            << QStringLiteral("<img src=\"file:///etc/passwd\"/>");
    }

    void peerTextNeverBecomesMarkup()
    {
        QFETCH(Service, service);
        QFETCH(QString, line);
        QFETCH(QString, note);

        Chat chat;
        QVERIFY2(chat.calledWhileElsewhere(service), qPrintable(chat.failure));
        chat.send("<b>hi</b> & <a href=\"http://x.example/\">go</a>");
        QTRY_COMPARE_WITH_TIMEOUT(chat.lastNotification(), QStringLiteral("Message from 127.0.0.1: ") + line,
                                  notifyTimeoutMs);
        // Last: the note's box holds whatever the peer sends after it.
        chat.send("|<img src=\"file:///etc/passwd\"/>");
        QTRY_COMPARE_WITH_TIMEOUT(chat.lastNotification(), QStringLiteral("Note from 127.0.0.1: ") + note,
                                  notifyTimeoutMs);
    }

    void aFloodShowsAFewEachReplacingTheLast()
    {
        Chat chat;
        QVERIFY2(chat.calledWhileElsewhere(), qPrintable(chat.failure));
        chat.peer.setSocketOption(QAbstractSocket::LowDelayOption, 1);

        QElapsedTimer flood;
        flood.start();
        // Paced a little, so that most lines arrive as messages of their own rather than one read.
        for (int i = 0; i < 1000; ++i) {
            chat.send(QStringLiteral("flood %1").arg(i, 4, 10, QLatin1Char('0')).toLatin1());
            QTest::qWait(1);
        }
        // The newest line is shown in the end: alone, or at the end of the read that brought it
        // (cut with an ellipsis when that read was long).
        QTRY_VERIFY_WITH_TIMEOUT(chat.lastNotification().endsWith(L("flood 0999")) ||
                                     (chat.server->calls.size() > 2 && chat.lastNotification().endsWith(QChar(0x2026))),
                                 notifyTimeoutMs);
        const qint64 elapsedMs = flood.elapsed();

        const QList<NotificationServer::Call>& calls = chat.server->calls;
        const qsizetype shown = calls.size() - 1;
        qInfo("%lld notifications for 1000 lines sent in %lld ms", qlonglong(shown), elapsedMs);
        QVERIFY2(shown >= 1 && shown <= 1 + elapsedMs / 1000 + 1,
                 qPrintable(QStringLiteral("%1 notifications in %2 ms").arg(shown).arg(elapsedMs)));
        for (qsizetype i = 1; i < calls.size(); ++i) {
            QCOMPARE(calls[i].replacesId, calls[i - 1].id);
            QCOMPARE(calls[i].id, calls.first().id);
        }
    }

    void noneWhileTheWindowIsActive()
    {
        Chat chat;
        QVERIFY2(chat.start(), qPrintable(chat.failure));
        QVERIFY2(chat.focusProgram(), qPrintable(chat.failure));
        QVERIFY2(Calling::call(chat.peer, chat.port), qPrintable(Calling::callState(chat.peer, chat.port)));
        // A link is what shows outside once handled; by then the call before it was handled too.
        chat.send("`https://seen.example/");
        QTRY_COMPARE_WITH_TIMEOUT(chat.desktop.browserRequests(), QStringList{QStringLiteral("https://seen.example/")},
                                  15000);

        // Qt takes the window for inactive a moment after the focus has gone (in case it comes
        // straight back), so the peer goes on talking until a notification shows.
        QVERIFY2(chat.focusElsewhere(), qPrintable(chat.failure));
        const auto talk = [&] {
            chat.send("unseen");
            return chat.notifications() > 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(talk(), notifyTimeoutMs);
        const NotificationServer::Call first = chat.server->calls.first();
        QCOMPARE(first.summary, QStringLiteral("Message from 127.0.0.1"));
        QVERIFY2(first.body.startsWith(L("unseen")), qPrintable(first.body));
    }

    void clickingTheNotificationBringsTheWindowBack()
    {
        Chat chat;
        QVERIFY2(chat.calledWhileElsewhere(), qPrintable(chat.failure));
        const qulonglong elsewhere = chat.focusedWindow();
        // The X server grants a focus request only if it is newer than the last focus change, and
        // a program's notion of the time comes from the events it receives. On a desktop something
        // has happened since (the notification drew, the pointer moved); here a property change on
        // the window stands in for it.
        QVERIFY2(chat.desktop.run(QStringLiteral("xprop"),
                                  {QStringLiteral("-id"), chat.program.windowId(), QStringLiteral("-f"),
                                   QStringLiteral("_YAMMERLY_TEST"), QStringLiteral("8s"), QStringLiteral("-set"),
                                   QStringLiteral("_YAMMERLY_TEST"), QStringLiteral("later")}),
                 qPrintable(chat.desktop.failure()));

        // Clicks on some other program's notification change nothing.
        chat.server->invokeAction(chat.server->calls.last().id + 100, QStringLiteral("default"));
        chat.server->invokeAction(chat.server->calls.last().id, QStringLiteral("default"));
        QTRY_COMPARE_WITH_TIMEOUT(chat.focusedWindow(), chat.program.windowId().toULongLong(), 5000);
        QVERIFY(elsewhere != chat.program.windowId().toULongLong());
    }

    // Without a notification service, or without a bus at the address given, the chat goes on as
    // before; and the program asks for the service only once it has something to tell.
    void withoutAServiceTheChatGoesOn_data()
    {
        QTest::addColumn<Service>("service");
        QTest::newRow("bus without a notification service") << Service::None;
        QTest::newRow("no bus at the address") << Service::NoBus;
    }

    void withoutAServiceTheChatGoesOn()
    {
        QFETCH(Service, service);

        Chat chat;
        QProcess monitor;
        QByteArray seen;
        if (service == Service::None) {
            QVERIFY2(chat.bus.start(), qPrintable(chat.bus.failure()));
            Desktop::bindToParent(monitor);
            monitor.start(QStringLiteral("dbus-monitor"),
                          {QStringLiteral("--address"), chat.bus.address(),
                           QStringLiteral("interface='org.freedesktop.Notifications'")});
            QVERIFY2(monitor.waitForStarted(10000), "dbus-monitor is not installed (Debian package dbus-bin)");
            // It says so when it has become a monitor.
            QTRY_VERIFY_WITH_TIMEOUT((seen += monitor.readAllStandardOutput()).contains("NameLost"), 10000);
        }
        QVERIFY2(chat.start(service), qPrintable(chat.failure));
        QVERIFY2(chat.focusElsewhere(), qPrintable(chat.failure));
        QVERIFY2(Calling::call(chat.peer, chat.port), qPrintable(Calling::callState(chat.peer, chat.port)));
        chat.send("`https://still.example/");
        QTRY_COMPARE_WITH_TIMEOUT(chat.desktop.browserRequests(), QStringList{QStringLiteral("https://still.example/")},
                                  15000);
        if (service == Service::None) {
            QTRY_VERIFY_WITH_TIMEOUT((seen += monitor.readAllStandardOutput()).contains("member=GetCapabilities"),
                                     10000);
            // Started, called in and a link later: the first word to the service was this question.
            QVERIFY2(!seen.contains("member=Notify"), seen.constData());
        }

        // The person comes back and answers; the peer reads it.
        constexpr int messageCenterTab = 1;
        QVERIFY2(chat.focusProgram(), qPrintable(chat.failure));
        QVERIFY2(chat.program.selectTab(messageCenterTab), qPrintable(chat.program.failure()));
        QVERIFY2(chat.program.clickControl(L("txtMessage")), qPrintable(chat.program.failure()));
        QVERIFY2(chat.program.type(QStringLiteral("still here")), qPrintable(chat.program.failure()));
        QVERIFY2(chat.program.key(QStringLiteral("Return")), qPrintable(chat.program.failure()));
        QByteArray answer;
        QTRY_COMPARE_WITH_TIMEOUT((answer += chat.peer.readAll()), QByteArray("still here"), 10000);
        const QString output = QString::fromLocal8Bit(chat.program.output());
        QVERIFY2(!output.contains(L("dbus"), Qt::CaseInsensitive) && !output.contains(L("Notif")), qPrintable(output));
        monitor.kill();
        monitor.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(NotificationsTest)
#include "tst_notifications.moc"
