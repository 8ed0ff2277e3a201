#pragma once

#include "Failure.h"
#include "FileFrames.h"
#include "PrivateCrypto.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <memory>
#include <utility>

struct ChatControls;
class MessageBoxes;
class QLabel;
class QProgressBar;
class QPushButton;
class SocketControl;

// The Message Center's row for files.
struct FileControls {
    QPushButton* cmdSendFile = nullptr;
    QProgressBar* barFile = nullptr;
    QLabel* lblFile = nullptr;
    QPushButton* cmdCancelFile = nullptr;
};

// The SHA-256 of a file: OpenSSL's, several times faster than Qt's own over gigabytes, when the
// private call's cryptography is at hand (it is in every call that carries files), else Qt's.
class FileHash {
public:
    FileHash();
    void add(QByteArrayView bytes);
    QByteArray result();

private:
    std::unique_ptr<PrivateCrypto::Hash> m_fast;
    QCryptographicHash m_qt{QCryptographicHash::Sha256};
};

// A FileHash fed on a thread of its own, so the receiving end hashes a file while its next bytes
// arrive rather than between them. Bytes are queued as they are (shared with their owner, not
// copied) and hashed in order; once `queueLimit` bytes wait, add() waits for the thread, so memory
// stays bounded on a machine slower at hashing than at receiving.
class BackgroundHash {
public:
    static constexpr qsizetype queueLimit = 8 * 1024 * 1024;

    BackgroundHash();
    ~BackgroundHash();
    BackgroundHash(const BackgroundHash&) = delete;
    BackgroundHash& operator=(const BackgroundHash&) = delete;

    // `bytes` lies inside `owner`, whose data is kept until it is hashed.
    void add(const QByteArray& owner, QByteArrayView bytes);
    void add(const QByteArray& bytes) { add(bytes, bytes); }
    // Waits until all that was added is hashed, then gives the hash. Nothing is added after.
    QByteArray result();

private:
    void run();

    FileHash m_hash;
    QMutex m_mutex;
    QWaitCondition m_changed;
    std::deque<std::pair<QByteArray, QByteArrayView>> m_waiting;
    qsizetype m_waitingBytes = 0; // in the queue and in the piece being hashed: 0 once all is hashed
    bool m_stopping = false;
    std::unique_ptr<QThread> m_thread;
};

// Sending and receiving files in a private call whose other end takes them. One file travels each
// way at a time; what the user picks waits in line. A received file is written under a partial
// name in the download folder and gets its own name only once its SHA-256 matches the offer's; a
// partial file left by a dropped call is continued when the same file is offered again.
class FileTransfers : public QObject {
    Q_OBJECT

public:
    // A file to send, or what a resumed one kept, is read and hashed this much per turn of the
    // event loop.
    static constexpr qint64 hashStep = 1024 * 1024;
    // A partial file older than this is removed rather than continued.
    static constexpr int partialLifetimeDays = 7;
    // The file frames the connection may hold unsent before the next chunk is read.
    static constexpr qint64 queuedLimit = 2 * FileFrames::chunkSize;

    FileTransfers(ChatControls& controls, FileControls files, SocketControl& socket, MessageBoxes& boxes,
                  QString downloadFolder, QObject* parent = nullptr);
    ~FileTransfers() override;

    // The button, the key and the transcript's menu: asks for files, or says why there can be none.
    void chooseFiles();
    // Files dropped on the window or chosen: offered one after another.
    void sendFiles(const QStringList& paths);
    // The Cancel button: ends the transfer shown.
    void cancelShown();

    const QString& downloadFolder() const { return m_folder; }

    static QString needPrivateCallDescription() { return QStringLiteral("Files need a private call"); }
    static QString peerTakesNoFilesDescription()
    {
        return QStringLiteral("Files need a private call, and your friend's program does not take files");
    }
    // Where a partial file of this offer lies in `folder`.
    static QString partialPath(const QString& folder, const QString& safeName, const QByteArray& sha256);

private:
    struct Outgoing {
        enum class Stage { Hashing, Offered, Sending, Checking };
        quint32 id = 0;
        QString name;
        QFile file;
        quint64 size = 0;
        quint64 done = 0;
        quint64 startedAt = 0;
        Stage stage = Stage::Hashing;
        FileHash hash;
        QElapsedTimer clock;
        int announcedQuarter = 0;
    };
    struct Incoming {
        enum class Stage { Asking, Resuming, Receiving };
        FileFrames::Offer offer;
        QString name; // made safe
        QString partial;
        QFile file;
        quint64 done = 0;
        quint64 startedAt = 0;
        Stage stage = Stage::Asking;
        BackgroundHash hash;
        std::function<void()> closeBox;
        QElapsedTimer clock;
        int announcedQuarter = 0;
    };

    Failure refusal() const;
    void onFrame(char type, const QByteArray& payload);
    void onOffer(const FileFrames::Offer& offer);
    void onAnswer(bool save);
    void onAccept(const FileFrames::Accept& accept);
    void onChunk(const FileFrames::Chunk& chunk, const QByteArray& payload);
    void onNotice(FileFrames::Type type, const FileFrames::Notice& notice);

    void startNext();
    void hashOutgoingStep();
    static qint64 holeAt(QFile& file, quint64 at, qint64 wanted);
    static QByteArray readPiece(QFile& file, quint64 at, qint64 wanted);
    void pump();
    void hashIncomingStep();
    void startReceiving();
    void refuseToSave(const QString& reason);
    void finishIncoming();
    void endOutgoing(const QString& line);
    void endIncoming(const QString& line, bool keepPartial);
    void failIncoming(const QString& reason);
    void onTick();
    void onCallEnded();
    void onCallBegun();
    void removeOldPartials();

    void send(FileFrames::Type type, const QByteArray& payload);
    void line(const QString& text);
    void showProgress();
    QString peer() const;

    ChatControls& m_controls;
    FileControls m_files;
    SocketControl& m_socket;
    MessageBoxes& m_boxes;
    QString m_folder;
    std::deque<QString> m_queue;
    std::unique_ptr<Outgoing> m_out;
    std::unique_ptr<Incoming> m_in;
    quint32 m_lastId = 0;
    QTimer m_hashOut; // steps of hashing the file to send
    QTimer m_hashIn;  // steps of hashing what a resumed file kept from an earlier call
    QTimer m_tick;
    QString m_peer;     // the address of the call the transfers belong to
    quint64 m_call = 0; // the private call they belong to (SocketControl::privateCallSerial)
    bool m_pumping = false;
};
