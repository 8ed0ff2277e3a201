#include "FileTransfers.h"

#include "Announcer.h"
#include "ChatControls.h"
#include "Colour.h"
#include "MessageBoxes.h"
#include "SocketControl.h"
#include "StatusLine.h"
#include "Transcript.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace FileFrames;

namespace {

// Lines about files, between the colours of the two people's lines.
constexpr QRgb fileLineColour = fromBgr(0x00FFFFC0);
const QString partialSuffix = QStringLiteral(".part");

QString percentText(quint64 done, quint64 size)
{
    return QStringLiteral("%1%").arg(size == 0 ? 100 : int(done * 100 / size));
}

QString secondsText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

// "45%, 12 MB/s, 3 s left" from what moved since the transfer (or its continuation) began.
QString progressText(quint64 done, quint64 startedAt, quint64 size, qint64 elapsedMs)
{
    QString text = percentText(done, size);
    const quint64 moved = done - startedAt;
    if (elapsedMs > 500 && moved > 0) {
        const double perSecond = double(moved) * 1000.0 / double(elapsedMs);
        text += QStringLiteral(", %1/s").arg(sizeText(quint64(perSecond)));
        text += QStringLiteral(", %1 left").arg(secondsText(qint64(double(size - done) / perSecond + 0.5)));
    }
    return text;
}

// Why a file gave fewer bytes than asked: the system's reason, or, when the system saw no
// fault, that the file became shorter than the size it had when it was opened.
QString readFailure(const QFile& file, quint64 reached, quint64 size)
{
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    return QStringLiteral("it ends after %1 of its %2 bytes: it became shorter while it was being read")
        .arg(reached)
        .arg(size);
}

} // namespace

FileHash::FileHash()
{
    if (PrivateCrypto* crypto = PrivateCrypto::current())
        m_fast = crypto->sha256();
}

void FileHash::add(QByteArrayView bytes)
{
    if (m_fast)
        m_fast->add(bytes);
    else
        m_qt.addData(bytes);
}

QByteArray FileHash::result()
{
    return m_fast ? m_fast->result() : m_qt.result();
}

BackgroundHash::BackgroundHash()
    : m_thread(QThread::create([this] { run(); }))
{
    m_thread->start();
}

BackgroundHash::~BackgroundHash()
{
    {
        const QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_changed.wakeAll();
    }
    m_thread->wait();
}

void BackgroundHash::add(const QByteArray& owner, QByteArrayView bytes)
{
    // Nothing to hash; and every piece queued counts in the bytes waiting.
    if (bytes.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    while (m_waitingBytes > queueLimit)
        m_changed.wait(&m_mutex);
    m_waiting.emplace_back(owner, bytes);
    m_waitingBytes += bytes.size();
    m_changed.wakeAll();
}

QByteArray BackgroundHash::result()
{
    QMutexLocker lock(&m_mutex);
    while (m_waitingBytes > 0)
        m_changed.wait(&m_mutex);
    // The thread waits for more and does not touch the hash now.
    return m_hash.result();
}

void BackgroundHash::run()
{
    QMutexLocker lock(&m_mutex);
    while (true) {
        while (m_waiting.empty() && !m_stopping)
            m_changed.wait(&m_mutex);
        // Going away, the hash is of no more use: what still waits is dropped.
        if (m_stopping)
            return;
        const std::pair<QByteArray, QByteArrayView> piece = std::move(m_waiting.front());
        m_waiting.pop_front();
        lock.unlock();
        m_hash.add(piece.second);
        lock.relock();
        m_waitingBytes -= piece.second.size();
        m_changed.wakeAll();
    }
}

FileTransfers::FileTransfers(ChatControls& controls, FileControls files, SocketControl& socket, MessageBoxes& boxes,
                             QString downloadFolder, QObject* parent)
    : QObject(parent)
    , m_controls(controls)
    , m_files(files)
    , m_socket(socket)
    , m_boxes(boxes)
    , m_folder(std::move(downloadFolder))
{
    m_hashOut.setInterval(0);
    m_hashIn.setInterval(0);
    connect(&m_hashOut, &QTimer::timeout, this, &FileTransfers::hashOutgoingStep);
    connect(&m_hashIn, &QTimer::timeout, this, &FileTransfers::hashIncomingStep);
    m_tick.setInterval(500);
    connect(&m_tick, &QTimer::timeout, this, &FileTransfers::onTick);
    connect(&socket, &SocketControl::fileFrameArrived, this, &FileTransfers::onFrame);
    connect(&socket, &SocketControl::fileRoom, this, &FileTransfers::pump);
    connect(&socket, &SocketControl::closed, this, &FileTransfers::onCallEnded);
    connect(&socket, &SocketControl::error, this, &FileTransfers::onCallEnded);
    // A new private call: whatever was under way belonged to the last one.
    connect(&socket, &SocketControl::privateCallCode, this, &FileTransfers::onCallBegun);
    if (m_files.cmdSendFile)
        connect(m_files.cmdSendFile, &QPushButton::clicked, this, &FileTransfers::chooseFiles);
    if (m_files.cmdCancelFile)
        connect(m_files.cmdCancelFile, &QPushButton::clicked, this, &FileTransfers::cancelShown);
    showProgress();
}

FileTransfers::~FileTransfers()
{
    if (m_in && m_in->closeBox)
        m_in->closeBox();
}

QString FileTransfers::partialPath(const QString& folder, const QString& safeName, const QByteArray& sha256)
{
    return folder + QLatin1Char('/') + safeName + QLatin1Char('.') + QString::fromLatin1(sha256.left(8).toHex()) +
           partialSuffix;
}

Failure FileTransfers::refusal() const
{
    if (m_socket.takesFiles())
        return std::nullopt;
    if (m_socket.State() == SocketControl::sckConnected && m_socket.textCharset() == WireText::Charset::Utf8)
        return peerTakesNoFilesDescription();
    return needPrivateCallDescription();
}

void FileTransfers::chooseFiles()
{
    if (const Failure why = refusal()) {
        m_controls.lblStatus->setText(*why);
        return;
    }
    // Window-modal without a loop of its own: the call's events go on while it is open.
    auto* dialog = new QFileDialog(m_controls.window, QStringLiteral("Send Files"));
    dialog->setObjectName(QStringLiteral("dlgSendFiles"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::filesSelected, this, &FileTransfers::sendFiles);
    dialog->open();
}

void FileTransfers::sendFiles(const QStringList& paths)
{
    if (const Failure why = refusal()) {
        m_controls.lblStatus->setText(*why);
        return;
    }
    onCallBegun();
    m_peer = m_socket.RemoteHostIP();
    m_call = m_socket.privateCallSerial();
    for (const QString& path : paths)
        m_queue.push_back(path);
    startNext();
}

void FileTransfers::cancelShown()
{
    if (m_out) {
        send(Type::Cancel, notice(Type::Cancel, {m_out->id, QStringLiteral("your friend cancelled it")}));
        endOutgoing(QStringLiteral("Cancelled sending %1").arg(m_out->name));
    } else if (m_in && m_in->stage != Incoming::Stage::Asking) {
        send(Type::Cancel, notice(Type::Cancel, {m_in->offer.id, QStringLiteral("your friend cancelled it")}));
        endIncoming(QStringLiteral("Cancelled receiving %1 from %2").arg(m_in->name, peer()), false);
    }
}

void FileTransfers::startNext()
{
    while (!m_out && !m_queue.empty()) {
        const QString path = m_queue.front();
        m_queue.pop_front();
        auto out = std::make_unique<Outgoing>();
        out->file.setFileName(path);
        out->name = QFileInfo(path).fileName();
        if (!QFileInfo(path).isFile() || !out->file.open(QIODevice::ReadOnly)) {
            line(QStringLiteral("Could not send %1: %2").arg(path, out->file.errorString()));
            continue;
        }
        out->id = ++m_lastId;
        out->size = quint64(out->file.size());
        m_out = std::move(out);
        m_tick.start();
        m_hashOut.start();
    }
    showProgress();
}

// How many bytes from `at` on are a hole of a sparse file (read as zeros, stored nowhere): at most
// `wanted`, and 0 where there is data or the system cannot tell. A file that became shorter has no
// hole past its end: reading there finds it cut short. Moves the descriptor's offset.
qint64 FileTransfers::holeAt(QFile& file, quint64 at, qint64 wanted)
{
    const off_t data = ::lseek(file.handle(), off_t(at), SEEK_DATA);
    if (data >= 0)
        return std::min<qint64>(wanted, qint64(data) - qint64(at));
    // No data from `at` on: a hole to the end, if the end is still past `at`.
    struct stat status {};
    if (errno != ENXIO || ::fstat(file.handle(), &status) != 0)
        return 0;
    return std::clamp<qint64>(qint64(status.st_size) - qint64(at), 0, wanted);
}

// The next `wanted` bytes of a file from `at`: a hole of a sparse file there (a disk image's
// gigabytes, say) as the zeros it reads as, without reading it, and the rest read. Shorter only
// when the file was cut short. Leaves the descriptor after the piece.
QByteArray FileTransfers::readPiece(QFile& file, quint64 at, qint64 wanted)
{
    const qint64 hole = holeAt(file, at, wanted);
    file.seek(qint64(at) + hole);
    QByteArray piece(hole, '\0');
    if (hole < wanted)
        piece += file.read(wanted - hole);
    return piece;
}

// The whole file is hashed before it is offered, a step a turn, so the window stays responsive.
void FileTransfers::hashOutgoingStep()
{
    if (!m_out || m_out->stage != Outgoing::Stage::Hashing) {
        m_hashOut.stop();
        return;
    }
    // Exactly the size that will be offered is hashed, even if the file grows meanwhile.
    const quint64 at = quint64(m_out->file.pos());
    const qint64 wanted = std::min<qint64>(hashStep, qint64(m_out->size - at));
    const QByteArray bytes = wanted > 0 ? readPiece(m_out->file, at, wanted) : QByteArray();
    if (bytes.size() != wanted) {
        m_hashOut.stop();
        const QString reason = readFailure(m_out->file, at + quint64(bytes.size()), m_out->size);
        endOutgoing(QStringLiteral("Could not send %1: %2").arg(m_out->name, reason));
        return;
    }
    m_out->hash.add(bytes);
    if (at + quint64(bytes.size()) < m_out->size)
        return;
    m_hashOut.stop();
    m_out->stage = Outgoing::Stage::Offered;
    send(Type::Offer, offer({m_out->id, m_out->size, m_out->hash.result(), m_out->name}));
    showProgress();
}

void FileTransfers::onFrame(char type, const QByteArray& payload)
{
    switch (Type(type)) {
    case Type::Offer:
        if (const auto o = readOffer(payload))
            onOffer(*o);
        break;
    case Type::Accept:
        if (const auto a = readAccept(payload))
            onAccept(*a);
        break;
    case Type::Chunk:
        if (const auto c = readChunk(payload))
            onChunk(*c, payload);
        break;
    case Type::Decline:
    case Type::Cancel:
    case Type::Saved:
        if (const auto n = readNotice(payload))
            onNotice(Type(type), *n);
        break;
    }
}

void FileTransfers::onOffer(const Offer& o)
{
    onCallBegun();
    // One offer at a time is asked about: more while one is open or travelling are turned away.
    if (m_in) {
        send(Type::Decline, notice(Type::Decline, {o.id, QStringLiteral("one file at a time: offer it again later")}));
        return;
    }
    m_peer = m_socket.RemoteHostIP();
    m_call = m_socket.privateCallSerial();
    removeOldPartials();
    auto in = std::make_unique<Incoming>();
    in->offer = o;
    in->name = safeFileName(o.name);
    in->partial = partialPath(m_folder, in->name, o.sha256);
    const QFileInfo partial(in->partial);
    quint64 kept = 0;
    if (partial.exists()) {
        if (quint64(partial.size()) > o.size || !partial.isFile())
            QFile::remove(in->partial);
        else
            kept = quint64(partial.size());
    }
    const QString what = QStringLiteral("%1, %2").arg(in->name, sizeText(o.size));
    QDir().mkpath(m_folder);
    const qint64 free = QStorageInfo(m_folder).bytesAvailable();
    if (free >= 0 && quint64(free) < o.size - kept) {
        const QString reason = QStringLiteral("it needs %1 and the download folder has %2 free")
                                   .arg(sizeText(o.size - kept), sizeText(quint64(free)));
        send(Type::Decline, notice(Type::Decline, {o.id, QStringLiteral("not enough free space: ") + reason}));
        line(QStringLiteral("Declined %1 from %2: %3").arg(what, peer(), reason));
        return;
    }
    QString question = QStringLiteral("%1 wants to send you %2").arg(peer(), what);
    if (kept > 0)
        question += QStringLiteral(". %1 of it came in an earlier call: Save continues it, Decline removes it")
                        .arg(sizeText(kept));
    in->done = kept;
    m_in = std::move(in);
    m_tick.start();
    m_in->closeBox =
        m_boxes.askLater(m_controls.window, QStringLiteral("File offered"), question, QStringLiteral("Save"),
                         QStringLiteral("Decline"), [this](bool save) { onAnswer(save); });
    showProgress();
}

void FileTransfers::onAnswer(bool save)
{
    if (!m_in || m_in->stage != Incoming::Stage::Asking)
        return;
    m_in->closeBox = nullptr;
    if (!m_socket.takesFiles()) {
        endIncoming(QStringLiteral("%1 from %2 was not saved: the call ended").arg(m_in->name, peer()), true);
        return;
    }
    if (!save) {
        send(Type::Decline, notice(Type::Decline, {m_in->offer.id, QStringLiteral("your friend declined it")}));
        endIncoming(QStringLiteral("Declined %1 from %2").arg(m_in->name, peer()), false);
        return;
    }
    m_in->file.setFileName(m_in->partial);
    if (m_in->done == 0) {
        startReceiving();
        return;
    }
    // What came in an earlier call is hashed once, a step a turn, and the rest is hashed as it
    // comes: the whole file is checked without reading it again at the end.
    if (!m_in->file.open(QIODevice::ReadOnly)) {
        refuseToSave(m_in->file.errorString());
        return;
    }
    m_in->stage = Incoming::Stage::Resuming;
    m_hashIn.start();
    showProgress();
}

void FileTransfers::hashIncomingStep()
{
    if (!m_in || m_in->stage != Incoming::Stage::Resuming) {
        m_hashIn.stop();
        return;
    }
    const quint64 at = quint64(m_in->file.pos());
    const qint64 wanted = std::min<qint64>(hashStep, qint64(m_in->offer.size - at));
    const QByteArray bytes = wanted > 0 ? m_in->file.read(wanted) : QByteArray();
    if (m_in->file.error() != QFileDevice::NoError) {
        m_hashIn.stop();
        refuseToSave(m_in->file.errorString());
        return;
    }
    m_in->hash.add(bytes);
    // The partial may have become shorter since it was offered: it continues from where it ends.
    if (bytes.size() == wanted && at + quint64(bytes.size()) < m_in->offer.size)
        return;
    m_hashIn.stop();
    m_in->done = at + quint64(bytes.size());
    m_in->file.close();
    startReceiving();
}

// Save said, and what was kept (if anything) hashed: the sender is asked for the rest.
void FileTransfers::startReceiving()
{
    if (!m_in->file.open(QIODevice::WriteOnly | QIODevice::Append) ||
        (quint64(m_in->file.size()) != m_in->done && !m_in->file.resize(qint64(m_in->done)))) {
        refuseToSave(m_in->file.errorString());
        return;
    }
    m_in->startedAt = m_in->done;
    m_in->stage = Incoming::Stage::Receiving;
    m_in->clock.start();
    send(Type::Accept, accept({m_in->offer.id, m_in->done}));
    QString text = QStringLiteral("Receiving %1 (%2) from %3 into %4")
                       .arg(m_in->name, sizeText(m_in->offer.size), peer(), m_folder);
    if (m_in->done > 0)
        text += QStringLiteral(", from %1 on, where it stopped").arg(sizeText(m_in->done));
    line(text);
    if (m_in->done == m_in->offer.size)
        finishIncoming();
    showProgress();
}

void FileTransfers::refuseToSave(const QString& reason)
{
    send(Type::Decline, notice(Type::Decline, {m_in->offer.id, QStringLiteral("it could not be saved: ") + reason}));
    endIncoming(QStringLiteral("Could not save %1 from %2: %3").arg(m_in->name, peer(), reason), false);
}

void FileTransfers::onAccept(const Accept& a)
{
    if (!m_out || m_out->id != a.id || m_out->stage != Outgoing::Stage::Offered)
        return;
    if (a.offset > m_out->size || !m_out->file.seek(qint64(a.offset))) {
        send(Type::Cancel, notice(Type::Cancel, {m_out->id, QStringLiteral("it cannot continue from there")}));
        endOutgoing(QStringLiteral("Could not send %1: the friend's copy cannot be continued").arg(m_out->name));
        return;
    }
    m_out->done = a.offset;
    m_out->startedAt = a.offset;
    m_out->stage = Outgoing::Stage::Sending;
    m_out->clock.start();
    QString text = QStringLiteral("Sending %1 (%2) to %3").arg(m_out->name, sizeText(m_out->size), peer());
    if (a.offset > 0)
        text += QStringLiteral(", from %1 on, where it stopped").arg(sizeText(a.offset));
    line(text);
    pump();
}

// A chunk is read and sent only while little waits to go out: memory stays flat whatever the
// size, and a chat line sent meanwhile waits behind at most that little.
//
// Sending a chunk can call back into this: the socket hands the bytes to the system at once and
// says there is room again before the send returns. The call inside is turned away (the loop
// here goes on anyway), and the chunk is counted before it is sent, so the next read always asks
// for what is really left.
void FileTransfers::pump()
{
    if (m_pumping)
        return;
    const QScopedValueRollback pumping(m_pumping, true);
    while (m_out && m_out->stage == Outgoing::Stage::Sending && m_socket.bytesQueued() < queuedLimit) {
        if (m_out->done == m_out->size) {
            m_out->stage = Outgoing::Stage::Checking;
            showProgress();
            return;
        }
        const qint64 wanted = std::min<qint64>(chunkSize, qint64(m_out->size - m_out->done));
        const QByteArray bytes = readPiece(m_out->file, m_out->done, wanted);
        if (bytes.size() != wanted) {
            const QString reason = readFailure(m_out->file, m_out->done + quint64(bytes.size()), m_out->size);
            send(Type::Cancel, notice(Type::Cancel, {m_out->id, QStringLiteral("it could not be read: ") + reason}));
            endOutgoing(QStringLiteral("Could not send %1: %2").arg(m_out->name, reason));
            return;
        }
        m_out->done += quint64(bytes.size());
        if (m_socket.sendFileFrame(char(Type::Chunk), chunk(m_out->id, bytes))) {
            onCallEnded();
            return;
        }
    }
}

void FileTransfers::onChunk(const Chunk& c, const QByteArray& payload)
{
    // Nothing is written unless the user said Save.
    if (!m_in || m_in->offer.id != c.id || m_in->stage != Incoming::Stage::Receiving)
        return;
    if (m_in->done + quint64(c.data.size()) > m_in->offer.size) {
        failIncoming(QStringLiteral("more bytes came than were announced"));
        return;
    }
    if (m_in->file.write(c.data.data(), c.data.size()) != c.data.size() || !m_in->file.flush()) {
        const bool full = QStorageInfo(m_folder).bytesAvailable() < c.data.size();
        failIncoming(full ? QStringLiteral("the disk is full") : m_in->file.errorString());
        return;
    }
    m_in->hash.add(payload, c.data);
    m_in->done += quint64(c.data.size());
    if (m_in->done == m_in->offer.size)
        finishIncoming();
}

// All bytes are there, each hashed as it was written: the file takes its name only when the hash
// is the offer's.
void FileTransfers::finishIncoming()
{
    m_in->file.close();
    if (m_in->hash.result() != m_in->offer.sha256) {
        failIncoming(QStringLiteral("it arrived damaged (its SHA-256 differs from the sender's)"));
        return;
    }
    const QString name = freeFileName(m_in->name, [this](const QString& candidate) {
        return QFileInfo::exists(m_folder + QLatin1Char('/') + candidate);
    });
    const QString target = m_folder + QLatin1Char('/') + name;
    // rename() never replaces a file that appeared meanwhile; it fails instead.
    QFile partial(m_in->partial);
    if (!partial.rename(target)) {
        failIncoming(QStringLiteral("it could not take its name: ") + partial.errorString());
        return;
    }
    send(Type::Saved, notice(Type::Saved, {m_in->offer.id, QString()}));
    endIncoming(
        QStringLiteral("Saved %1 (%2) from %3 as %4").arg(m_in->name, sizeText(m_in->offer.size), peer(), target),
        true);
}

void FileTransfers::failIncoming(const QString& reason)
{
    send(Type::Cancel, notice(Type::Cancel, {m_in->offer.id, QStringLiteral("it could not be saved: ") + reason}));
    endIncoming(QStringLiteral("Could not save %1 from %2: %3").arg(m_in->name, peer(), reason), false);
}

void FileTransfers::onNotice(Type type, const Notice& n)
{
    if (m_out && m_out->id == n.id) {
        const QString who = peer();
        if (type == Type::Saved && m_out->stage == Outgoing::Stage::Checking)
            endOutgoing(QStringLiteral("Sent %1 (%2) to %3").arg(m_out->name, sizeText(m_out->size), who));
        else if (type == Type::Decline && m_out->stage == Outgoing::Stage::Offered)
            endOutgoing(QStringLiteral("%1 did not take %2: %3").arg(who, m_out->name, n.reason));
        else if (type == Type::Cancel)
            endOutgoing(QStringLiteral("Sending %1 to %2 ended: %3").arg(m_out->name, who, n.reason));
        return;
    }
    if (type == Type::Cancel && m_in && m_in->offer.id == n.id) {
        if (m_in->closeBox)
            m_in->closeBox();
        endIncoming(QStringLiteral("%1 stopped sending %2: %3").arg(peer(), m_in->name, n.reason), false);
    }
}

void FileTransfers::endOutgoing(const QString& text)
{
    line(text);
    m_out.reset();
    startNext();
    showProgress();
}

void FileTransfers::endIncoming(const QString& text, bool keepPartial)
{
    line(text);
    if (m_in->file.isOpen())
        m_in->file.close();
    if (!keepPartial)
        QFile::remove(m_in->partial);
    m_in.reset();
    showProgress();
}

void FileTransfers::onCallEnded()
{
    m_queue.clear();
    if (m_out)
        endOutgoing(QStringLiteral("Sending %1 stopped: the call ended").arg(m_out->name));
    if (m_in) {
        if (m_in->closeBox)
            m_in->closeBox();
        const bool started = m_in->done > 0 && m_in->stage != Incoming::Stage::Asking;
        endIncoming(started ? QStringLiteral("%1 from %2 stopped at %3: the call ended. Offered again in a private "
                                             "call, it continues")
                                  .arg(m_in->name, peer(), percentText(m_in->done, m_in->offer.size))
                            : QStringLiteral("%1 from %2 was not saved: the call ended").arg(m_in->name, peer()),
                    started);
    }
}

// The new call's code is announced after its first frames may have come in: only what belongs
// to an earlier call ends.
void FileTransfers::onCallBegun()
{
    if (m_call != m_socket.privateCallSerial())
        onCallEnded();
}

void FileTransfers::onTick()
{
    if ((m_out || m_in) && !m_socket.takesFiles()) {
        onCallEnded();
        return;
    }
    if (!m_out && !m_in)
        m_tick.stop();
    showProgress();
}

void FileTransfers::removeOldPartials()
{
    static const QRegularExpression ours(QStringLiteral("\\.[0-9a-f]{16}\\.part$"));
    const QDateTime cutOff = QDateTime::currentDateTime().addDays(-partialLifetimeDays);
    const QFileInfoList partials = QDir(m_folder).entryInfoList({QStringLiteral("*.part")}, QDir::Files);
    for (const QFileInfo& partial : partials) {
        if (ours.match(partial.fileName()).hasMatch() && partial.lastModified() < cutOff)
            QFile::remove(partial.absoluteFilePath());
    }
}

void FileTransfers::send(Type type, const QByteArray& payload)
{
    (void)m_socket.sendFileFrame(char(type), payload);
}

void FileTransfers::line(const QString& text)
{
    m_controls.RTFText->appendEntry(text, QColor::fromRgb(fileLineColour));
    Announcer::announce(m_controls.window, text);
}

QString FileTransfers::peer() const
{
    return m_peer.isEmpty() ? QStringLiteral("Your friend") : m_peer;
}

// The row shows the file being sent, or else the one being received; a screen reader hears its
// progress each quarter of the way.
void FileTransfers::showProgress()
{
    QString text;
    quint64 done = 0, size = 0;
    int* quarter = nullptr;
    if (m_out) {
        done = m_out->done;
        size = m_out->size;
        quarter = &m_out->announcedQuarter;
        switch (m_out->stage) {
        case Outgoing::Stage::Hashing:
            text = QStringLiteral("Preparing %1").arg(m_out->name);
            done = quint64(m_out->file.pos());
            break;
        case Outgoing::Stage::Offered:
            text = QStringLiteral("Offered %1, waiting for an answer").arg(m_out->name);
            break;
        case Outgoing::Stage::Sending:
            text = QStringLiteral("Sending %1: %2")
                       .arg(m_out->name, progressText(done, m_out->startedAt, size, m_out->clock.elapsed()));
            break;
        case Outgoing::Stage::Checking: text = QStringLiteral("Sent %1, your friend checks it").arg(m_out->name); break;
        }
    } else if (m_in) {
        done = m_in->done;
        size = m_in->offer.size;
        quarter = &m_in->announcedQuarter;
        switch (m_in->stage) {
        case Incoming::Stage::Asking: text = QStringLiteral("Offered %1").arg(m_in->name); break;
        case Incoming::Stage::Receiving:
            text = QStringLiteral("Receiving %1: %2")
                       .arg(m_in->name, progressText(done, m_in->startedAt, size, m_in->clock.elapsed()));
            break;
        case Incoming::Stage::Resuming:
            text = QStringLiteral("Checking what came of %1 in an earlier call").arg(m_in->name);
            done = quint64(m_in->file.pos());
            break;
        }
    }
    const bool busy = m_out || m_in;
    if (m_files.barFile) {
        m_files.barFile->setVisible(busy);
        m_files.barFile->setValue(size == 0 ? 0 : int(done * 1000 / size));
        m_files.barFile->setAccessibleName(busy ? text : QStringLiteral("File progress"));
    }
    if (m_files.cmdCancelFile)
        m_files.cmdCancelFile->setVisible(busy);
    if (m_files.lblFile)
        m_files.lblFile->setText(text);
    if (quarter && size > 0) {
        const int reached = int(done * 4 / size);
        if (reached > *quarter && reached < 4) {
            *quarter = reached;
            Announcer::announceInTurn(m_controls.window, text);
        }
    }
}
