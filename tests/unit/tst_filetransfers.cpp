#include "FakeMessageBoxes.h"
#include "FakeSocket.h"

#include "ChatControls.h"
#include "FileFrames.h"
#include "FileTransfers.h"
#include "StatusLine.h"
#include "Transcript.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using namespace FileFrames;

namespace {

// A private call's socket whose other end takes files. As the real one does, it hands each frame
// to the system at once and says there is room again before the send returns (but not again
// while it is saying so); the frame reaches the other end on a later turn of the event loop.
class FileSocket : public FakeSocket {
public:
    FileSocket() { state = sckConnected; }
    bool takesFiles() const override { return state == sckConnected; }
    WireText::Charset textCharset() const override { return WireText::Charset::Utf8; }
    quint64 privateCallSerial() const override { return 1; }
    qint64 bytesQueued() const override { return 0; }
    Failure sendFileFrame(char type, QByteArrayView payload) override
    {
        const QByteArray bytes = payload.toByteArray();
        sentTypes.push_back(type);
        if (peer)
            QMetaObject::invokeMethod(
                peer, [to = peer, type, bytes] { Q_EMIT to->fileFrameArrived(type, bytes); }, Qt::QueuedConnection);
        if (!m_sayingRoom) {
            m_sayingRoom = true;
            Q_EMIT fileRoom();
            m_sayingRoom = false;
        }
        return std::nullopt;
    }

    FileSocket* peer = nullptr;
    std::vector<char> sentTypes;

private:
    bool m_sayingRoom = false;
};

// The conversation as plain text.
class TextTranscript : public Transcript {
public:
    QString Text() const override { return m_text; }
    qsizetype textLength() const override { return m_text.size(); }
    void setText(const QString& text) override { m_text = text; }
    qsizetype SelStart() const override { return m_caret; }
    void setSelStart(qsizetype position) override { m_caret = position; }
    QColor SelColor() const override { return m_colour; }
    void setSelColor(const QColor& colour) override { m_colour = colour; }
    void setSelText(const QString& text) override
    {
        m_text.insert(m_caret, text);
        m_caret += text.size();
    }

private:
    QString m_text;
    qsizetype m_caret = 0;
    QColor m_colour;
};

// One end of the call: its window's few controls, its socket, its boxes and download folder.
struct End {
    QWidget window;
    StatusLine status;
    TextTranscript transcript;
    FileSocket socket;
    FakeMessageBoxes boxes;
    QString folder;
    ChatControls controls;
    std::unique_ptr<FileTransfers> files;

    explicit End(const QString& downloads)
        : folder(downloads)
    {
        controls.window = &window;
        controls.lblStatus = &status;
        controls.RTFText = &transcript;
        files = std::make_unique<FileTransfers>(controls, FileControls{}, socket, boxes, folder);
    }
    QString conversation() const { return transcript.Text(); }
    bool sent(Type type) const
    {
        return std::find(socket.sentTypes.cbegin(), socket.sentTypes.cend(), char(type)) != socket.sentTypes.cend();
    }
};

struct Call {
    QTemporaryDir directory;
    End sender{directory.filePath(QStringLiteral("sender"))};
    End receiver{directory.filePath(QStringLiteral("Downloads"))};

    Call()
    {
        sender.socket.peer = &receiver.socket;
        receiver.socket.peer = &sender.socket;
    }
    QString path(const QString& name) const { return directory.filePath(name); }
    // The receiver is asked, and answers Save.
    bool save()
    {
        if (!QTest::qWaitFor([&] { return !receiver.boxes.answers.isEmpty() && receiver.boxes.answers.last(); }, 5000))
            return false;
        receiver.boxes.answers.last()(true);
        return true;
    }
    // Both conversations, for a failure's message.
    QByteArray both() const
    {
        return QStringLiteral("sender: [%1] receiver: [%2]")
            .arg(sender.conversation(), receiver.conversation())
            .toUtf8();
    }
};

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype at = 0; at < size; ++at)
        bytes[at] = char(QRandomGenerator::global()->generate());
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Where a sparse file holds bytes: each piece's offset and length.
using Pieces = QList<QPair<qint64, qsizetype>>;

// A sparse file of this size with random bytes only at these places: the rest are holes, and its
// content (zeros around the pieces) is returned; empty if it could not be made.
QByteArray writeSparseFile(const QString& path, qint64 size, const Pieces& pieces)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return {};
    QByteArray content(size, '\0');
    for (const auto& [at, length] : pieces) {
        const QByteArray piece = randomBytes(length);
        if (!file.seek(at) || file.write(piece) != piece.size())
            return {};
        content.replace(at, length, piece);
    }
    return content;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class FileTransfersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The receiving end's hash on its thread: pieces views into bigger buffers that the caller
    // lets go at once, more than the queue may hold added as fast as they come, the same hash as
    // the bytes hashed in one go; going away with a full queue neither waits for it nor crashes.
    void backgroundHashIsTheWholeInOrder()
    {
        QCryptographicHash expected(QCryptographicHash::Sha256);
        {
            BackgroundHash hash;
            auto* random = QRandomGenerator::global();
            qsizetype added = 0;
            while (added < 3 * BackgroundHash::queueLimit) {
                QByteArray buffer(qsizetype(random->bounded(1, 200'000)), Qt::Uninitialized);
                random->fillRange(reinterpret_cast<quint32*>(buffer.data()), buffer.size() / 4);
                const qsizetype skip = qsizetype(random->bounded(int(buffer.size())));
                const QByteArrayView piece = QByteArrayView(buffer).sliced(skip);
                expected.addData(piece);
                hash.add(buffer, piece);
                added += piece.size();
            } // each buffer is let go here, but for the share the hash keeps
            QCOMPARE(hash.result(), expected.result());
        }
        {
            BackgroundHash leftFull;
            const QByteArray big(BackgroundHash::queueLimit / 2, 'x');
            for (int i = 0; i < 4; ++i)
                leftFull.add(big);
        }
    }

    // Sizes around the chunk and the hashing step, with a socket that says at once that there is
    // room again: every byte is read and sent once, in order, and the file is saved.
    void aFileArrivesWhole_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("empty") << qsizetype(0);
        QTest::newRow("one byte") << qsizetype(1);
        QTest::newRow("one chunk") << qsizetype(chunkSize);
        QTest::newRow("a chunk and a byte") << qsizetype(chunkSize + 1);
        QTest::newRow("3 MiB and 123 bytes") << qsizetype(3 * 1024 * 1024 + 123);
    }
    void aFileArrivesWhole()
    {
        QFETCH(qsizetype, size);
        Call call;
        const QByteArray content = randomBytes(size);
        QVERIFY(writeFile(call.path(QStringLiteral("holiday.jpg")), content));
        call.sender.files->sendFiles({call.path(QStringLiteral("holiday.jpg"))});
        QVERIFY(call.save());
        QVERIFY2(QTest::qWaitFor(
                     [&] { return call.sender.conversation().contains(QStringLiteral("Sent holiday.jpg")); }, 10000),
                 call.both());
        QVERIFY2(!call.sender.sent(Type::Cancel) && !call.receiver.sent(Type::Cancel), call.both());
        QCOMPARE(readFile(call.receiver.folder + QStringLiteral("/holiday.jpg")), content);
        QCOMPARE(QDir(call.receiver.folder).entryList(QDir::Files), QStringList{QStringLiteral("holiday.jpg")});
    }

    // A sparse file: its holes are hashed without being read, and still sent and checked as the
    // zeros they hold, whether the file begins, ends or is all in a hole.
    void aSparseFileArrivesWhole_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<Pieces>("pieces");
        constexpr qint64 mib = 1024 * 1024;
        QTest::newRow("holes around data") << 5 * mib + 17 << Pieces{{2 * mib + 5, 100}, {5 * mib + 16, 1}};
        QTest::newRow("ends in a hole") << 3 * mib + 9 << Pieces{{0, 70000}};
        QTest::newRow("all a hole") << 2 * mib + 1 << Pieces{};
    }
    void aSparseFileArrivesWhole()
    {
        QFETCH(qint64, size);
        QFETCH(Pieces, pieces);
        Call call;
        const QString path = call.path(QStringLiteral("disk.img"));
        const QByteArray content = writeSparseFile(path, size, pieces);
        QCOMPARE(content.size(), size);
        call.sender.files->sendFiles({path});
        QVERIFY(call.save());
        QVERIFY2(QTest::qWaitFor(
                     [&] { return call.sender.conversation().contains(QStringLiteral("Sent disk.img")); }, 10000),
                 call.both());
        QCOMPARE(readFile(call.receiver.folder + QStringLiteral("/disk.img")), content);
    }

    // What an earlier call left goes into the check: a partial that holds the file's first bytes
    // is continued and saved; one whose bytes differ from the file's is found out at the end.
    void aResumedFileIsCheckedWhole_data()
    {
        QTest::addColumn<bool>("keptIsRight");
        QTest::newRow("kept bytes right") << true;
        QTest::newRow("kept bytes damaged") << false;
    }
    void aResumedFileIsCheckedWhole()
    {
        QFETCH(bool, keptIsRight);
        Call call;
        const QByteArray content = randomBytes(2 * 1024 * 1024 + 77);
        QVERIFY(writeFile(call.path(QStringLiteral("film.bin")), content));
        const QByteArray sha256 = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
        QByteArray kept = content.left(content.size() / 2 + 5);
        if (!keptIsRight)
            kept[1000] = char(kept[1000] ^ 1);
        QVERIFY(QDir().mkpath(call.receiver.folder));
        const QString partial = FileTransfers::partialPath(call.receiver.folder, QStringLiteral("film.bin"), sha256);
        QVERIFY(writeFile(partial, kept));

        call.sender.files->sendFiles({call.path(QStringLiteral("film.bin"))});
        QVERIFY(call.save());
        QVERIFY(call.receiver.boxes.boxes.last().text.contains(QStringLiteral("came in an earlier call")));
        const QString end = keptIsRight ? QStringLiteral("Sent film.bin") : QStringLiteral("Sending film.bin to ");
        QVERIFY2(QTest::qWaitFor([&] { return call.sender.conversation().contains(end); }, 10000), call.both());
        QVERIFY2(call.receiver.conversation().contains(QStringLiteral("where it stopped")), call.both());
        if (keptIsRight) {
            QCOMPARE(readFile(call.receiver.folder + QStringLiteral("/film.bin")), content);
        } else {
            QVERIFY2(call.receiver.conversation().contains(QStringLiteral(
                         "Could not save film.bin from 192.168.1.30: it arrived damaged (its SHA-256 differs")),
                     call.both());
            QVERIFY(call.sender.conversation().contains(QStringLiteral("it could not be saved: it arrived damaged")));
        }
        QCOMPARE(QDir(call.receiver.folder).entryList(QDir::Files),
                 keptIsRight ? QStringList{QStringLiteral("film.bin")} : QStringList());
    }

    // A file cut short after it was offered: both sides say so, not an empty reason of the system's.
    void aFileCutShortWhileOfferedIsReportedAsSuch()
    {
        Call call;
        const QString path = call.path(QStringLiteral("notes.txt"));
        QVERIFY(writeFile(path, randomBytes(200000)));
        call.sender.files->sendFiles({path});
        QVERIFY(QTest::qWaitFor([&] { return !call.receiver.boxes.answers.isEmpty(); }, 5000));
        QVERIFY(QFile::resize(path, 150000));
        QVERIFY(call.save());
        const QString reason =
            QStringLiteral("it ends after 150000 of its 200000 bytes: it became shorter while it was being read");
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return call.receiver.conversation().contains(
                             QStringLiteral("192.168.1.30 stopped sending notes.txt: it could not be read: ") + reason);
                     },
                     10000),
                 call.both());
        QVERIFY2(call.sender.conversation().contains(QStringLiteral("Could not send notes.txt: ") + reason),
                 call.both());
        QVERIFY(QDir(call.receiver.folder).entryList(QDir::Files).isEmpty());
    }
};

QTEST_MAIN(FileTransfersTest)
#include "tst_filetransfers.moc"
