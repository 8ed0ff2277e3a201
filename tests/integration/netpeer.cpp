// One end of a conversation, run by a test or a benchmark inside a network namespace of its
// NetworkRig (a process cannot move its threads into another namespace, so the end runs here),
// commanded by lines on its standard input and reporting on its standard output. The clock of
// every report is the monotonic one, which all namespaces of the machine share.
//
//   netpeer window       the program's own window with the desktop's real services
//       listen PORT | call HOST PORT | privatecall HOST PORT | click NAME | send GAP_MS ITEM...   (an item is a chat line, or a
//       control's name after "=" to click it, such as =cmdLaugh; items are percent-encoded)
//       reports: status TEXT | line NS TEXT (each line the transcript gains) | sent NS INDEX
//       | calling NS | connected NS (the call placed is up) | code NS WORDS (a private call's code)
//       | listened NS NS (how long the Listen click took, which shows "Listening", and how long
//       it took with the work it queued)
//       | internet TEXT (each new text of the internet address box, percent-encoded)
//       | stall NS (answer to "stall": the longest the event loop went without turning since the
//       last "stall"; the first starts the watch and answers 0)
//       sendfile PATH offers the file in the private call; takefiles answers Save to every file
//       offered from then on; both report each line the transcript gains ("line NS TEXT", the
//       file's own lines too, seen within 2 ms)
//       memory reports "memory KIB", this process's resident set
//   netpeer window forward   the same, asking the router to forward the port while listening
//       (without "forward" it does not ask, as the window would ask the gateway of the machine)
//   netpeer raw PORT [ADDRESS]   a bare QTcpServer, on IPv4 and IPv6 unless given an address:
//       reports "listening PORT", then "accepted ADDRESS" per call and "read NS BYTES" per read;
//       send ITEM writes the (percent-encoded) item to every call connected
//   netpeer bare HOST PORT [nagle]   a bare QTcpSocket that calls: "connected", then
//       send GAP_MS ITEM... writes each item on its own (with Nagle's algorithm only if asked);
//       reports "read BYTES" (percent-encoded) per read
//   netpeer tlsserver PORT | tlsclient HOST PORT   a bare TLS 1.3 pair with certificates of this run,
//       as a private call's without its code: "listening PORT", "calling NS", "encrypted NS", then the
//       server reports "read NS BYTES" per read and the client takes send GAP_MS ITEM... as bare does;
//       the client's sendfile PATH writes the file, a chunk at a time while little waits to go, and
//       reports "sending NS"; the server's receive PATH BYTES writes what comes into the file and
//       reports "received NS" once it holds that many; both take memory as the window does
//   netpeer winsock      the socket component alone, its handlers as the window's
//       listen PORT | connect HOST PORT | send TEXT | sendevery MS TEXT | close
//       reports: listening PORT | connected | data BYTES | closed | error NUMBER TEXT | failed TEXT

#include "FileTransfers.h"
#include "MainWindow.h"
#include "ModulePrivateCrypto.h"
#include "PortMapper.h"
#include "PrivateIdentity.h"
#include "RealPlatform.h"
#include "RuntimeModule.h"
#include "TranscriptView.h"
#include "Winsock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSslConfiguration>
#include <QSslSocket>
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

// "memory KIB": this process's resident set, from /proc.
void reportMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            report(QStringLiteral("memory ") + QString::fromLatin1(line.mid(6).trimmed().split(' ').value(0)));
    }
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

int runWindow(bool portForwarding)
{
    Platform platform = realPlatform();
    if (!portForwarding) {
        platform.portMapper.reset();
        platform.pinholeMapper.reset();
    }
    const auto owner = std::make_unique<MainWindow>(std::move(platform));
    MainWindow* window = owner.get();
    window->show();
    const auto find = [window](const QString& name) { return window->findChild<QWidget*>(name); };
    QObject::connect(static_cast<QLineEdit*>(find(QStringLiteral("txtInternetIP"))), &QLineEdit::textChanged, window,
                     [](const QString& text) { report(QStringLiteral("internet ") + encoded(text)); });
    // A timer that wants to run every millisecond, from the first "stall" on: the longest gap
    // between its runs is the longest the event loop was kept from turning.
    auto* ticker = new QTimer(window);
    auto lastTick = std::make_shared<qint64>(nowNs());
    auto longestGap = std::make_shared<qint64>(0);
    ticker->setTimerType(Qt::PreciseTimer);
    QObject::connect(ticker, &QTimer::timeout, window, [lastTick, longestGap] {
        const qint64 now = nowNs();
        *longestGap = qMax(*longestGap, now - *lastTick);
        *lastTick = now;
    });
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
    const auto reportLines = [window, seenLength] {
        const QString text = window->transcript()->Text();
        const qint64 at = nowNs();
        qsizetype end = 0;
        while ((end = text.indexOf(QStringLiteral("\r\n"), *seenLength)) >= 0) {
            report(QStringLiteral("line %1 %2").arg(at).arg(encoded(text.mid(*seenLength, end - *seenLength))));
            *seenLength = end + 2;
        }
    };
    QObject::connect(&window->socket(), &SocketControl::dataArrival, window, reportLines);
    // Files: their lines come without data arriving, and their boxes are answered here.
    auto* fileWatch = new QTimer(window);
    auto takeFiles = std::make_shared<bool>(false);
    QObject::connect(fileWatch, &QTimer::timeout, window, [reportLines, takeFiles] {
        reportLines();
        if (!*takeFiles)
            return;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (box && box->isVisible() && box->windowTitle() == QLatin1StringView("File offered") &&
                box->defaultButton())
                box->defaultButton()->click();
        }
    });
    QObject::connect(&window->socket(), &SocketControl::connected, window,
                     [] { report(QStringLiteral("connected %1").arg(nowNs())); });
    QObject::connect(&window->socket(), &SocketControl::privateCallCode, window,
                     [](const QString& code) { report(QStringLiteral("code %1 %2").arg(nowNs()).arg(code)); });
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
            const qint64 start = nowNs();
            click(QStringLiteral("cmdListen"));
            const qint64 clicked = nowNs();
            QCoreApplication::processEvents();
            report(QStringLiteral("listened %1 %2").arg(clicked - start).arg(nowNs() - start));
        } else if (words.value(0) == QLatin1StringView("stall")) {
            if (!ticker->isActive()) {
                *lastTick = nowNs();
                ticker->start(1);
            }
            report(QStringLiteral("stall %1").arg(*longestGap));
            *longestGap = 0;
        } else if (words.value(0) == QLatin1StringView("call")) {
            setText("txtRemoteIP", words.value(1));
            setText("txtPort", words.value(2));
            click(QStringLiteral("cmdConnect"));
        } else if (words.value(0) == QLatin1StringView("privatecall")) {
            window->findChild<QCheckBox*>(QStringLiteral("chkPrivate"))->setChecked(true);
            setText("txtRemoteIP", words.value(1));
            setText("txtPort", words.value(2));
            report(QStringLiteral("calling %1").arg(nowNs()));
            click(QStringLiteral("cmdConnect"));
        } else if (words.value(0) == QLatin1StringView("click")) {
            click(words.value(1));
        } else if (words.value(0) == QLatin1StringView("sendfile")) {
            fileWatch->start(2);
            window->files().sendFiles({decoded(words.value(1))});
        } else if (words.value(0) == QLatin1StringView("takefiles")) {
            *takeFiles = true;
            fileWatch->start(2);
        } else if (words.value(0) == QLatin1StringView("memory")) {
            reportMemory();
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
    QObject::connect(&socket, &QIODevice::readyRead, &socket,
                     [&socket] { report(QStringLiteral("read ") + encoded(QString::fromLatin1(socket.readAll()))); });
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

void configureTls(QSslSocket& socket)
{
    const PrivateIdentity& identity = PrivateIdentity::thisRun();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_3);
    config.setLocalCertificate(identity.certificate());
    config.setPrivateKey(identity.key());
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setCaCertificates({});
    socket.setSslConfiguration(config);
    QObject::connect(&socket, &QSslSocket::sslErrors, &socket, [&socket] { socket.ignoreSslErrors(); });
    QObject::connect(&socket, &QSslSocket::encrypted, &socket,
                     [] { report(QStringLiteral("encrypted %1").arg(nowNs())); });
}

int runTlsServer(quint16 port)
{
    class Server : public QTcpServer {
    protected:
        void incomingConnection(qintptr descriptor) override
        {
            auto* socket = new QSslSocket(this);
            socket->setSocketDescriptor(descriptor);
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            configureTls(*socket);
            QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] {
                if (file.isOpen()) {
                    while (socket->bytesAvailable() > 0) {
                        const QByteArray bytes = socket->read(65536);
                        file.write(bytes);
                        received += bytes.size();
                    }
                    if (received >= expected) {
                        file.close();
                        report(QStringLiteral("received %1").arg(nowNs()));
                    }
                    return;
                }
                const qint64 at = nowNs();
                report(QStringLiteral("read %1 %2").arg(at).arg(
                    QString::fromLatin1(socket->readAll().toPercentEncoding())));
            });
            socket->startServerEncryption();
        }

    public:
        QFile file;
        qint64 expected = 0;
        qint64 received = 0;
    } server;
    if (!server.listen(QHostAddress::AnyIPv4, port)) {
        report(QStringLiteral("failed ") + server.errorString());
        return 1;
    }
    report(QStringLiteral("listening %1").arg(server.serverPort()));
    readCommands(&server, [&server](const QStringList& words) {
        if (words.value(0) == QLatin1StringView("receive")) {
            server.file.setFileName(decoded(words.value(1)));
            server.expected = words.value(2).toLongLong();
            server.received = 0;
            if (!server.file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                report(QStringLiteral("failed ") + server.file.errorString());
        } else if (words.value(0) == QLatin1StringView("memory")) {
            reportMemory();
        }
    });
    return QCoreApplication::exec();
}

int runTlsClient(const QString& host, quint16 port)
{
    QSslSocket socket;
    configureTls(socket);
    (void)PrivateIdentity::thisRun(); // made before the clock starts, as the window makes its own at Connect
    QObject::connect(&socket, &QAbstractSocket::connected, &socket, [&socket] {
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket.startClientEncryption();
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &socket,
                     [&socket] { report(QStringLiteral("failed ") + socket.errorString()); });
    readCommands(&socket, [&socket, host, port](const QStringList& words) {
        if (words.value(0) == QLatin1StringView("call")) {
            report(QStringLiteral("calling %1").arg(nowNs()));
            socket.connectToHost(host, port);
        } else if (words.value(0) == QLatin1StringView("send")) {
            sendSpaced(&socket, words.value(1).toInt(), words.mid(2), [&socket](const QString& item) {
                socket.write(item.toUtf8());
                socket.flush();
            });
        } else if (words.value(0) == QLatin1StringView("sendfile")) {
            auto file = std::make_shared<QFile>(decoded(words.value(1)));
            if (!file->open(QIODevice::ReadOnly)) {
                report(QStringLiteral("failed ") + file->errorString());
                return;
            }
            report(QStringLiteral("sending %1").arg(nowNs()));
            // As the window sends a file: the next chunk only while less than two wait to go.
            const auto pump = [&socket, file] {
                while (!file->atEnd() && socket.bytesToWrite() + socket.encryptedBytesToWrite() < 2 * 65536) {
                    socket.write(file->read(65536));
                    socket.flush();
                }
            };
            QObject::connect(&socket, &QSslSocket::encryptedBytesWritten, &socket, pump);
            pump();
        } else if (words.value(0) == QLatin1StringView("memory")) {
            reportMemory();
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
    // OpenSSL comes from the build tree's private-call module, as the program has it, for the
    // window and for the bare TLS ends alike.
    RuntimeModule::setSearchPath({QStringLiteral(YAMMERLY_MODULE_BUILD_DIR)});
    PrivateCrypto::provide(&ModulePrivateCrypto::instance());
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
        return runWindow(arguments.value(1) == QLatin1StringView("forward"));
    }
    QCoreApplication app(argc, argv);
    if (mode == QLatin1StringView("raw"))
        return runRaw(quint16(arguments.value(1).toUInt()), arguments.value(2));
    if (mode == QLatin1StringView("bare"))
        return runBare(arguments.value(1), quint16(arguments.value(2).toUInt()),
                       arguments.value(3) == QLatin1StringView("nagle"));
    if (mode == QLatin1StringView("winsock"))
        return runWinsock();
    if (mode == QLatin1StringView("tlsserver"))
        return runTlsServer(quint16(arguments.value(1).toUInt()));
    if (mode == QLatin1StringView("tlsclient"))
        return runTlsClient(arguments.value(1), quint16(arguments.value(2).toUInt()));
    std::fputs("usage: netpeer window [forward] | raw PORT [ADDRESS] | bare HOST PORT [nagle] | tlsserver PORT | tlsclient HOST PORT | "
               "winsock\n",
               stderr);
    return 2;
}
