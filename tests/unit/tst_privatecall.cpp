/*
 * Checks private calls from the bottom up: the word list, the code, the commit exchange, the
 * frames and the telling of call kinds are tried on bytes in memory, then calls are run through
 * real sockets on the loopback address. In a call the caller commits to a value, the listener
 * answers with its own, the caller reveals, and both work out a four-word code from the two
 * certificates and the two values. An End records what its Winsock signals, and the tests wait on
 * those records with the QTRY_ macros, which keep the event loop turning; both ends live on one
 * thread, so a plain blocking wait would starve the other end. Callers that must be slow, silent
 * or dishonest are played by raw sockets or PrivateCallPeer.
 */
#include "PrivateCall.h"
#include "PrivateCallPeer.h"
#include "PrivateChannel.h"
#include "PrivateIdentity.h"
#include "Winsock.h"

#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace PrivateCall;

namespace {

const QString loopback = QStringLiteral("127.0.0.1");

// Has the full length the exchange demands, so a test that passes value('z') for value('a') fails
// on the content and not on the length.
QByteArray value(char fill)
{
    return QByteArray(valueSize, fill);
}

// The first bytes a private caller really sends: this program's own TLS client, caught raw.
QByteArray realClientHello()
{
    // The server takes the connection but never answers, so the caller cannot get past its opening
    // and what arrives is its hello alone.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    Winsock caller;
    caller.setPlacePrivateCalls(true);
    caller.Connect(loopback, QString::number(server.serverPort()));
    // An empty result stands for failure; the caller of this function catches it by checking the
    // size before using the bytes.
    if (!QTest::qWaitFor([&] { return server.hasPendingConnections(); }))
        return {};
    QTcpSocket* raw = server.nextPendingConnection();
    QByteArray bytes;
    (void)QTest::qWaitFor([&] {
        // Polled until a whole TLS record is in. Its header is five bytes, the last two being the
        // payload length, high byte first: 0x02 0x00 is 512, so 517 bytes are awaited. The first
        // size test must come first, since it keeps bytes[3] and bytes[4] from being read too
        // early.
        bytes += raw->readAll();
        return bytes.size() >= 5 && bytes.size() >= 5 + ((quint8(bytes[3]) << 8) | quint8(bytes[4]));
    });
    return bytes;
}

// A Winsock as the window has it: calls are accepted on the listening socket, arrivals read at once.
class End : public QObject {
public:
    End()
    {
        socket.setAnswerPrivateCalls(true);
        // The listening socket itself takes the call, so it has to stop listening before Accept.
        // An End therefore takes one call and then listens no more; several tests below rely on
        // that to show that a connection was not offered.
        connect(&socket, &SocketControl::connectionRequest, this, [this](qint32 id) {
            socket.Close();
            socket.Accept(id);
        });
        connect(&socket, &SocketControl::connected, this, [this] { events.append(QStringLiteral("connected")); });
        // The code is stored before the event is logged, and the log keeps its place among the
        // other events, so a test can check that the code came before "connected".
        connect(&socket, &SocketControl::privateCallCode, this, [this](const QString& c) {
            code = c;
            events.append(QStringLiteral("code"));
        });
        // One entry for each arrival signalled, which lets tests count messages as well as compare
        // their text.
        connect(&socket, &SocketControl::dataArrival, this, [this] {
            QString data;
            socket.GetData(data);
            messages.append(data);
        });
        connect(&socket, &SocketControl::closed, this, [this] { events.append(QStringLiteral("closed")); });
        // Errors are kept apart from events, so a test can compare the whole event list without
        // the wording of a failure getting in the way.
        connect(&socket, &SocketControl::error, this,
                [this](int, const QString& description) { errors.append(description); });
    }

    // Port 0 lets the system choose a free port, so the tests do not clash with each other or with
    // other programs. The number is known only after Listen, hence the order.
    quint16 listen()
    {
        socket.setLocalPort(0);
        socket.Listen();
        return quint16(socket.LocalPort());
    }

    Winsock socket;
    QStringList events;
    QString code;
    QStringList messages;
    QStringList errors;
};

// Both ends of a frame exchange in memory, each fed what the other sends.
QStringList runExchange(CommitExchange& caller, CommitExchange& listener, QString* failure = nullptr)
{
    FrameReader toListener, toCaller;
    toListener.append(caller.start());
    // Two rounds are enough for an honest run: in the first the commitment goes over, the value
    // comes back and the reveal is queued; in the second the listener reads the reveal. The fixed
    // limit ends the loop even if the two sides kept answering each other.
    for (int round = 0; round < 4; ++round) {
        while (std::optional<Frame> f = toListener.next()) {
            const CommitExchange::Step step = listener.receive(*f);
            if (step.failure && failure)
                *failure = *step.failure;
            toCaller.append(step.send);
        }
        while (std::optional<Frame> f = toCaller.next()) {
            const CommitExchange::Step step = caller.receive(*f);
            if (step.failure && failure)
                *failure = *step.failure;
            toListener.append(step.send);
        }
    }
    // Empty unless both ends agreed on the same code, so a test that finds four words has also
    // shown that the exchange finished on both sides.
    return caller.agreed() && listener.agreed() && caller.code() == listener.code() ? caller.code() : QStringList();
}

} // namespace

// Slots ending in _data supply the rows for the slot of the same name, which then runs once for
// each row and builds its own sockets, so no state passes from one row or test to the next.
class TestPrivateCall : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wordListHas256DistinctCommonWords()
    {
        // The set drops repeats: of 256 words with one listed twice it would hold 255.
        QSet<QString> seen;
        for (QLatin1StringView word : wordList()) {
            QVERIFY2(!word.isEmpty() && word.size() <= 8, word.data());
            for (char c : word)
                QVERIFY2(c >= 'a' && c <= 'z', word.data());
            seen.insert(QString(word));
        }
        QCOMPARE(seen.size(), 256);
    }

    // Each end works out the code from its own side; the two must meet, and every input counts.
    void bothEndsReachTheSameCodeAndEveryInputChangesIt()
    {
        const QByteArray callerCert("caller certificate"), listenerCert("listener certificate");
        // Each exchange takes its own certificate first and the other end's second, so the pair is
        // swapped between the two ends. codeWords instead takes caller before listener, whichever
        // end works it out.
        CommitExchange caller(CommitExchange::Role::Caller, value('a'), callerCert, listenerCert);
        CommitExchange listener(CommitExchange::Role::Listener, value('b'), listenerCert, callerCert);
        const QStringList code = runExchange(caller, listener);
        QCOMPARE(code.size(), 4);
        // The same code worked out directly from the four inputs, to show that the exchange adds
        // nothing else to it.
        QCOMPARE(code, codeWords(callerCert, listenerCert, value('a'), value('b')));
        for (const QString& word : code)
            QVERIFY(std::find(wordList().begin(), wordList().end(), QLatin1StringView(word.toLatin1())) !=
                    wordList().end());

        // The roles are part of it: swapping who called gives another code.
        QVERIFY(codeWords(listenerCert, callerCert, value('b'), value('a')) != code);
        // From here each line changes one input and leaves the other three alone, so an input
        // dropped from the calculation would show as an equal code.
        QVERIFY(codeWords(callerCert, QByteArray("other certificate"), value('a'), value('b')) != code);
        QVERIFY(codeWords(callerCert, listenerCert, value('c'), value('b')) != code);
        QVERIFY(codeWords(callerCert, listenerCert, value('a'), value('c')) != code);
    }

    // A man in the middle holds one session with each end: each end hashes the certificates it
    // saw, so the codes the two people read out differ.
    void aManInTheMiddleGetsTwoDifferentCodes()
    {
        // Two complete sessions, with the middle showing M1 to the caller and M2 to the listener.
        // Both finish without a failure, as the four words from each show; the certificates seen
        // and the values differ, so only comparing the codes gives the middle away.
        CommitExchange caller(CommitExchange::Role::Caller, value('a'), "A", "M1");
        CommitExchange middleAsListener(CommitExchange::Role::Listener, value('m'), "M1", "A");
        CommitExchange middleAsCaller(CommitExchange::Role::Caller, value('n'), "M2", "B");
        CommitExchange listener(CommitExchange::Role::Listener, value('b'), "B", "M2");
        const QStringList one = runExchange(caller, middleAsListener);
        const QStringList other = runExchange(middleAsCaller, listener);
        QCOMPARE(one.size(), 4);
        QCOMPARE(other.size(), 4);
        QVERIFY(one != other);
    }

    void theListenerRefusesACallerThatBreaksItsCommitment_data()
    {
        QTest::addColumn<QByteArray>("frames");
        QTest::addColumn<QString>("failure");
        // A valid opening for the rows that must get past the first step, so that their failure
        // comes from the second frame.
        const QByteArray commit = frame(FrameType::Commit, commitment(value('a')));
        QTest::newRow("reveal without commitment")
            << frame(FrameType::Reveal, value('a')) << CommitExchange::notCommittedDescription();
        QTest::newRow("value without commitment")
            << frame(FrameType::Value, value('a')) << CommitExchange::notCommittedDescription();
        // The right length but not the value committed to. This is the one row that ends in the
        // mismatch text; a reveal of the wrong length, further down, counts as a broken exchange
        // instead.
        QTest::newRow("reveal of another value")
            << commit + frame(FrameType::Reveal, value('z')) << CommitExchange::mismatchDescription();
        QTest::newRow("message before the reveal")
            << commit + frame(FrameType::Message, "hi") << CommitExchange::brokenDescription();
        // Without a commitment, a message is reported as a broken exchange, while a reveal or a
        // value in the same place is reported as not committed.
        QTest::newRow("message first") << frame(FrameType::Message, "hi") << CommitExchange::brokenDescription();
        QTest::newRow("short commitment") << frame(FrameType::Commit, "abc") << CommitExchange::brokenDescription();
        QTest::newRow("short reveal") << commit + frame(FrameType::Reveal, "a") << CommitExchange::brokenDescription();
        QTest::newRow("second commitment") << commit + commit << CommitExchange::brokenDescription();
    }

    void theListenerRefusesACallerThatBreaksItsCommitment()
    {
        QFETCH(QByteArray, frames);
        QFETCH(QString, failure);
        CommitExchange listener(CommitExchange::Role::Listener, value('b'), "B", "A");
        FrameReader reader;
        reader.append(frames);
        std::optional<QString> seen;
        // Stops at the first failure, since what follows it has no meaning. Were no frame refused,
        // seen would stay empty and the comparison below would fail.
        while (std::optional<Frame> f = reader.next()) {
            if (const CommitExchange::Step step = listener.receive(*f); step.failure) {
                seen = step.failure;
                break;
            }
        }
        QCOMPARE(seen, std::optional<QString>(failure));
        QVERIFY(!listener.agreed());
    }

    void theCallerAcceptsOnlyAValueAnswer()
    {
        // Three frames of the wrong type, then one of the right type whose payload is too short:
        // both type and length have to be right.
        for (const QByteArray& answer :
             {frame(FrameType::Commit, commitment(value('b'))), frame(FrameType::Reveal, value('b')),
              frame(FrameType::Message, "x"), frame(FrameType::Value, "short")}) {
            // A new caller for each answer, so that a failure from the answer before cannot pass
            // for this one's.
            CommitExchange caller(CommitExchange::Role::Caller, value('a'), "A", "B");
            FrameReader reader;
            reader.append(answer);
            // Each answer is one whole frame, so next() has a frame to give and may be
            // dereferenced.
            QVERIFY(caller.receive(*reader.next()).failure);
            QVERIFY(!caller.agreed());
        }
    }

    void framesAreCutWhereverTheStreamBreaks()
    {
        // A frame is a type byte, four length bytes and the payload, so these take 8, 5 and 70005
        // bytes. In pieces of 7 the first cut falls inside "one", and the second piece holds its
        // last letter, the whole empty frame and the first byte of the third.
        const QByteArray stream = frame(FrameType::Message, "one") + frame(FrameType::Message, "") +
                                  frame(FrameType::Message, QByteArray(70000, 'x'));
        for (int piece : {1, 3, 7, 4096}) {
            FrameReader reader;
            QList<QByteArray> payloads;
            for (qsizetype at = 0; at < stream.size(); at += piece) {
                reader.append(stream.mid(at, piece));
                // One piece may complete several frames: at 4096 bytes the first append holds two
                // whole ones. Taking a single frame per append would leave the rest behind.
                while (std::optional<Frame> f = reader.next())
                    payloads.append(f->payload);
            }
            QCOMPARE(payloads, (QList<QByteArray>{"one", "", QByteArray(70000, 'x')}));
        }
        FrameReader huge;
        // The header alone claims 0x7fffffff bytes, about 2 GB. next() also gives nothing when it
        // merely needs more bytes, so failed() is what tells a hopeless stream from an unfinished
        // one.
        huge.append(QByteArray("M\x7f\xff\xff\xff", 5));
        QVERIFY(!huge.next());
        QVERIFY(huge.failed());

        // A frame of the largest length is whole; one byte more fails before its payload comes.
        FrameReader largest;
        largest.append(frame(FrameType::Message, QByteArray(maxPayload, 'y')));
        const std::optional<Frame> whole = largest.next();
        QVERIFY(whole && whole->payload.size() == maxPayload && !largest.failed());
        FrameReader beyond;
        // Only the five header bytes are handed over, so the refusal has to rest on the length
        // they state.
        beyond.append(frame(FrameType::Message, QByteArray(maxPayload + 1, 'y')).first(5));
        QVERIFY(!beyond.next());
        QVERIFY(beyond.failed());
    }

    // A text longer than a frame goes out in frames of at most the largest length, cut between
    // characters, each read as a message of its own (as a classic call's long line is).
    void aTextLongerThanAFrameArrivesInWholeCharacters()
    {
        End listener, caller;
        caller.socket.setPlacePrivateCalls(true);
        QVERIFY(!caller.socket.Connect(loopback, QString::number(listener.listen())));
        // The two ends finish setting up at different moments, so both are awaited before anything
        // is sent.
        QTRY_VERIFY(!listener.code.isEmpty() && caller.events.contains(QStringLiteral("connected")));
        // Each of the 600000 characters takes two bytes, 1200003 bytes with the ending, so a cut
        // at an odd offset would split a character and spoil the text when it is read.
        const QString text = QString(600000, u'\u00E9') + QStringLiteral("end"); // 1.2 MB as UTF-8
        QVERIFY(!caller.socket.SendData(text));
        // The length is awaited first, with a longer limit because of the amount; the full text is
        // compared once, after everything has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(listener.messages.join(QString()).size(), text.size(), 20000);
        QCOMPARE(listener.messages.join(QString()), text);
        // Two pieces hold for the present maxPayload: one below 600002 bytes would need more, and
        // one of 1200003 or above would need a single piece.
        QCOMPARE(listener.messages.size(), 2);
        for (const QString& piece : std::as_const(listener.messages))
            QVERIFY(piece.toUtf8().size() <= maxPayload);
    }

    void tellingTheKindsApart()
    {
        const QByteArray hello = realClientHello();
        // Makes sure that the cuts below really shorten the hello, and that a failed capture stops
        // the test here.
        QVERIFY(hello.size() > bytesToDecide);
        QCOMPARE(tellKind(hello), CallKind::Private);
        QCOMPARE(tellKind(hello.left(bytesToDecide)), CallKind::Private);
        // Until there is enough of it, a ClientHello could still be a classic message.
        for (int n = 0; n < bytesToDecide; ++n)
            QCOMPARE(tellKind(hello.left(n)), CallKind::Undecided);

        // Works on a copy with one byte replaced, so each row built with it spoils a single field
        // of a genuine hello and tests the check on that field.
        const auto changed = [&](int at, char to) {
            QByteArray bytes = hello;
            bytes[at] = to;
            return bytes;
        };
        // The first two rows are shorter than bytesToDecide and still classic, as their first byte
        // already rules out a handshake. Rows with zero bytes inside give their length, because a
        // C string would end at the first zero. The session id length sits at offset 43, after 5
        // bytes of record header, 4 of handshake header, 2 of version and 32 of random; 32 is the
        // longest id allowed.
        const QList<QByteArray> classic = {
            "hello",
            "!",
            QByteArray("\x16", 1) + "a chat line that starts with the handshake byte",
            QByteArray("\x16\x03\x01\x00\x10", 5) + QByteArray(60, 'x'), // too short for a ClientHello
            changed(1, 2),                                               // not version 3
            changed(2, 9),                                               // no such minor version
            changed(5, 2),                                               // a ServerHello
            changed(8, 0),                                               // handshake length does not fill the record
            changed(10, 1),                                              // not a TLS 1.2/1.3 client version
            changed(43, 33),                                             // session id too long
            QByteArray(44, '\0'),
        };
        for (const QByteArray& bytes : classic)
            QCOMPARE(tellKind(bytes), CallKind::Classic);
    }

    void privateCallGoesThroughWithTheSameCodeAndOneMessageASend()
    {
        End listener, caller;
        caller.socket.setPlacePrivateCalls(true);
        QVERIFY(!caller.socket.Connect(loopback, QString::number(listener.listen())));
        // The whole list is compared, so this also shows that the code comes before "connected"
        // and that neither is announced twice.
        QTRY_COMPARE(caller.events, (QStringList{QStringLiteral("code"), QStringLiteral("connected")}));
        QTRY_VERIFY(!listener.code.isEmpty());
        QCOMPARE(caller.code, listener.code);
        QCOMPARE(caller.code.split(u' ').size(), 4);

        // Sent back to back, still two messages; text outside the 8-bit code page stays whole.
        const QString chinese = QStringLiteral(u"\u4E2D\u6587 \U0001F600");
        // TCP may deliver both sends in one read; the frames are what keep them apart.
        QVERIFY(!caller.socket.SendData(QStringLiteral("~")));
        QVERIFY(!caller.socket.SendData(chinese));
        QTRY_COMPARE(listener.messages, (QStringList{QStringLiteral("~"), chinese}));
        QVERIFY(!listener.socket.SendData(QStringLiteral("|note")));
        QTRY_COMPARE(caller.messages, QStringList{QStringLiteral("|note")});

        caller.socket.Close();
        QTRY_VERIFY(listener.events.contains(QStringLiteral("closed")));
        // An ordinary hang-up is reported as closed and must not also count as an error.
        QVERIFY(listener.errors.isEmpty() && caller.errors.isEmpty());
    }

    // The listener offers a call once it knows what it is; what it sends then goes out at once, each
    // send on its own. A connection that ends first is no call, and listening goes on.
    void aCallIsOfferedOnceItsKindIsKnown()
    {
        {
            End listener, caller;
            caller.socket.setPlacePrivateCalls(true);
            QVERIFY(!caller.socket.Connect(loopback, QString::number(listener.listen())));
            QTRY_COMPARE(listener.socket.State(), SocketControl::sckConnected);
            // Offered set up: the code follows at once, before any message.
            QTRY_VERIFY(!listener.code.isEmpty());
            QVERIFY(!listener.socket.SendData(QStringLiteral("one")));
            QVERIFY(!listener.socket.SendData(QStringLiteral("two")));
            QTRY_COMPARE(caller.messages, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
        }
        {
            End listener;
            const quint16 port = listener.listen();
            // Had the probe been offered as a call, the End would have accepted it and stopped
            // listening, and the raw socket after it would not get its turn.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(probe.waitForConnected());
            probe.disconnectFromHost();
            QTcpSocket raw;
            raw.connectToHost(QHostAddress::LocalHost, port);
            // The raw socket has said nothing yet, so it is the quiet spell running out that
            // settles the call as classic.
            QTRY_COMPARE(listener.socket.State(), SocketControl::sckConnected);
            QVERIFY(listener.errors.isEmpty());
            QVERIFY(!listener.socket.SendData(QStringLiteral("first")));
            QByteArray arrived;
            // The expression is evaluated again at each try, so it gathers the text even if it
            // comes in parts; a further evaluation adds only what is new.
            QTRY_COMPARE(arrived += raw.readAll(), QByteArray("first"));
            raw.write("\x16 starts with the handshake byte");
            QTRY_COMPARE(listener.messages, QStringList{QStringLiteral("\x16 starts with the handshake byte")});
        }
    }

    // A private caller whose hello comes after the quiet spell (a busy machine) is first offered as
    // a classic call; its hello then makes it a private call with the code, unless the listener
    // had already sent it something (which a real caller's handshake could not get past): then the
    // call stays classic and the hello is what the caller said.
    void aLateHelloMakesTheCallPrivateIfNothingWasSent_data()
    {
        QTest::addColumn<bool>("listenerSpokeFirst");
        QTest::newRow("nothing sent") << false;
        QTest::newRow("the listener spoke first") << true;
    }
    void aLateHelloMakesTheCallPrivateIfNothingWasSent()
    {
        QFETCH(bool, listenerSpokeFirst);
        End listener;
        // The first time is the quiet spell, the second the time for setting up. 50 ms makes the
        // listener take the silent connection for a classic call soon, and 5000 ms leaves room for
        // the handshake that follows.
        listener.socket.setPrivateCallTimeouts(50, 5000);
        PrivateCallPeer late;
        late.socket.connectToHost(QHostAddress::LocalHost, listener.listen());
        QVERIFY(late.socket.waitForConnected());
        QTRY_COMPARE(listener.socket.State(), SocketControl::sckConnected);
        QVERIFY(listener.code.isEmpty());
        if (listenerSpokeFirst) {
            QVERIFY(!listener.socket.SendData(QStringLiteral("hi")));
            // "hi" is shorter than a frame header, so it stays in the peer's reader. Waiting for
            // it makes certain that the listener's words had gone out before the hello is sent.
            QTRY_COMPARE(late.reader.buffered(), qsizetype(2));
        }

        late.socket.startClientEncryption();
        if (listenerSpokeFirst) {
            QTRY_COMPARE(listener.messages.size(), 1);
            // 0x16 is the byte that opens a TLS handshake record: the hello was handed on as text.
            QVERIFY(listener.messages.first().startsWith(u'\x16'));
            QVERIFY(listener.code.isEmpty());
            return;
        }
        QTRY_VERIFY(late.socket.isEncrypted());
        // Built only once the connection is encrypted, because the other end's certificate is not
        // known before the handshake is over.
        CommitExchange exchange(CommitExchange::Role::Caller, value('l'), late.ownCertificate(), late.peerCertificate());
        late.socket.write(exchange.start());
        QVERIFY(late.waitForFrames(1));
        // The first frame is the listener's value. With it the caller has all four inputs and
        // agrees at once; the listener can show the code only after it reads the reveal written
        // next.
        const CommitExchange::Step reveal = exchange.receive(late.frames.front());
        QVERIFY(!reveal.failure && exchange.agreed());
        late.socket.write(reveal.send);
        QTRY_COMPARE(listener.code, exchange.code().join(u' '));
        // Nothing but the code is announced, so turning private does not look like a second call,
        // and the hello must not turn up among the messages.
        QCOMPARE(listener.events, QStringList{QStringLiteral("code")});
        QVERIFY(listener.messages.isEmpty() && listener.errors.isEmpty());
        QVERIFY(!listener.socket.SendData(QStringLiteral("now private")));
        // frames keeps all that has come since the start, so the count includes the listener's
        // value at index 0 and the message is at index 1.
        QVERIFY(late.waitForFrames(2));
        QCOMPARE(late.frames[1].type, char(FrameType::Message));
        QCOMPARE(late.frames[1].payload, QByteArray("now private"));
    }

    // A private caller that sends and hangs up at once: its hang-up is announced after the last of
    // its messages, as a classic call's is.
    void theHangUpComesAfterTheLastMessage()
    {
        End listener, caller;
        caller.socket.setPlacePrivateCalls(true);
        QVERIFY(!caller.socket.Connect(loopback, QString::number(listener.listen())));
        QTRY_VERIFY(!listener.code.isEmpty() && caller.events.contains(QStringLiteral("connected")));
        // Stays -1 if the hang-up is never announced. The count is taken inside the signal because
        // the final list alone could not show whether a message came after it.
        qsizetype readBeforeHangUp = -1;
        connect(&listener.socket, &SocketControl::closed, this, [&] { readBeforeHangUp = listener.messages.size(); });
        const QStringList sent{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                               QStringLiteral("four")};
        for (const QString& text : sent)
            QVERIFY(!caller.socket.SendData(text));
        // No waiting after the sends: closing has to let what is still queued go out first.
        caller.socket.Close();
        QTRY_VERIFY(listener.events.contains(QStringLiteral("closed")));
        QCOMPARE(listener.messages, sent);
        QCOMPARE(readBeforeHangUp, sent.size());
    }

    // Taking private calls only, the listener turns a classic caller away and listens on.
    void aListenerOfPrivateCallsTurnsAClassicCallerAway()
    {
        End listener, caller;
        // On a listening socket this setting means that only private calls are taken. End has
        // already turned on answering them, which alone would let classic callers in as well.
        listener.socket.setPlacePrivateCalls(true);
        const quint16 port = listener.listen();
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(raw.waitForConnected());
        raw.write("hello, no encryption here");
        QTRY_COMPARE(listener.errors, QStringList{PrivateChannel::turnedAwayDescription()});
        QTRY_COMPARE(raw.state(), QAbstractSocket::UnconnectedState);
        // Still listening means that no call was offered, since the End would have closed the
        // listener to accept it. The call placed next shows that the port still works.
        QCOMPARE(listener.socket.State(), SocketControl::sckListening);

        caller.socket.setPlacePrivateCalls(true);
        QVERIFY(!caller.socket.Connect(loopback, QString::number(port)));
        QTRY_COMPARE(caller.events, (QStringList{QStringLiteral("code"), QStringLiteral("connected")}));
        QTRY_COMPARE(listener.code, caller.code);
    }

    void classicCallerSpeakingFirstIsClassicAtOnce()
    {
        End listener;
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, listener.listen());
        QVERIFY(raw.waitForConnected());
        // A well-formed record header that announces 5 bytes, with "hello" filling them. No
        // ClientHello is that short, so the text is classic although it opens like a handshake.
        raw.write(QByteArray("\x16\x03\x01\x00\x05hello", 10));
        QTRY_COMPARE(listener.messages.size(), 1);
        QCOMPARE(listener.messages.first().toLatin1(), QByteArray("\x16\x03\x01\x00\x05hello", 10));
        QVERIFY(!listener.socket.SendData(QStringLiteral("answer")));
        QByteArray arrived;
        QTRY_COMPARE(arrived += raw.readAll(), QByteArray("answer"));

        // The socket a call came in on can turn into TLS; as a classic call's it reads as any other.
        const QByteArray large(1 << 20, 'x');
        raw.write(large);
        // A classic call has no message borders, so the number of pieces is not fixed and only
        // their sum can be awaited: 10 characters from before and 1048576 now.
        const auto total = [&] {
            qsizetype sum = 0;
            for (const QString& m : listener.messages)
                sum += m.size();
            return sum;
        };
        QTRY_COMPARE_WITH_TIMEOUT(total(), 10 + large.size(), 20000);
        for (const QString& m : listener.messages)
            QVERIFY(m.size() <= Winsock::readBufferSize);
    }

    void privateCallToAClassicPeerFailsWithItsMessage()
    {
        QTcpServer classic;
        classic.listen(QHostAddress::LocalHost, 0);
        End caller;
        caller.socket.setPlacePrivateCalls(true);
        // The set-up time is cut to a second so that the test need not sit through the usual one;
        // the quiet spell keeps its normal length.
        caller.socket.setPrivateCallTimeouts(PrivateChannel::quietSpellMs, 1000);
        QVERIFY(!caller.socket.Connect(loopback, QString::number(classic.serverPort())));
        QTRY_COMPARE(caller.errors, QStringList{PrivateChannel::notAnsweredDescription()});
        QVERIFY(!caller.events.contains(QStringLiteral("connected")));
        QCOMPARE(caller.socket.State(), SocketControl::sckError);
        // Hung up: the classic end sees its caller go.
        QTcpSocket* peer = classic.nextPendingConnection();
        // The connection has been waiting in the server's queue since the call was placed, so it
        // can still be fetched after the caller gave up.
        QVERIFY(peer);
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    }

    // A listener of the test's own that shows a chain of two certificates: the caller hangs up and
    // says why, rather than that nobody answered.
    void aCallerRefusesAChainAndSaysWhy()
    {
        class ChainServer : public QTcpServer {
        public:
            QSslSocket* tls = nullptr;

        protected:
            // Takes the descriptor itself instead of letting QTcpServer make a plain socket. The
            // configuration is set before encryption starts, as the handshake uses what is in
            // place at that moment.
            void incomingConnection(qintptr descriptor) override
            {
                const PrivateIdentity first = PrivateIdentity::generate();
                tls = new QSslSocket(this);
                QSslConfiguration config = QSslConfiguration::defaultConfiguration();
                config.setProtocol(QSsl::TlsV1_3);
                // The key belongs to the first certificate, the one the server proves it owns. The
                // second is unrelated and only brings the count to two, which is what the caller
                // objects to.
                config.setLocalCertificateChain({first.certificate(), PrivateIdentity::generate().certificate()});
                config.setPrivateKey(first.key());
                // Asks the caller for its certificate without requiring it to verify, so the
                // handshake does not end on this side.
                config.setPeerVerifyMode(QSslSocket::QueryPeer);
                tls->setSslConfiguration(config);
                tls->setSocketDescriptor(descriptor);
                tls->startServerEncryption();
            }
        } chain;
        QVERIFY(chain.listen(QHostAddress::LocalHost, 0));
        End caller;
        caller.socket.setPlacePrivateCalls(true);
        QVERIFY(!caller.socket.Connect(loopback, QString::number(chain.serverPort())));
        QTRY_COMPARE(caller.errors, QStringList{PrivateChannel::handshakeDescription(
                                        QStringLiteral("the other end showed 2 certificates instead of one of its own"))});
        QVERIFY(caller.code.isEmpty());
    }

    // A TLS caller without a certificate of its own cannot get through the handshake; one that gets
    // through and then says nothing is hung up once the set-up time is over.
    void listenerHangsUpOnAnIncompleteCaller()
    {
        {
            End listener;
            QSslSocket bare;
            callWithoutCertificate(bare, listener.listen());
            QTRY_COMPARE(listener.errors.size(), 1);
            // The reason inside the text comes from the TLS library and may vary, so only the
            // fixed beginning is compared: the text built with an empty reason, less its last two
            // characters.
            QVERIFY2(listener.errors.first().startsWith(PrivateChannel::handshakeDescription(QString()).chopped(2)),
                     qPrintable(listener.errors.first()));
            QVERIFY(listener.code.isEmpty());
        }
        {
            End listener;
            listener.socket.setPrivateCallTimeouts(PrivateChannel::quietSpellMs, 1000);
            PrivateCallPeer silent;
            // The peer gets its call through and then sends no commitment, so it is the set-up
            // time of one second that ends the call, with a message of its own.
            QVERIFY(silent.call(listener.listen()));
            QTRY_COMPARE(listener.errors, QStringList{PrivateChannel::notFinishedDescription()});
            QTRY_COMPARE(silent.socket.state(), QAbstractSocket::UnconnectedState);
        }
    }

    void callerThatBreaksItsCommitmentIsRefused_data()
    {
        QTest::addColumn<bool>("commits");
        QTest::addColumn<QString>("failure");
        QTest::newRow("reveals without committing") << false << CommitExchange::notCommittedDescription();
        QTest::newRow("reveals another value") << true << CommitExchange::mismatchDescription();
    }

    void callerThatBreaksItsCommitmentIsRefused()
    {
        QFETCH(bool, commits);
        QFETCH(QString, failure);
        End listener;
        PrivateCallPeer cheat;
        QVERIFY(cheat.call(listener.listen()));
        if (commits) {
            cheat.send(FrameType::Commit, commitment(value('a')));
            // The listener's value is awaited before the reveal is sent, so the commitment is
            // known to have been accepted and the refusal can only be about the reveal.
            QVERIFY(cheat.waitForFrames(1));
            QCOMPARE(cheat.frames.front().type, char(FrameType::Value));
        }
        // Both rows send the same reveal. Without a commitment it is refused for coming too early,
        // and after one to value('a') for not matching.
        cheat.send(FrameType::Reveal, value('z'));
        QTRY_COMPARE(listener.errors, QStringList{failure});
        QVERIFY(listener.code.isEmpty());
        QTRY_COMPARE(cheat.socket.state(), QAbstractSocket::UnconnectedState);
    }
};

// Supplies a main with an event loop but no GUI, which the sockets and the QTRY_ waits need. The
// moc file is included below because the Q_OBJECT class is declared in this source file and not in
// a header.
QTEST_GUILESS_MAIN(TestPrivateCall)
#include "tst_privatecall.moc"
