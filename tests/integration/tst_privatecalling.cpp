#include "AccessibilityBus.h"
#include "AtspiProbe.h"
#include "Desktop.h"
#include "FreePort.h"
#include "PrivateCall.h"
#include "PrivateCallPeer.h"
#include "RunningProgram.h"
#include "SinkRecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using L = QLatin1StringView;
using namespace PrivateCall;

namespace {

constexpr int messageCenterTab = 1;
constexpr int timeoutMs = 15000;
const QString established = QStringLiteral("Connection Has Been Established!");
const QString codePrefix = QStringLiteral("Private call. Compare this code with your friend: ");

// One copy of the real program on a desktop of its own, read from outside as a screen reader reads it.
struct Side {
    Desktop desktop;
    AccessibilityBus bus{desktop};
    RunningProgram program{desktop};
    QTemporaryDir directory;
    std::unique_ptr<AtspiProbe> probe;
    std::unique_ptr<SinkRecorder> sink;

    QString start(const QStringList& arguments, bool recordSound = false)
    {
        if (!desktop.start())
            return desktop.failure();
        if (!bus.start())
            return bus.failure();
        probe = std::make_unique<AtspiProbe>(bus.accessibilityAddress());
        if (!probe->start())
            return probe->failure();
        if (recordSound) {
            sink = std::make_unique<SinkRecorder>(desktop);
            if (!sink->start())
                return sink->failure();
        }
        program.addEnvironment(bus.environment());
        program.setArguments(arguments);
        if (!directory.isValid() || !program.start(directory.path()))
            return program.failure();
        return {};
    }

    QString status() const { return probe->statusText(); }
    QString code() const { return probe->privateCallCode(); }
    QString conversation() const
    {
        const AtspiProbe::Object transcript = probe->findNamed(QStringLiteral("Conversation"));
        return transcript.isValid() ? probe->text(transcript) : QString();
    }
    bool shows(const QString& namePrefix) const { return probe->findNamed(namePrefix).isValid(); }

    // Types into a box of the Message Center and presses its button once the box holds the text:
    // xdotool types a character without a key by remapping a spare one, and on a busy desktop such
    // a character can come out wrong or not at all, so the text is typed again then.
    bool send(L box, L button, const QString& text)
    {
        const QString name = box == L("txtMessage") ? QStringLiteral("Message")
                             : box == L("txtPopup") ? QStringLiteral("Popup note")
                                                    : QStringLiteral("Web site address");
        if (!program.selectTab(messageCenterTab))
            return false;
        const AtspiProbe::Object field = probe->find(QStringLiteral("text"), name);
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!program.replaceText(box, text))
                return false;
            if (QTest::qWaitFor([&] { return probe->text(field) == text; }, 5000))
                return program.clickControl(button);
        }
        return false;
    }
};

// A relay of the test's own between caller and listener: passes every byte on and keeps a copy.
class Relay : public QObject {
public:
    explicit Relay(quint16 listenerPort)
        : m_listenerPort(listenerPort)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_front = m_server.nextPendingConnection();
            m_back = new QTcpSocket(this);
            connect(m_front, &QIODevice::readyRead, this, [this] { pass(m_front, m_back); });
            connect(m_back, &QIODevice::readyRead, this, [this] { pass(m_back, m_front); });
            connect(m_back, &QAbstractSocket::connected, this, [this] { pass(m_front, m_back); });
            m_back->connectToHost(QHostAddress::LocalHost, m_listenerPort);
        });
    }
    quint16 port() const { return m_server.serverPort(); }

    QByteArray captured;

private:
    void pass(QTcpSocket* from, QTcpSocket* to)
    {
        if (to->state() != QAbstractSocket::ConnectedState)
            return;
        const QByteArray bytes = from->readAll();
        captured += bytes;
        to->write(bytes);
    }

    QTcpServer m_server;
    quint16 m_listenerPort;
    QTcpSocket* m_front = nullptr;
    QTcpSocket* m_back = nullptr;
};

// Hands over the descriptors of the calls it takes, for a socket of the test to take on.
class DescriptorServer : public QTcpServer {
public:
    std::vector<qintptr> descriptors;

protected:
    void incomingConnection(qintptr descriptor) override { descriptors.push_back(descriptor); }
};

// Feeds one end's received frames to its exchange and sends what the exchange answers.
bool pump(PrivateCallPeer& end, CommitExchange& exchange, std::size_t& taken)
{
    for (; taken < end.frames.size(); ++taken) {
        const CommitExchange::Step step = exchange.receive(end.frames[taken]);
        if (step.failure)
            return false;
        end.socket.write(step.send);
    }
    end.socket.flush();
    return true;
}

QByteArray randomValue(char fill)
{
    return QByteArray(valueSize, fill);
}

} // namespace

// Private calls between two copies of the real program, and against ends of the test's own that
// break the rules on purpose.
class PrivateCallTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void privateCallCarriesEverythingAndTheWireHoldsNoPlaintext()
    {
        Side listener, caller;
        const quint16 port = freePort();
        QString failure =
            listener.start({QStringLiteral("--listen"), QStringLiteral("--port"), QString::number(port)}, true);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), QStringLiteral("Listening For Connection Request"), timeoutMs);
        Relay relay(port);
        failure = caller.start({QStringLiteral("--private"), QStringLiteral("--port"), QString::number(relay.port()),
                                QStringLiteral("127.0.0.1")});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        QTRY_COMPARE_WITH_TIMEOUT(caller.status(), established, timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), established, timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!caller.code().isEmpty() && !listener.code().isEmpty(), timeoutMs);
        QCOMPARE(caller.code(), listener.code());
        QCOMPARE(caller.code().split(u' ').size(), 4);
        // Both screen readers were told the code as it came.
        for (const Side* side : {&listener, &caller}) {
            const AtspiProbe::Object label = side->probe->findNamed(codePrefix);
            QTRY_VERIFY_WITH_TIMEOUT(side->probe->insertedTexts(label).contains(codePrefix + side->code()), timeoutMs);
        }

        const QString line = QStringLiteral(u"secret line with caret^shown part \u4E2D\u6587");
        QVERIFY2(caller.send(L("txtMessage"), L("cmdSend"), line), qPrintable(caller.program.failure()));
        QTRY_VERIFY_WITH_TIMEOUT(listener.conversation().contains(QStringLiteral(u"shown part \u4E2D\u6587")),
                                 timeoutMs);
        QVERIFY(!listener.conversation().contains(QStringLiteral("secret line")));
        const QString answer = QStringLiteral("an answer from the listener");
        QVERIFY2(listener.send(L("txtMessage"), L("cmdSend"), answer), qPrintable(listener.program.failure()));
        QTRY_VERIFY_WITH_TIMEOUT(caller.conversation().contains(answer), timeoutMs);

        const QString link = QStringLiteral("https://private.example/hidden-path");
        QVERIFY2(caller.send(L("txtURL"), L("cmdWebSite"), link), qPrintable(caller.program.failure()));
        QTRY_COMPARE_WITH_TIMEOUT(listener.desktop.browserRequests(), QStringList{link}, timeoutMs);

        // The listener's connection sound has ended: what it hears now is the peer's cue.
        QTRY_VERIFY_WITH_TIMEOUT(listener.sink->quietFor(500), timeoutMs);
        const qint64 mark = listener.sink->count();
        QVERIFY2(caller.program.selectTab(messageCenterTab) && caller.program.clickControl(L("cmdLaugh")),
                 qPrintable(caller.program.failure()));
        QTRY_VERIFY_WITH_TIMEOUT(listener.sink->heardSince(mark), timeoutMs);

        // Last, as its box holds the listener's events while open.
        const QString note = QStringLiteral("a private note");
        QVERIFY2(caller.send(L("txtPopup"), L("cmdPopUp"), note), qPrintable(caller.program.failure()));
        QTRY_VERIFY_WITH_TIMEOUT(listener.shows(note), timeoutMs);

        QVERIFY(relay.captured.startsWith("\x16\x03"));
        for (const QString& plain : {line, answer, link, note, QStringLiteral("secret"), QStringLiteral("hidden-path"),
                                     QStringLiteral("private note"), QStringLiteral("listener")}) {
            QVERIFY2(!relay.captured.contains(plain.toUtf8()), qPrintable(plain));
            QVERIFY2(!relay.captured.contains(plain.toLatin1()), qPrintable(plain));
        }
    }

    // A relay that holds a TLS session of its own with each end, with its own certificates, and
    // runs the exchange with each: both calls go through, and the two codes differ.
    void manInTheMiddleMakesTheCodesDiffer()
    {
        Side listener, caller;
        const quint16 port = freePort();
        QString failure = listener.start({QStringLiteral("--listen"), QStringLiteral("--port"), QString::number(port)});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), QStringLiteral("Listening For Connection Request"), timeoutMs);

        DescriptorServer middle;
        QVERIFY(middle.listen(QHostAddress::LocalHost, 0));
        failure = caller.start({QStringLiteral("--private"), QStringLiteral("--port"),
                                QString::number(middle.serverPort()), QStringLiteral("127.0.0.1")});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_VERIFY_WITH_TIMEOUT(!middle.descriptors.empty(), timeoutMs);
        const qintptr descriptor = middle.descriptors.front();
        PrivateCallPeer towardCaller, towardListener;
        QVERIFY(towardCaller.answer(descriptor));
        QVERIFY(towardListener.call(port));

        CommitExchange asListener(CommitExchange::Role::Listener, randomValue('m'), towardCaller.ownCertificate(),
                                  towardCaller.peerCertificate());
        CommitExchange asCaller(CommitExchange::Role::Caller, randomValue('n'), towardListener.ownCertificate(),
                                towardListener.peerCertificate());
        towardListener.socket.write(asCaller.start());
        std::size_t fromCaller = 0, fromListener = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                return pump(towardCaller, asListener, fromCaller) && pump(towardListener, asCaller, fromListener) &&
                       asListener.agreed() && asCaller.agreed();
            },
            timeoutMs));

        QTRY_VERIFY_WITH_TIMEOUT(!caller.code().isEmpty() && !listener.code().isEmpty(), timeoutMs);
        QCOMPARE(caller.code(), asListener.code().join(u' '));
        QCOMPARE(listener.code(), asCaller.code().join(u' '));
        QVERIFY(caller.code() != listener.code());
        QCOMPARE(caller.status(), established);
    }

    void callerThatBreaksItsCommitmentIsRefused_data()
    {
        QTest::addColumn<bool>("commits");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("reveals without committing") << false << CommitExchange::notCommittedDescription();
        QTest::newRow("reveals another value") << true << CommitExchange::mismatchDescription();
    }

    void callerThatBreaksItsCommitmentIsRefused()
    {
        QFETCH(bool, commits);
        QFETCH(QString, refusal);
        Side listener;
        const quint16 port = freePort();
        const QString failure =
            listener.start({QStringLiteral("--listen"), QStringLiteral("--port"), QString::number(port)});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), QStringLiteral("Listening For Connection Request"), timeoutMs);

        PrivateCallPeer cheat;
        QVERIFY(cheat.call(port));
        if (commits) {
            cheat.send(FrameType::Commit, commitment(randomValue('a')));
            QVERIFY(cheat.waitForFrames(1));
        }
        cheat.send(FrameType::Reveal, randomValue('z'));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), refusal, timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(cheat.socket.state(), QAbstractSocket::UnconnectedState, timeoutMs);
        QVERIFY(listener.code().isEmpty());
    }

    // The classic program on the other end answers nothing to the handshake: the call ends with a
    // message within its ten seconds, and the classic end saw one line of bytes and the hang-up.
    void privateCallToAClassicPeerFails()
    {
        QTcpServer classic;
        QVERIFY(classic.listen(QHostAddress::LocalHost, 0));
        Side caller;
        const QString failure = caller.start({QStringLiteral("--private"), QStringLiteral("--port"),
                                              QString::number(classic.serverPort()), QStringLiteral("127.0.0.1")});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_VERIFY_WITH_TIMEOUT(classic.hasPendingConnections(), timeoutMs);
        QTcpSocket* peer = classic.nextPendingConnection();
        QByteArray seen;
        connect(peer, &QIODevice::readyRead, this, [&] { seen += peer->readAll(); });
        QElapsedTimer since;
        since.start();
        // Ten seconds of the program's own, and the margin of a loaded machine.
        QTRY_COMPARE_WITH_TIMEOUT(caller.status(),
                                  QStringLiteral("Your friend's program did not answer a private call"), 20000);
        QVERIFY2(since.elapsed() > 9000, "gave up before its ten seconds");
        QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::UnconnectedState, timeoutMs);
        seen += peer->readAll();
        QVERIFY(seen.startsWith("\x16\x03"));
        QCOMPARE(tellKind(seen), CallKind::Private);
        QVERIFY(caller.code().isEmpty());
    }

    // What the listener's user sends while it is not yet known what kind of call came in goes out
    // once it is, in that kind's form.
    void earlySendsOfTheListenerGoOutInTheRightForm_data()
    {
        QTest::addColumn<bool>("privateCall");
        QTest::newRow("classic caller") << false;
        QTest::newRow("private caller") << true;
    }

    void earlySendsOfTheListenerGoOutInTheRightForm()
    {
        QFETCH(bool, privateCall);
        Side listener;
        const quint16 port = freePort();
        const QString failure =
            listener.start({QStringLiteral("--listen"), QStringLiteral("--port"), QString::number(port)});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), QStringLiteral("Listening For Connection Request"), timeoutMs);
        QVERIFY(listener.program.selectTab(messageCenterTab));
        QVERIFY(listener.program.clickControl(L("txtMessage")));
        const QString early = QStringLiteral("early words");

        if (!privateCall) {
            QTcpSocket raw;
            QByteArray arrived;
            connect(&raw, &QIODevice::readyRead, this, [&] { arrived += raw.readAll(); });
            raw.connectToHost(QHostAddress::LocalHost, port);
            QTRY_COMPARE_WITH_TIMEOUT(listener.status(), established, timeoutMs);
            QVERIFY(listener.program.type(early) && listener.program.key(QStringLiteral("Return")));
            QTRY_COMPARE_WITH_TIMEOUT(arrived, early.toLatin1(), timeoutMs);
            return;
        }

        // A caller of the test's own, which holds back its commitment until the line is typed.
        PrivateCallPeer caller;
        QVERIFY(caller.call(port));
        QTRY_COMPARE_WITH_TIMEOUT(listener.status(), established, timeoutMs);
        QVERIFY(listener.program.type(early) && listener.program.key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(listener.conversation().contains(early), timeoutMs);
        QTest::qWait(300);
        QVERIFY(caller.frames.empty());

        CommitExchange exchange(CommitExchange::Role::Caller, randomValue('c'), caller.ownCertificate(),
                                caller.peerCertificate());
        caller.socket.write(exchange.start());
        std::size_t taken = 0;
        QVERIFY(QTest::qWaitFor([&] { return pump(caller, exchange, taken) && exchange.agreed(); }, timeoutMs));
        QVERIFY(caller.waitForFrames(2));
        QCOMPARE(caller.frames[1].type, char(FrameType::Message));
        QCOMPARE(bytesToText(caller.frames[1].payload), early);
        QTRY_COMPARE_WITH_TIMEOUT(listener.code(), exchange.code().join(u' '), timeoutMs);
    }
};

QTEST_GUILESS_MAIN(PrivateCallTest)
#include "tst_privatecalling.moc"
