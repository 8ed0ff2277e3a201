// One end of a conversation, run by a test or a benchmark inside a network namespace of its
// NetworkRig (a process cannot move its threads into another namespace, so the end runs here),
// commanded by lines on its standard input and reporting on its standard output. The clock of
// every report is the monotonic one, which all namespaces of the machine share.
//
//   netpeer window       the program's own window with the desktop's real services
//       listen PORT | call HOST PORT | click NAME | send GAP_MS ITEM...   (an item is a chat line, or a
//       control's name after "=" to click it, such as =cmdLaugh; items are percent-encoded)
//       reports: status TEXT | line NS TEXT (each line the transcript gains) | sent NS INDEX
//   netpeer raw PORT [ADDRESS]   a bare QTcpServer, on IPv4 and IPv6 unless given an address:
//       reports "listening PORT", then "accepted ADDRESS" per call and "read NS BYTES" per read;
//       send ITEM writes the (percent-encoded) item to every call connected
//   netpeer bare HOST PORT [nagle]   a bare QTcpSocket that calls: "connected", then
//       send GAP_MS ITEM... writes each item on its own (with Nagle's algorithm only if asked);
//       reports "read NS BYTES" per read, as raw does
//   netpeer winsock      the socket component alone, its handlers as the window's
//       listen PORT | connect HOST PORT | send TEXT | sendevery MS TEXT | close
//       reports: listening PORT | connected | data BYTES | closed | error NUMBER TEXT | failed TEXT

#include "MainWindow.h"
#include "TranscriptView.h"
#include "Winsock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

using Command = std::function<void(const QStringList&)>;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void report(const QString& line)
{
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

// "read NS BYTES": what arrived, percent-encoded, and when.
void reportRead(QIODevice& device)
{
    const qint64 at = nowNs();
    report(QStringLiteral("read %1 %2").arg(at).arg(QString::fromLatin1(device.readAll().toPercentEncoding())));
}

QString encoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString decoded(const QString& text)
{
    return QUrl::fromPercentEncoding(text.toLatin1());
}

// Runs each line of standard input as a command; the process ends when the input closes.
void readCommands(QObject* context, const Command& run)
{
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, context);
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(notifier, &QSocketNotifier::activated, context, [notifier, pending, run] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            notifier->setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending->append(buffer, got);
        qsizetype end = 0;
        while ((end = pending->indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending->left(end));
            pending->remove(0, end + 1);
            run(line.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        }
    });
}

// Sends the items one after another, `gapMs` apart on the clock (not after each other's end).
void sendSpaced(QObject* context, int gapMs, const QStringList& items, const std::function<void(const QString&)>& send)
{
    const qint64 start = nowNs();
    for (int i = 0; i < items.size(); ++i) {
        const qint64 dueNs = start + qint64(i) * gapMs * 1000000;
        const auto fire = [=] {
            const qint64 at = nowNs();
            send(decoded(items[i]));
            report(QStringLiteral("sent %1 %2").arg(at).arg(i));
        };
        if (i == 0)
            fire();
        else
            QTimer::singleShot(std::chrono::milliseconds(qMax<qint64>(0, (dueNs - nowNs()) / 1000000)),
                               Qt::PreciseTimer, context, fire);
    }
}

int runWindow()
{
    const auto owner = std::make_unique<MainWindow>(Platform::real());
    MainWindow* window = owner.get();
    window->show();
    const auto find = [window](const QString& name) { return window->findChild<QWidget*>(name); };
    auto* status = window->findChild<QLabel*>(QStringLiteral("lblStatus"));
    auto lastStatus = std::make_shared<QString>();
    auto* statusWatch = new QTimer(window);
    QObject::connect(statusWatch, &QTimer::timeout, window, [status, lastStatus] {
        if (status->text() != *lastStatus) {
            *lastStatus = status->text();
            report(QStringLiteral("status ") + *lastStatus);
        }
    });
    statusWatch->start(20);

    // Connected after the window's own handler, so the transcript already holds what arrived.
    auto seenLength = std::make_shared<qsizetype>(0);
    QObject::connect(&window->socket(), &SocketControl::dataArrival, window, [window, seenLength] {
        const QString text = window->transcript()->Text();
        const qint64 at = nowNs();
        qsizetype end = 0;
        while ((end = text.indexOf(QStringLiteral("\r\n"), *seenLength)) >= 0) {
            report(QStringLiteral("line %1 %2").arg(at).arg(encoded(text.mid(*seenLength, end - *seenLength))));
            *seenLength = end + 2;
        }
    });
    const auto setText = [find](const char* name, const QString& text) {
        static_cast<QLineEdit*>(find(QString::fromLatin1(name)))->setText(text);
    };
    const auto click = [find](const QString& name) {
        if (auto* button = qobject_cast<QAbstractButton*>(find(name)))
            button->click();
    };
    readCommands(window, [=](const QStringList& words) {
        if (words.value(0) == QLatin1StringView("listen")) {
            setText("txtPort", words.value(1));
            click(QStringLiteral("cmdListen"));
        } else if (words.value(0) == QLatin1StringView("call")) {
            setText("txtRemoteIP", words.value(1));
            setText("txtPort", words.value(2));
            click(QStringLiteral("cmdConnect"));
        } else if (words.value(0) == QLatin1StringView("click")) {
            click(words.value(1));
        } else if (words.value(0) == QLatin1StringView("send")) {
            sendSpaced(window, words.value(1).toInt(), words.mid(2), [=](const QString& item) {
                if (item.startsWith(QLatin1Char('='))) {
                    click(item.mid(1));
                    return;
                }
                setText("txtMessage", item);
                click(QStringLiteral("cmdSend"));
            });
        }
    });
    return QApplication::exec();
}

int runRaw(quint16 port, const QString& address)
{
    QTcpServer server;
    if (!server.listen(address.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(address), port)) {
        report(QStringLiteral("failed ") + server.errorString());
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        QTcpSocket* socket = server.nextPendingConnection();
        // An IPv4 caller of the dual-stack server, as the plain IPv4 address rather than IPv4-mapped.
        bool v4 = false;
        const quint32 caller = socket->peerAddress().toIPv4Address(&v4);
        report(QStringLiteral("accepted ") + (v4 ? QHostAddress(caller) : socket->peerAddress()).toString());
        QObject::connect(socket, &QIODevice::readyRead, socket, [socket] { reportRead(*socket); });
    });
    report(QStringLiteral("listening %1").arg(server.serverPort()));
    readCommands(&server, [&server](const QStringList& words) {
        if (words.value(0) != QLatin1StringView("send"))
            return;
        const QList<QTcpSocket*> calls = server.findChildren<QTcpSocket*>();
        for (QTcpSocket* call : calls) {
            if (call->state() == QAbstractSocket::ConnectedState)
                call->write(decoded(words.value(1)).toLatin1());
        }
    });
    return QCoreApplication::exec();
}

int runBare(const QString& host, quint16 port, bool nagle)
{
    QTcpSocket socket;
    QObject::connect(&socket, &QAbstractSocket::connected, &socket, [&socket, nagle] {
        socket.setSocketOption(QAbstractSocket::LowDelayOption, nagle ? 0 : 1);
        report(QStringLiteral("connected"));
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &socket,
                     [&socket] { report(QStringLiteral("failed ") + socket.errorString()); });
    QObject::connect(&socket, &QIODevice::readyRead, &socket, [&socket] { reportRead(socket); });
    socket.connectToHost(host, port);
    readCommands(&socket, [&socket](const QStringList& words) {
        if (words.value(0) == QLatin1StringView("send")) {
            sendSpaced(&socket, words.value(1).toInt(), words.mid(2), [&socket](const QString& item) {
                socket.write(item.toLatin1());
                socket.flush();
            });
        }
    });
    return QCoreApplication::exec();
}

int runWinsock()
{
    Winsock socket;
    QTimer repeater;
    QObject::connect(&socket, &SocketControl::connectionRequest, &socket, [&socket](qint32 id) {
        socket.Close();
        if (const Failure failure = socket.Accept(id))
            report(QStringLiteral("failed ") + *failure);
        else
            report(QStringLiteral("connected"));
    });
    QObject::connect(&socket, &SocketControl::connected, &socket, [] { report(QStringLiteral("connected")); });
    QObject::connect(&socket, &SocketControl::dataArrival, &socket, [&socket] {
        QString data;
        socket.GetData(data);
        report(QStringLiteral("data %1").arg(data.size()));
    });
    QObject::connect(&socket, &SocketControl::closed, &socket, [] { report(QStringLiteral("closed")); });
    QObject::connect(&socket, &SocketControl::error, &socket, [&repeater](int number, const QString& description) {
        repeater.stop();
        report(QStringLiteral("error %1 %2").arg(number).arg(description));
    });
    const auto check = [](const Failure& failure) {
        if (failure)
            report(QStringLiteral("failed ") + *failure);
    };
    readCommands(&socket, [&](const QStringList& words) {
        const QString command = words.value(0);
        if (command == QLatin1StringView("listen")) {
            check(socket.setLocalPort(words.value(1).toInt()));
            check(socket.Listen());
            report(QStringLiteral("listening %1").arg(socket.LocalPort()));
        } else if (command == QLatin1StringView("connect")) {
            check(socket.Connect(words.value(1), words.value(2)));
        } else if (command == QLatin1StringView("send")) {
            check(socket.SendData(words.mid(1).join(QLatin1Char(' '))));
        } else if (command == QLatin1StringView("sendevery")) {
            const QString text = words.mid(2).join(QLatin1Char(' '));
            QObject::disconnect(&repeater, nullptr, nullptr, nullptr);
            QObject::connect(&repeater, &QTimer::timeout, &socket, [&socket, text] { socket.SendData(text); });
            repeater.start(words.value(1).toInt());
        } else if (command == QLatin1StringView("close")) {
            repeater.stop();
            socket.Close();
        }
    });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
    const QStringList arguments = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    const QString mode = arguments.value(0);
    if (mode == QLatin1StringView("window")) {
        QApplication app(argc, argv);
        QApplication::setStyle(QStringLiteral("Fusion"));
        return runWindow();
    }
    QCoreApplication app(argc, argv);
    if (mode == QLatin1StringView("raw"))
        return runRaw(quint16(arguments.value(1).toUInt()), arguments.value(2));
    if (mode == QLatin1StringView("bare"))
        return runBare(arguments.value(1), quint16(arguments.value(2).toUInt()),
                       arguments.value(3) == QLatin1StringView("nagle"));
    if (mode == QLatin1StringView("winsock"))
        return runWinsock();
    std::fputs("usage: netpeer window | raw PORT [ADDRESS] | bare HOST PORT [nagle] | winsock\n", stderr);
    return 2;
}
