#include "AccessibilityBus.h"
#include "AtspiProbe.h"
#include "Desktop.h"
#include "FileFrames.h"
#include "FreePort.h"
#include "PrivateCall.h"
#include "PrivateCallPeer.h"
#include "RunningProgram.h"
#include "ScreenReader.h"
#include "SinkRecorder.h"
#include "Skip.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTest>

#include <atomic>
#include <memory>
#include <optional>

using L = QLatin1StringView;
using namespace PrivateCall;

namespace {

constexpr int messageCenterTab = 1;
constexpr int timeoutMs = 20000;
constexpr int longTimeoutMs = 120000;
const QString established = QStringLiteral("Connection Has Been Established!");

QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// One copy of the real program on a desktop of its own, read from outside as a screen reader reads it.
struct Side {
    Desktop desktop;
    AccessibilityBus bus{desktop};
    RunningProgram program{desktop};
    QTemporaryDir directory;
    std::unique_ptr<AtspiProbe> probe;
    // Orca, on this side only when a test asks for it before the start.
    std::unique_ptr<ScreenReader> reader;

    QString start(const QStringList& arguments)
    {
        if (!desktop.start())
            return desktop.failure();
        if (!bus.start())
            return bus.failure();
        if (reader && !reader->start())
            return QStringLiteral("Orca cannot be started here: ") + reader->failure();
        probe = std::make_unique<AtspiProbe>(bus.accessibilityAddress());
        if (!probe->start())
            return probe->failure();
        program.addEnvironment(bus.environment());
        program.setArguments(arguments);
        if (!directory.isValid() || !program.start(directory.path()))
            return program.failure();
        return {};
    }

    // Started listening on this port.
    QString listen(quint16 port)
    {
        const QString failure = start({QStringLiteral("--listen"), QStringLiteral("--port"), QString::number(port)});
        if (!failure.isEmpty())
            return failure;
        if (!QTest::qWaitFor([&] { return status() == QStringLiteral("Listening For Connection Request"); }, timeoutMs))
            return QStringLiteral("not listening: ") + status();
        return {};
    }
    QString downloads() const { return desktop.path(QStringLiteral("home/Downloads")); }
    // Before the start: the download folder becomes a filesystem of the test's own of this size
    // (a tmpfs in a mount namespace of the program's own), whatever this machine's disk has free.
    void ownDownloadFilesystem(const QString& size)
    {
        program.setLauncher({QStringLiteral("unshare"), QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                             QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                             QStringLiteral("mkdir -p \"$0\" && mount -t tmpfs -o size=%1 tmpfs \"$0\" && exec \"$@\"")
                                 .arg(size),
                             downloads()});
    }
    // That folder as the program sees it, from outside its mount namespace.
    QString downloadsInside() const
    {
        return QStringLiteral("/proc/%1/root%2").arg(program.processId()).arg(downloads());
    }
    QString status() const
    {
        const AtspiProbe::Object line = probe->find(QStringLiteral("status bar"));
        return line.isValid() ? probe->text(line) : QString();
    }
    QString conversation() const
    {
        const AtspiProbe::Object transcript = probe->findNamed(QStringLiteral("Conversation"));
        return transcript.isValid() ? probe->text(transcript) : QString();
    }
    bool shows(const QString& namePrefix) const { return probe->findNamed(namePrefix).isValid(); }
    // A window of the program with this title is on the screen (asked of the X server, which
    // answers while the accessibility tree is still being built); it gets the keyboard, as a click
    // on it would give it. Asked again and again rather than with xdotool's own wait: this process
    // must go on passing the call's bytes meanwhile.
    bool hasWindow(const QString& title, int withinMs = timeoutMs) const
    {
        return QTest::qWaitFor(
            [&] {
                QProcess xdotool;
                xdotool.setProcessEnvironment(desktop.environment());
                xdotool.start(QStringLiteral("xdotool"),
                              {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title,
                               QStringLiteral("windowfocus"), QStringLiteral("--sync")});
                return xdotool.waitForFinished(timeoutMs) && xdotool.exitCode() == 0;
            },
            withinMs);
    }
    // The box that offers a file: up, and saying this. The sender hashes the whole file first,
    // which takes a while for a large one on a loaded machine.
    bool asked(const QString& question, int withinMs = timeoutMs) const
    {
        return hasWindow(QStringLiteral("File offered"), withinMs) &&
               QTest::qWaitFor([&] { return shows(question); }, timeoutMs);
    }

    // Save pressed as a screen reader presses it, on the box's own button: a key would go wherever
    // the keyboard is, which on a busy desktop may not yet be the box that just came up.
    bool save() const
    {
        const AtspiProbe::Object button = probe->find(QStringLiteral("push button"), QStringLiteral("Save"));
        return button.isValid() && probe->doAction(button);
    }

    // Send File..., then the file's path typed into the dialog's name box and the dialog's Open
    // button pressed as a screen reader presses it (Return would go to the name box's list of
    // completions when that list happens to be up).
    bool offer(const QString& path)
    {
        if (!program.selectTab(messageCenterTab) || !program.clickControl(L("cmdSendFile")))
            return false;
        if (!hasWindow(QStringLiteral("Send Files")))
            return false;
        // The name box shows the whole path before it is taken.
        if (!program.type(path) || !QTest::qWaitFor([&] { return fileNameTyped() == path; }, timeoutMs))
            return false;
        const AtspiProbe::Object open = probe->find(QStringLiteral("push button"), QStringLiteral("Open"));
        return open.isValid() && probe->doAction(open);
    }
    QString fileNameTyped() const
    {
        const AtspiProbe::Object box = probe->find(QStringLiteral("text"), QStringLiteral("File name:"));
        return box.isValid() ? probe->text(box) : QString();
    }
    // The box shows the whole line before Send is clicked: a busy program can take the click
    // before the last key typed, and send the line without it.
    bool sendLine(const QString& text)
    {
        return program.selectTab(messageCenterTab) &&
               program.replaceText(L("txtMessage"), text, [this] { return typed(QStringLiteral("Message")); }) &&
               program.clickControl(L("cmdSend"));
    }
    // What the text box of this name shows.
    QString typed(const QString& boxName) const
    {
        const AtspiProbe::Object box = probe->find(QStringLiteral("text"), boxName);
        return box.isValid() ? probe->text(box) : QString();
    }
};

// A relay of the test's own between caller and listener: passes every byte on, keeps a copy, and
// can cut the call, or hold the caller's side, once so many bytes went from caller to listener. It runs on a thread of its
// own, so it goes on passing bytes while the test waits on a screen reader's or X's answer.
// It holds little: a side is read only while little waits to go to the other, so a listener that
// reads slowly holds the caller back through TCP, as it would without a relay between them.
class Relay {
public:
    static constexpr qint64 captureLimit = 64 * 1024 * 1024;
    // What may wait in the relay for one direction, read and not yet passed on.
    static constexpr qint64 window = 256 * 1024;

    explicit Relay(quint16 listenerPort)
        : m_listenerPort(listenerPort)
    {
        m_thread.start();
        m_server.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_server,
            [this] {
                m_server.listen(QHostAddress::LocalHost, 0);
                m_port = m_server.serverPort();
                QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { onCaller(); });
            },
            Qt::BlockingQueuedConnection);
    }
    ~Relay()
    {
        QMetaObject::invokeMethod(
            &m_server,
            [this] {
                delete m_front;
                delete m_back;
                m_server.close();
                m_server.moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    quint16 port() const { return m_port; }
    void cutAfter(qint64 bytes) { m_cutAfter = bytes; }
    bool cut() const { return m_cut; }
    // The caller's bytes reach the listener at most this fast from now on, as over a slow link.
    void limitRate(qint64 bytesPerSecond) { m_rate = bytesPerSecond; }
    // Held, the caller's bytes wait in the caller's program until released.
    void holdAfter(qint64 bytes) { m_holdAfter = bytes; }
    bool held() const { return m_held; }
    void release()
    {
        m_held = false;
        QMetaObject::invokeMethod(&m_server, [this] { pass(m_front, m_back, true); });
    }
    // Bytes passed from caller to listener, and the first captureLimit of them.
    qint64 forwarded() const { return m_forward; }
    QByteArray captured() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_captured;
    }

private:
    // On the relay's thread.
    void onCaller()
    {
        delete m_front;
        delete m_back;
        m_front = m_server.nextPendingConnection();
        m_front->setParent(nullptr);
        m_cut = false;
        m_forward = 0;
        m_back = new QTcpSocket;
        m_front->setReadBufferSize(window);
        m_back->setReadBufferSize(window);
        QObject::connect(m_front, &QIODevice::readyRead, m_front, [this] { pass(m_front, m_back, true); });
        QObject::connect(m_back, &QIODevice::readyRead, m_back, [this] { pass(m_back, m_front, false); });
        QObject::connect(m_back, &QAbstractSocket::connected, m_back, [this] { pass(m_front, m_back, true); });
        // Room again on one side: what waits on the other is read on.
        QObject::connect(m_back, &QIODevice::bytesWritten, m_back, [this] { pass(m_front, m_back, true); });
        QObject::connect(m_front, &QIODevice::bytesWritten, m_front, [this] { pass(m_back, m_front, false); });
        m_back->connectToHost(QHostAddress::LocalHost, m_listenerPort);
    }
    void pass(QTcpSocket* from, QTcpSocket* to, bool towardListener)
    {
        if (m_cut || (towardListener && m_held) || !to || to->state() != QAbstractSocket::ConnectedState ||
            to->bytesToWrite() >= window)
            return;
        qint64 room = window - to->bytesToWrite();
        if (towardListener && m_rate > 0) {
            room = std::min(room, allowance());
            if (room <= 0) {
                passLater();
                return;
            }
        }
        const QByteArray bytes = from->read(room);
        if (bytes.isEmpty())
            return;
        if (towardListener && m_rate > 0)
            m_bucket -= bytes.size();
        if (towardListener) {
            m_forward += bytes.size();
            const QMutexLocker lock(&m_mutex);
            if (m_captured.size() < captureLimit)
                m_captured += bytes;
        }
        to->write(bytes);
        if (m_cutAfter > 0 && m_forward >= m_cutAfter) {
            m_cut = true;
            m_cutAfter = 0;
            m_front->abort();
            m_back->abort();
        }
        if (m_holdAfter > 0 && m_forward >= m_holdAfter) {
            m_held = true;
            m_holdAfter = 0;
        }
    }

    // What the rate allows now: a bucket filled at the rate, holding at most a tenth of a second's
    // worth, so a pause gives no burst after it.
    qint64 allowance()
    {
        const qint64 rate = m_rate;
        if (!m_rateClock.isValid())
            m_rateClock.start();
        const qint64 now = m_rateClock.nsecsElapsed();
        m_bucket = std::min(m_bucket + qint64(double(rate) * double(now - m_filledAt) / 1e9), rate / 10);
        m_filledAt = now;
        return m_bucket;
    }
    void passLater()
    {
        if (m_passPending)
            return;
        m_passPending = true;
        QTimer::singleShot(10, &m_server, [this] {
            m_passPending = false;
            pass(m_front, m_back, true);
        });
    }

    quint16 m_listenerPort;
    quint16 m_port = 0;
    QThread m_thread;
    QTcpServer m_server;
    QTcpSocket* m_front = nullptr;
    QTcpSocket* m_back = nullptr;
    std::atomic<qint64> m_cutAfter{0};
    std::atomic<bool> m_cut{false};
    std::atomic<qint64> m_holdAfter{0};
    std::atomic<bool> m_held{false};
    std::atomic<qint64> m_forward{0};
    std::atomic<qint64> m_rate{0};
    // On the relay's thread.
    QElapsedTimer m_rateClock;
    qint64 m_bucket = 0;
    qint64 m_filledAt = 0;
    bool m_passPending = false;
    mutable QMutex m_mutex;
    QByteArray m_captured;
};

QString writeRandomFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
    return {};
}

// A file of this size that holds nothing but a few marked places: quick to make, and any size.
QString writeSparseFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return file.errorString();
    for (qint64 at = 0; at < size; at += size / 7) {
        file.seek(at);
        file.write(QByteArray::number(at));
    }
    return {};
}

// A caller of the test's own that says it takes files and then offers whatever the test gives it:
// names no copy of the program would send.
struct HandMadeCaller {
    PrivateCallPeer peer;
    std::unique_ptr<CommitExchange> exchange;
    std::size_t taken = 0;

    // takesFiles false: an older copy, which says nothing of files in the handshake.
    bool call(quint16 port, bool takesFiles = true)
    {
        QSslConfiguration config = peer.socket.sslConfiguration();
        if (takesFiles)
            config.setAllowedNextProtocols({QByteArray(FileFrames::filesProtocol)});
        peer.socket.setSslConfiguration(config);
        if (!peer.call(port))
            return false;
        exchange = std::make_unique<CommitExchange>(CommitExchange::Role::Caller, QByteArray(valueSize, 'c'),
                                                    peer.ownCertificate(), peer.peerCertificate());
        peer.socket.write(exchange->start());
        return QTest::qWaitFor([&] { return pump() && exchange->agreed(); }, timeoutMs);
    }
    // Hands the frames come in to the exchange; false if it broke.
    bool pump()
    {
        for (; taken < peer.frames.size(); ++taken) {
            if (!exchange->agreed()) {
                const CommitExchange::Step step = exchange->receive(peer.frames[taken]);
                if (step.failure)
                    return false;
                peer.socket.write(step.send);
            }
        }
        peer.socket.flush();
        return true;
    }
    // The first file frame of this type that came in, once it did.
    std::optional<PrivateCall::Frame> waitFor(FileFrames::Type type)
    {
        std::optional<PrivateCall::Frame> found;
        const bool came = QTest::qWaitFor(
            [&] {
                for (const PrivateCall::Frame& f : peer.frames) {
                    if (f.type == char(type))
                        found = f;
                }
                return found.has_value();
            },
            timeoutMs);
        return came ? found : std::nullopt;
    }
    void send(FileFrames::Type type, const QByteArray& payload) { peer.send(FrameType(type), payload); }
};

struct Call {
    Side listener, caller;
    std::unique_ptr<Relay> relay;
    QString failure;

    bool start(bool privateCall = true)
    {
        const quint16 port = freePort();
        failure = listener.start({QStringLiteral("--listen"), QStringLiteral("--port"), QString::number(port)});
        if (!failure.isEmpty())
            return false;
        if (!QTest::qWaitFor([&] { return listener.status() == QStringLiteral("Listening For Connection Request"); },
                             timeoutMs))
            return (failure = QStringLiteral("not listening")).isEmpty();
        relay = std::make_unique<Relay>(port);
        QStringList arguments{QStringLiteral("--port"), QString::number(relay->port()), QStringLiteral("127.0.0.1")};
        if (privateCall)
            arguments.prepend(QStringLiteral("--private"));
        failure = caller.start(arguments);
        if (!failure.isEmpty())
            return false;
        if (!QTest::qWaitFor([&] { return caller.status() == established && listener.status() == established; },
                             timeoutMs))
            return (failure = QStringLiteral("no call: ") + caller.status()).isEmpty();
        return true;
    }

    // For a failure: prints what each side's conversation holds and each program's last output
    // (a test's failure message is cut short), and returns the conversations' ends.
    QString account() const
    {
        const auto state = [](const RunningProgram& program) {
            return program.isRunning() ? QStringLiteral("running") : QStringLiteral("ended");
        };
        qInfo().noquote() << QStringLiteral("caller (%1) said:\n%2\nlistener (%3) said:\n%4")
                                 .arg(state(caller.program), lastWords(caller.program.output()),
                                      state(listener.program), lastWords(listener.program.output()));
        return QStringLiteral("\ncaller's conversation (%1):\n%2\nlistener's conversation (%3):\n%4")
            .arg(state(caller.program), caller.conversation().right(400), state(listener.program),
                 listener.conversation().right(400));
    }
    // A sanitizer's report from its start, else the output's end.
    static QString lastWords(const QByteArray& output)
    {
        qsizetype report = output.indexOf("runtime error: ");
        if (report < 0)
            report = output.indexOf("ERROR: AddressSanitizer");
        if (report >= 0)
            report = output.lastIndexOf('\n', report) + 1;
        return QString::fromLocal8Bit(report >= 0 ? output.mid(report, 3000) : output.right(3000));
    }
};

} // namespace

// Files between two copies of the real program in a private call, through a relay of the test's own.
class FileTransferTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void randomFileArrivesWholeAndNoneOfItShowsOnTheWire()
    {
        Call call;
        QVERIFY2(call.start(), qPrintable(call.failure));
        const QString path = call.caller.directory.filePath(QStringLiteral("holiday.jpg"));
        const qint64 size = 3 * 1024 * 1024 + 123;
        QCOMPARE(writeRandomFile(path, size), QString());

        QVERIFY2(call.caller.offer(path), qPrintable(call.caller.program.failure()));
        const QString question = QStringLiteral("127.0.0.1 wants to send you holiday.jpg, 3.1 MB");
        QVERIFY(call.listener.asked(question));
        QVERIFY(!QFileInfo::exists(call.listener.downloads()) || QDir(call.listener.downloads()).isEmpty());
        QVERIFY(call.listener.save());

        const QString saved = call.listener.downloads() + QStringLiteral("/holiday.jpg");
        if (!QTest::qWaitFor([&] { return call.listener.conversation().contains(QStringLiteral("Saved holiday.jpg")); },
                             timeoutMs))
            QFAIL(qPrintable(call.account()));
        QCOMPARE(sha256Of(saved), sha256Of(path));
        QVERIFY(call.listener.conversation().contains(QStringLiteral("as ") + saved));
        if (!QTest::qWaitFor(
                [&] { return call.caller.conversation().contains(QStringLiteral("Sent holiday.jpg (3.1 MB)")); },
                timeoutMs))
            QFAIL(qPrintable(call.account()));
        QCOMPARE(QDir(call.listener.downloads()).entryList(QDir::Files), QStringList{QStringLiteral("holiday.jpg")});

        // No 32-byte piece of the file, taken at many places, shows in what travelled.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(call.relay->forwarded() > size);
        const QByteArray captured = call.relay->captured();
        for (qint64 at = 0; at + 32 <= content.size(); at += content.size() / 97)
            QVERIFY2(!captured.contains(content.mid(at, 32)), qPrintable(QString::number(at)));
    }

    // A chat line typed while a large file travels arrives before the file is done, a cue clicked
    // meanwhile is heard on both sides, and the file's progress shows on both sides.
    void chatLinesFlowWhileALargeFileTravels()
    {
        Call call;
        QVERIFY2(call.start(), qPrintable(call.failure));
        SinkRecorder callerEar(call.caller.desktop), listenerEar(call.listener.desktop);
        QVERIFY2(callerEar.start(), qPrintable(callerEar.failure()));
        QVERIFY2(listenerEar.start(), qPrintable(listenerEar.failure()));
        const QString path = call.caller.directory.filePath(QStringLiteral("big.bin"));
        const qint64 size = qint64(32) * 1024 * 1024;
        QCOMPARE(writeSparseFile(path, size), QString());

        // A part of the file through, the caller's side is held while a line is sent and a cue
        // clicked: both then go behind some of the file and before the rest, on any machine and
        // whatever the file's size.
        call.relay->holdAfter(size / 4);
        QVERIFY2(call.caller.offer(path), qPrintable(call.caller.program.failure()));
        QVERIFY(call.listener.asked(QStringLiteral("127.0.0.1 wants to send you big.bin, 34 MB"), longTimeoutMs));
        QVERIFY(call.listener.save());
        QTRY_VERIFY_WITH_TIMEOUT(call.listener.conversation().contains(QStringLiteral("Receiving big.bin")), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(call.caller.conversation().contains(QStringLiteral("Sending big.bin")), timeoutMs);
        // The bar shows how far it is.
        QTRY_VERIFY_WITH_TIMEOUT(call.listener.shows(QStringLiteral("Receiving big.bin: ")), timeoutMs);

        QTRY_VERIFY_WITH_TIMEOUT(call.relay->held(), longTimeoutMs);
        const QString line = QStringLiteral("a line while the file travels");
        QVERIFY2(call.caller.sendLine(line), qPrintable(call.caller.program.failure()));
        QTRY_VERIFY_WITH_TIMEOUT(call.caller.conversation().contains(line), timeoutMs);
        const qint64 callerMark = callerEar.count(), listenerMark = listenerEar.count();
        QVERIFY(call.caller.program.clickControl(L("cmdLaugh")));
        QVERIFY(QTest::qWaitFor([&] { return callerEar.heardSince(callerMark); }, timeoutMs));
        QVERIFY(call.relay->forwarded() < size);
        call.relay->release();
        // On failure: how far the file went on each side, and what each conversation holds.
        const auto where = [&] {
            return QStringLiteral("%1 bytes passed to the listener; listener: %2 [%3]; caller: %4 [%5]")
                .arg(call.relay->forwarded())
                .arg(call.listener.probe->name(call.listener.probe->findNamed(QStringLiteral("Receiving big.bin"))),
                     call.listener.conversation().right(300),
                     call.caller.probe->name(call.caller.probe->findNamed(QStringLiteral("Sending big.bin"))),
                     call.caller.conversation().right(300));
        };
        QVERIFY2(QTest::qWaitFor([&] { return call.listener.conversation().contains(line); }, longTimeoutMs),
                 qPrintable(where()));
        const QString answer = QStringLiteral("an answer back");
        QVERIFY2(call.listener.sendLine(answer), qPrintable(call.listener.program.failure()));
        QVERIFY2(QTest::qWaitFor([&] { return call.caller.conversation().contains(answer); }, longTimeoutMs),
                 qPrintable(where()));
        QVERIFY2(QTest::qWaitFor([&] { return callerEar.heardSince(callerMark) && listenerEar.heardSince(listenerMark); },
                                 longTimeoutMs),
                 qPrintable(where()));
        QVERIFY2(QTest::qWaitFor([&] { return call.listener.conversation().contains(QStringLiteral("Saved big.bin")); },
                                 longTimeoutMs),
                 qPrintable(where()));
        const QString conversation = call.listener.conversation();
        QVERIFY2(conversation.indexOf(line) < conversation.indexOf(QStringLiteral("Saved big.bin")),
                 "the line waited for the file");
        QCOMPARE(sha256Of(call.listener.downloads() + QStringLiteral("/big.bin")), sha256Of(path));
    }

    // A note from the friend opens a box that holds the receiver's call while the file comes in,
    // and a chat line waits behind the note: once the box is closed the line shows and the file
    // comes in whole; nothing deadlocks.
    void fileGoesOnAfterANoteBoxOnTheReceiver()
    {
        Call call;
        QVERIFY2(call.start(), qPrintable(call.failure));
        const QString path = call.caller.directory.filePath(QStringLiteral("big.bin"));
        const qint64 size = qint64(32) * 1024 * 1024;
        QCOMPARE(writeSparseFile(path, size), QString());
        // The note and the line leave while the caller's side is held a part of the way through,
        // so they arrive amid the file.
        call.relay->holdAfter(size / 4);
        QVERIFY2(call.caller.offer(path), qPrintable(call.caller.program.failure()));
        QVERIFY(call.listener.asked(QStringLiteral("127.0.0.1 wants to send you big.bin"), longTimeoutMs));
        QVERIFY(call.listener.save());
        QTRY_VERIFY_WITH_TIMEOUT(call.listener.shows(QStringLiteral("Receiving big.bin: ")), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(call.relay->held(), longTimeoutMs);

        QVERIFY(call.caller.program.selectTab(messageCenterTab) &&
                call.caller.program.replaceText(L("txtPopup"), QStringLiteral("look at this"),
                                                [&] { return call.caller.typed(QStringLiteral("Popup note")); }) &&
                call.caller.program.clickControl(L("cmdPopUp")));
        const QString line = QStringLiteral("a line behind the note");
        QVERIFY2(call.caller.sendLine(line), qPrintable(call.caller.program.failure()));
        QTRY_VERIFY_WITH_TIMEOUT(call.caller.conversation().contains(line), timeoutMs);
        QVERIFY(call.relay->forwarded() < size);
        call.relay->release();
        QVERIFY(call.listener.hasWindow(QStringLiteral("127.0.0.1 says")));
        QVERIFY(call.listener.shows(QStringLiteral("look at this")));
        QVERIFY(call.listener.program.key(QStringLiteral("Return")));

        QTRY_VERIFY_WITH_TIMEOUT(call.listener.conversation().contains(line), longTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(call.listener.conversation().contains(QStringLiteral("Saved big.bin")), longTimeoutMs);
        QCOMPARE(sha256Of(call.listener.downloads() + QStringLiteral("/big.bin")), sha256Of(path));
    }

    // Names no copy of the program sends, offered by a caller of the test's own: each is saved
    // under a name made safe, inside the download folder, and never over a file already there.
    void unsafeNamesAreSavedSafely_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("already");
        QTest::addColumn<QString>("saved");
        QTest::newRow("climbs out") << QStringLiteral("../../.profile") << QString() << QStringLiteral("profile");
        QTest::newRow("leading dot") << QStringLiteral(".bashrc") << QString() << QStringLiteral("bashrc");
        QTest::newRow("control characters") << QStringLiteral("bad\x01\x1b[31mna\nme.txt") << QString()
                                            << QStringLiteral("bad[31mname.txt");
        QTest::newRow("clash") << QStringLiteral("holiday.jpg") << QStringLiteral("holiday.jpg")
                               << QStringLiteral("holiday (1).jpg");
    }
    void unsafeNamesAreSavedSafely()
    {
        QFETCH(QString, offered);
        QFETCH(QString, already);
        QFETCH(QString, saved);
        Side listener;
        const quint16 port = freePort();
        const QString failure = listener.listen(port);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QByteArray before("what was there before");
        if (!already.isEmpty()) {
            QVERIFY(QDir().mkpath(listener.downloads()));
            QFile existing(listener.downloads() + QLatin1Char('/') + already);
            QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write(before) == before.size());
        }

        HandMadeCaller caller;
        QVERIFY(caller.call(port));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), established, timeoutMs);
        const QByteArray content = QByteArray("the file's bytes ").repeated(100);
        const QByteArray sha256 = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
        caller.send(FileFrames::Type::Offer, FileFrames::offer({7, quint64(content.size()), sha256, offered}));
        QVERIFY(listener.asked(QStringLiteral("127.0.0.1 wants to send you ")));
        QVERIFY(listener.save());
        QVERIFY(caller.waitFor(FileFrames::Type::Accept));
        caller.send(FileFrames::Type::Chunk, FileFrames::chunk(7, content));
        QVERIFY(caller.waitFor(FileFrames::Type::Saved));

        const QString path = listener.downloads() + QLatin1Char('/') + saved;
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        QCOMPARE(file.readAll(), content);
        QVERIFY(listener.conversation().contains(QStringLiteral(" as ") + path));
        QStringList expected{saved};
        if (!already.isEmpty()) {
            expected.append(already);
            QFile existing(listener.downloads() + QLatin1Char('/') + already);
            QVERIFY(existing.open(QIODevice::ReadOnly));
            QCOMPARE(existing.readAll(), before);
        }
        expected.sort();
        QCOMPARE(QDir(listener.downloads()).entryList(QDir::Files | QDir::Hidden | QDir::System), expected);
        // Nothing outside the download folder either.
        QCOMPARE(QDir(listener.desktop.path(QStringLiteral("home"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList());
    }

    // A caller that does not say it takes files, as an older copy: the listener offers it none and
    // says why; a file frame from it anyway breaks the call.
    void aPeerWithoutFilesIsOfferedNone()
    {
        Side listener;
        const quint16 port = freePort();
        const QString failure = listener.listen(port);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        HandMadeCaller older;
        QVERIFY(older.call(port, false));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), established, timeoutMs);
        const std::size_t before = older.peer.frames.size();
        QVERIFY(listener.program.selectTab(messageCenterTab) && listener.program.clickControl(L("cmdSendFile")));
        QTRY_COMPARE_WITH_TIMEOUT(
            listener.status(),
            QStringLiteral("Files need a private call, and your friend's program does not take files"), timeoutMs);
        QCOMPARE(older.peer.frames.size(), before);

        const QByteArray content("x");
        older.send(FileFrames::Type::Offer,
                   FileFrames::offer({1, 1, QCryptographicHash::hash(content, QCryptographicHash::Sha256),
                                      QStringLiteral("x.txt")}));
        QTRY_COMPARE_WITH_TIMEOUT(older.peer.socket.state(), QAbstractSocket::UnconnectedState, timeoutMs);
        QVERIFY(!listener.shows(QStringLiteral("127.0.0.1 wants to send you")));
    }

    void declinedFileLeavesNothing()
    {
        Call call;
        QVERIFY2(call.start(), qPrintable(call.failure));
        const QString path = call.caller.directory.filePath(QStringLiteral("notes.txt"));
        QCOMPARE(writeRandomFile(path, 5000), QString());
        QVERIFY2(call.caller.offer(path), qPrintable(call.caller.program.failure()));
        QVERIFY(call.listener.asked(QStringLiteral("127.0.0.1 wants to send you notes.txt, 5.0 kB")));
        QVERIFY(call.listener.program.key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(
            call.caller.conversation().contains(QStringLiteral("127.0.0.1 did not take notes.txt: your friend declined it")),
            timeoutMs);
        QVERIFY(call.listener.conversation().contains(QStringLiteral("Declined notes.txt")));
        QVERIFY(QDir(call.listener.downloads()).entryList(QDir::Files).isEmpty());
    }

    // Cancel on either side ends the transfer on both, leaves no partial file, and the call goes on.
    // The file is the large one of these cases: its size needs more than 32 bits. It is nearly all
    // holes, which the sender hashes without reading; the listener's download folder has room for
    // it whatever this machine's disk has free.
    void cancelOnEitherSideEndsItOnBoth_data()
    {
        QTest::addColumn<bool>("senderCancels");
        QTest::addColumn<QString>("cancellerLine");
        QTest::addColumn<QString>("otherLine");
        QTest::newRow("sender") << true << QStringLiteral("Cancelled sending big.bin")
                                << QStringLiteral("127.0.0.1 stopped sending big.bin: your friend cancelled it");
        QTest::newRow("receiver") << false << QStringLiteral("Cancelled receiving big.bin from 127.0.0.1")
                                  << QStringLiteral("Sending big.bin to 127.0.0.1 ended: your friend cancelled it");
    }
    void cancelOnEitherSideEndsItOnBoth()
    {
        QFETCH(bool, senderCancels);
        QFETCH(QString, cancellerLine);
        QFETCH(QString, otherLine);
        Call call;
        call.listener.ownDownloadFilesystem(QStringLiteral("6g"));
        QVERIFY2(call.start(), qPrintable(call.failure));
        const QString path = call.caller.directory.filePath(QStringLiteral("big.bin"));
        QCOMPARE(writeSparseFile(path, qint64(4) * 1024 * 1024 * 1024), QString());
        // Slow on the way however quick the machine, so it is cancelled midway.
        call.relay->limitRate(2 * 1024 * 1024);
        QVERIFY2(call.caller.offer(path), qPrintable(call.caller.program.failure()));
        QVERIFY(call.listener.asked(QStringLiteral("127.0.0.1 wants to send you big.bin, 4.3 GB"), longTimeoutMs));
        QVERIFY(call.listener.save());
        QTRY_VERIFY_WITH_TIMEOUT(call.listener.shows(QStringLiteral("Receiving big.bin: ")), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(call.caller.shows(QStringLiteral("Sending big.bin: ")), timeoutMs);

        Side& canceller = senderCancels ? call.caller : call.listener;
        Side& other = senderCancels ? call.listener : call.caller;
        QVERIFY(canceller.program.selectTab(messageCenterTab) && canceller.program.clickControl(L("cmdCancelFile")));
        QTRY_VERIFY_WITH_TIMEOUT(canceller.conversation().contains(cancellerLine), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(other.conversation().contains(otherLine), timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(QDir(call.listener.downloadsInside()).entryList(QDir::Files), QStringList(), timeoutMs);
        QVERIFY(!call.listener.conversation().contains(QStringLiteral("Saved big.bin")));

        const QString line = QStringLiteral("still talking");
        QVERIFY2(call.caller.sendLine(line), qPrintable(call.caller.program.failure()));
        QTRY_VERIFY_WITH_TIMEOUT(call.listener.conversation().contains(line), timeoutMs);
    }

    // The receiver's download folder is a small filesystem of the test's own, which fills while
    // the file comes in: both sides say why it failed, the partial file goes, what was already in
    // the folder stays, and the call goes on.
    void aDiskThatFillsFailsClearlyOnBothSides()
    {
        Call call;
        call.listener.ownDownloadFilesystem(QStringLiteral("64m"));
        QVERIFY2(call.start(), qPrintable(call.failure));
        const QString inside = call.listener.downloadsInside();
        const QByteArray kept("a file saved before");
        QFile keep(inside + QStringLiteral("/kept.txt"));
        QVERIFY2(keep.open(QIODevice::WriteOnly) && keep.write(kept) == kept.size(), qPrintable(keep.errorString()));
        keep.close();

        const QString path = call.caller.directory.filePath(QStringLiteral("film.bin"));
        QCOMPARE(writeRandomFile(path, 48 * 1024 * 1024), QString());
        QVERIFY2(call.caller.offer(path), qPrintable(call.caller.program.failure()));
        QVERIFY(call.listener.asked(QStringLiteral("127.0.0.1 wants to send you film.bin, 50 MB")));
        // Something else takes most of the room while the box is open.
        QCOMPARE(writeRandomFile(inside + QStringLiteral("/other.bin"), 40 * 1024 * 1024), QString());
        QVERIFY(call.listener.save());

        QTRY_VERIFY_WITH_TIMEOUT(call.listener.conversation().contains(
                                     QStringLiteral("Could not save film.bin from 127.0.0.1: the disk is full")),
                                 longTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(call.caller.conversation().contains(QStringLiteral(
                                     "Sending film.bin to 127.0.0.1 ended: it could not be saved: the disk is full")),
                                 timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(QDir(inside).entryList(QDir::Files),
                                  (QStringList{QStringLiteral("kept.txt"), QStringLiteral("other.bin")}), timeoutMs);
        QVERIFY(keep.open(QIODevice::ReadOnly));
        QCOMPARE(keep.readAll(), kept);

        const QString line = QStringLiteral("the call goes on");
        QVERIFY2(call.caller.sendLine(line), qPrintable(call.caller.program.failure()));
        QTRY_VERIFY_WITH_TIMEOUT(call.listener.conversation().contains(line), timeoutMs);
    }

    // Orca reads the box that offers a file, and now and then how far it is.
    void orcaReadsTheOfferAndTheProgress()
    {
        Call call;
        call.listener.reader = std::make_unique<ScreenReader>(call.listener.desktop, call.listener.bus);
        if (!call.start() && call.listener.reader->unavailable())
            YAMMERLY_SKIP(call.listener.reader->failure().toUtf8());
        QVERIFY2(call.failure.isEmpty(), qPrintable(call.failure));
        ScreenReader& orca = *call.listener.reader;
        const QString path = call.caller.directory.filePath(QStringLiteral("big.bin"));
        QCOMPARE(writeSparseFile(path, qint64(64) * 1024 * 1024), QString());
        // Four seconds on the way, however quick the machine: each quarter comes with its speed.
        call.relay->limitRate(16 * 1024 * 1024);
        int from = int(orca.spoken().size());
        QVERIFY2(call.caller.offer(path), qPrintable(call.caller.program.failure()));
        const QString question = QStringLiteral("127.0.0.1 wants to send you big.bin, 67 MB");
        QVERIFY(call.listener.asked(question, longTimeoutMs));
        QVERIFY2(orca.waitToSay(from, question, timeoutMs) >= 0, qPrintable(orca.transcript(from)));
        from = int(orca.spoken().size());
        QVERIFY(call.listener.program.key(QStringLiteral("Return")));
        const auto progress = [](const QString& said) {
            return said.contains(QStringLiteral("Receiving big.bin: ")) && said.contains(u'%') &&
                   said.contains(QStringLiteral(" left"));
        };
        QVERIFY2(orca.waitForSpeech(from, progress, longTimeoutMs) >= 0, qPrintable(orca.transcript(from)));
        QTRY_VERIFY_WITH_TIMEOUT(call.listener.conversation().contains(QStringLiteral("Saved big.bin")), longTimeoutMs);
        // Now and then: a quarter at a time, not every percent.
        int heard = 0;
        for (const QString& said : orca.spoken().mid(from))
            heard += progress(said) ? 1 : 0;
        QVERIFY2(heard <= 3, qPrintable(orca.transcript(from)));
    }

    void offerOnAClassicCallSaysWhyItCannot()
    {
        Call call;
        QVERIFY2(call.start(false), qPrintable(call.failure));
        QVERIFY(call.caller.program.selectTab(messageCenterTab));
        QVERIFY(call.caller.program.clickControl(L("cmdSendFile")));
        QTRY_COMPARE_WITH_TIMEOUT(call.caller.status(), QStringLiteral("Files need a private call"), timeoutMs);
        // Nothing of it reached the classic wire.
        QCOMPARE(call.relay->forwarded(), 0);
    }

    // The call is cut at about half way; in a new private call the same file is offered again and
    // goes on from where it stopped, and the whole file is checked.
    void droppedFileContinuesInTheNextCall()
    {
        Call call;
        QVERIFY2(call.start(), qPrintable(call.failure));
        const QString path = call.caller.directory.filePath(QStringLiteral("film.bin"));
        const qint64 size = 16 * 1024 * 1024;
        QCOMPARE(writeRandomFile(path, size), QString());
        call.relay->cutAfter(size / 2);
        QVERIFY2(call.caller.offer(path), qPrintable(call.caller.program.failure()));
        QVERIFY(call.listener.asked(QStringLiteral("127.0.0.1 wants to send you film.bin")));
        QVERIFY(call.listener.save());
        QTRY_VERIFY_WITH_TIMEOUT(call.relay->cut(), longTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(call.listener.conversation().contains(QStringLiteral("film.bin from 127.0.0.1 stopped at")),
                                 timeoutMs);
        const QStringList partials = QDir(call.listener.downloads()).entryList({QStringLiteral("*.part")}, QDir::Files);
        QCOMPARE(partials.size(), 1);
        const qint64 kept = QFileInfo(call.listener.downloads() + QLatin1Char('/') + partials.front()).size();
        QVERIFY2(kept > size / 4 && kept < size, qPrintable(QString::number(kept)));

        // Listen and call again.
        QVERIFY(call.listener.program.selectTab(2) && call.listener.program.clickControl(L("cmdListen")));
        QTRY_COMPARE_WITH_TIMEOUT(call.listener.status(), QStringLiteral("Listening For Connection Request"), timeoutMs);
        QVERIFY(call.caller.program.selectTab(2) && call.caller.program.clickControl(L("cmdConnect")));
        QTRY_COMPARE_WITH_TIMEOUT(call.caller.status(), established, timeoutMs);
        QVERIFY2(call.caller.offer(path), qPrintable(call.caller.program.failure()));
        QVERIFY(call.listener.asked(QStringLiteral("127.0.0.1 wants to send you film.bin, 17 MB. ")));
        QVERIFY(call.listener.save());
        QTRY_VERIFY_WITH_TIMEOUT(call.listener.conversation().contains(QStringLiteral("Saved film.bin")), longTimeoutMs);
        QVERIFY(call.listener.conversation().contains(QStringLiteral("where it stopped")));
        QCOMPARE(sha256Of(call.listener.downloads() + QStringLiteral("/film.bin")), sha256Of(path));
        QVERIFY(QDir(call.listener.downloads()).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(FileTransferTest)
#include "tst_filetransfer.moc"
