// How fast a conversation moves, beside a bare pair of Qt sockets doing the same in the same event
// loop (the limit for any Qt program):
// - delivery: from the Send! click on one window to the line appended to the other window's
//   transcript, two windows in this process talking over loopback through their real sockets,
//   with empty transcripts and with 100,000 entries in them. Both windows share this one thread,
//   so the sender's repaint of its own transcript runs before the receiver gets to read; between
//   two machines it runs on the other machine. The figures are therefore taken twice: with both
//   windows on screen, and with the sending window not shown (nothing of it to paint);
// - sending: from the click on a shown window to the bytes at a peer blocked in recv() on another
//   thread, against a bare Qt socket's write to a peer of its own;
// - flood: a raw peer (a thread writing as fast as the system takes it) sends 500 MB of chat text;
//   how many bytes a second reach the transcript, the longest time the window's event loop did
//   not run, seen by a 1 ms timer measuring its own gaps, and the resident memory of this process
//   after 250 MB and after 500 MB, with the peak of each half; then a flood of nothing but line
//   breaks, whose memory is held by the count of lines the transcript keeps.
// Each delivery sample comes after a quiet spell, as a message in a conversation does: the
// transcript paints what keeps coming at most once a frame, and back-to-back samples would be a
// flood of their own.
// Run offscreen, from a Release build.

#include "BenchTable.h"
#include "TestWindow.h"

#include "TranscriptView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

using Bench::nowNs;
using Bench::residentMiB;
using Bench::spinUntil;
using Bench::StallWatch;

// A chat line with no marker in first place and no caret: shown whole on the other side.
const QString chatLine = QStringLiteral("are you there? the kettle is on and the cake is nearly done");

// Lets every pending event run (paints included), so that a sample starts on an idle loop and
// carries no work left over from the one before.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

QString fillerEntry(int i)
{
    QString text = QStringLiteral("entry %1: ").arg(i);
    while (text.size() < 100)
        text += QStringLiteral("the quick brown fox jumps over the lazy dog and keeps on running ");
    text.truncate(100);
    return text;
}

// Two windows with fake sound, shell and boxes, connected through their real sockets.
class WindowPair {
public:
    bool connect(bool showCaller)
    {
        for (TestWindow* w : {&listener, &caller}) {
            if (w == &caller && !showCaller)
                continue;
            w->window->show();
            if (!QTest::qWaitForWindowExposed(w->window.get()))
                return false;
            w->window->tabs()->setCurrentIndex(1);
        }
        // Listening on a port the system picks; the window's own handler takes the call.
        if (listener.socket->setLocalPort(0) || listener.socket->Listen())
            return false;
        caller.find<QLineEdit>("txtRemoteIP")->setText(QStringLiteral("127.0.0.1"));
        caller.find<QLineEdit>("txtPort")->setText(QString::number(listener.socket->LocalPort()));
        caller.find<QPushButton>("cmdConnect")->click();
        const QString established = QStringLiteral("Connection Has Been Established!");
        return spinUntil([&] {
            return listener.find<QLabel>("lblStatus")->text() == established
                && caller.find<QLabel>("lblStatus")->text() == established;
        });
    }

    void fillTranscripts(int entries)
    {
        for (TestWindow* w : {&listener, &caller}) {
            for (int i = 0; i < entries; ++i)
                w->window->transcript()->appendEntry(fillerEntry(i), QColor(i % 2 ? Qt::green : Qt::yellow));
        }
        settle();
    }

    TestWindow listener;
    TestWindow caller;
};

// Nanoseconds from the click on the caller's Send! to the line in the listener's transcript.
class Delivery {
public:
    explicit Delivery(WindowPair& pair)
        : m_line(pair.caller.find<QLineEdit>("txtMessage"))
        , m_send(pair.caller.find<QPushButton>("cmdSend"))
        , m_transcript(pair.listener.window->transcript())
    {
        // Connected after the window's own handler, so this runs once the line is in.
        QObject::connect(pair.listener.socket, &SocketControl::dataArrival, &m_context, [this] {
            if (m_arrivedAt == 0 && m_transcript->textLength() >= m_expectedLength)
                m_arrivedAt = nowNs();
        });
    }

    std::optional<double> sample()
    {
        m_line->setText(chatLine);
        m_expectedLength = m_transcript->textLength() + chatLine.size() + 2;
        m_arrivedAt = 0;
        const qint64 start = nowNs();
        m_send->click();
        if (!spinUntil([this] { return m_arrivedAt != 0; }))
            return std::nullopt;
        return double(m_arrivedAt - start);
    }

private:
    QLineEdit* m_line;
    QPushButton* m_send;
    TranscriptView* m_transcript;
    QObject m_context;
    qsizetype m_expectedLength = 0;
    qint64 m_arrivedAt = 0;
};

// The same exchange between two bare Qt sockets: one write, read on the other end.
class BarePair {
public:
    bool connect()
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            return false;
        m_client.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
        if (!spinUntil([this] { return m_server.hasPendingConnections() && m_client.state() == QAbstractSocket::ConnectedState; }))
            return false;
        m_accepted = m_server.nextPendingConnection();
        QObject::connect(m_accepted, &QIODevice::readyRead, &m_context, [this] {
            m_received += m_accepted->readAll().size();
            if (m_arrivedAt == 0 && m_received >= m_expected)
                m_arrivedAt = nowNs();
        });
        return true;
    }

    std::optional<double> sample(const QByteArray& bytes)
    {
        m_received = 0;
        m_expected = bytes.size();
        m_arrivedAt = 0;
        const qint64 start = nowNs();
        m_client.write(bytes);
        if (!spinUntil([this] { return m_arrivedAt != 0; }))
            return std::nullopt;
        return double(m_arrivedAt - start);
    }

private:
    QTcpServer m_server;
    QTcpSocket m_client;
    QTcpSocket* m_accepted = nullptr;
    QObject m_context;
    qsizetype m_received = 0;
    qsizetype m_expected = 0;
    qint64 m_arrivedAt = 0;
};

struct DeliveryFigures {
    std::vector<double> ours;
    std::vector<double> bare;
};

// Samples of both, taken in turn, so that the machine's moods fall on both alike.
std::optional<DeliveryFigures> measureDelivery(int transcriptEntries, bool showSender, int samples)
{
    WindowPair pair;
    BarePair bare;
    if (!pair.connect(showSender) || !bare.connect())
        return std::nullopt;
    pair.fillTranscripts(transcriptEntries);
    Delivery delivery(pair);
    const QByteArray bytes = chatLine.toLatin1();
    DeliveryFigures figures;
    for (int s = 0; s < samples + samples / 10; ++s) {
        Bench::runFor(Bench::quietSpellMs);
        settle();
        const std::optional<double> ours = delivery.sample();
        settle();
        const std::optional<double> reference = bare.sample(bytes);
        if (!ours || !reference)
            return std::nullopt;
        // The first tenth warms caches and the TCP connections up.
        if (s >= samples / 10) {
            figures.ours.push_back(*ours / 1000.0);
            figures.bare.push_back(*reference / 1000.0);
        }
    }
    return figures;
}

// --- Sending alone ----------------------------------------------------------------------------

// The far end as another machine would be: a plain system socket on its own thread, blocked in
// recv(), noting when the bytes it waits for are in. Nothing of this thread's event loop (the
// sender's repaint included) stands between the send and that moment.
class ListeningPeer {
public:
    ListeningPeer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ListeningPeer()
    {
        m_stopping = true;
        if (m_connection >= 0)
            ::shutdown(m_connection, SHUT_RDWR);
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_connection >= 0)
            ::close(m_connection);
        if (m_listener >= 0)
            ::close(m_listener);
    }

    quint16 port() const { return m_port; }
    bool connected() const { return m_connected; }

    // Before sending: `count` more bytes are to come.
    void expect(qint64 count)
    {
        m_arrivedAt = 0;
        m_target = m_received + count;
    }
    // Waits for them, running the event loop; nanoseconds from start to their arrival.
    std::optional<double> arrivalSince(qint64 start)
    {
        if (!spinUntil([this] { return m_arrivedAt.load() != 0; }))
            return std::nullopt;
        return double(m_arrivedAt - start);
    }

private:
    void serve()
    {
        m_connection = ::accept(m_listener, nullptr, nullptr);
        if (m_connection < 0)
            return;
        m_connected = true;
        char buffer[4096];
        while (!m_stopping) {
            const ssize_t n = ::recv(m_connection, buffer, sizeof buffer, 0);
            const qint64 now = nowNs();
            if (n <= 0)
                return;
            m_received += n;
            if (m_target > 0 && m_received >= m_target && m_arrivedAt == 0) {
                m_arrivedAt = now;
                // Wakes the waiting event loop.
                QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);
            }
        }
    }

    int m_listener = -1;
    std::atomic<int> m_connection{-1};
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<qint64> m_received{0};
    std::atomic<qint64> m_target{0};
    std::atomic<qint64> m_arrivedAt{0};
};

// From the Send! click on a shown window to the line at the peer, against a bare Qt socket's write
// to a peer of its own, in turn.
std::optional<DeliveryFigures> measureSending(int samples)
{
    TestWindow w;
    w.window->show();
    if (!QTest::qWaitForWindowExposed(w.window.get()))
        return std::nullopt;
    w.window->tabs()->setCurrentIndex(1);
    ListeningPeer windowPeer;
    ListeningPeer barePeer;
    w.find<QLineEdit>("txtRemoteIP")->setText(QStringLiteral("127.0.0.1"));
    w.find<QLineEdit>("txtPort")->setText(QString::number(windowPeer.port()));
    w.find<QPushButton>("cmdConnect")->click();
    QTcpSocket bare;
    bare.connectToHost(QHostAddress::LocalHost, barePeer.port());
    const QString established = QStringLiteral("Connection Has Been Established!");
    if (!spinUntil([&] {
            return w.find<QLabel>("lblStatus")->text() == established && windowPeer.connected()
                && barePeer.connected() && bare.state() == QAbstractSocket::ConnectedState;
        }))
        return std::nullopt;

    QLineEdit* line = w.find<QLineEdit>("txtMessage");
    QPushButton* send = w.find<QPushButton>("cmdSend");
    const QByteArray bytes = chatLine.toLatin1();
    DeliveryFigures figures;
    for (int s = 0; s < samples + samples / 10; ++s) {
        Bench::runFor(Bench::quietSpellMs);
        settle();
        line->setText(chatLine);
        windowPeer.expect(bytes.size());
        qint64 start = nowNs();
        send->click();
        const std::optional<double> ours = windowPeer.arrivalSince(start);
        settle();
        barePeer.expect(bytes.size());
        start = nowNs();
        bare.write(bytes);
        const std::optional<double> reference = barePeer.arrivalSince(start);
        if (!ours || !reference)
            return std::nullopt;
        if (s >= samples / 10) {
            figures.ours.push_back(*ours / 1000.0);
            figures.bare.push_back(*reference / 1000.0);
        }
    }
    return figures;
}

// --- Flood ------------------------------------------------------------------------------------

constexpr qint64 floodBytes = 500'000'000;
// A hostile peer's flood of nothing but line breaks: every byte a line of its own.
constexpr qint64 lineBreakFloodBytes = 128'000'000;

// Chat text of letters and spaces only: no marker can come first in any read, no caret anywhere.
// One mebibyte of it, sent over and over, so that the sender adds little to this process's memory.
QByteArray floodPattern()
{
    const QByteArray words = "the quick brown fox jumps over the lazy dog while the kettle sings on the stove ";
    QByteArray text;
    while (text.size() < 1024 * 1024)
        text += words;
    return text;
}

QByteArray lineBreakPattern()
{
    return QByteArray(1024 * 1024, '\n');
}

// The raw peer: a plain system socket on its own thread, writing as fast as it is taken until
// all the bytes are sent. It stays connected until it goes away, so nothing it sent is cut off by its
// hanging up.
class FloodingPeer {
public:
    FloodingPeer(const QByteArray& pattern, qint64 bytes)
        : m_pattern(pattern)
        , m_bytes(bytes)
    {
    }
    ~FloodingPeer()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool connectTo(quint16 port)
    {
        m_fd = Bench::connectToLoopback(port);
        return m_fd >= 0;
    }

    void startSending()
    {
        m_thread = std::thread([this] {
            qint64 sent = 0;
            while (sent < m_bytes) {
                const qint64 at = sent % m_pattern.size();
                const qint64 length = std::min<qint64>(m_pattern.size() - at, m_bytes - sent);
                const ssize_t n = ::send(m_fd, m_pattern.constData() + at, size_t(length), 0);
                if (n <= 0)
                    break;
                sent += n;
            }
        });
    }

private:
    const QByteArray& m_pattern;
    const qint64 m_bytes;
    int m_fd = -1;
    std::thread m_thread;
};

struct FloodFigures {
    double megabytesPerSecond = 0;
    double longestStallMs = 0;
    // This process's resident memory before the flood and after half and all of it, and the peak
    // of each half (VmHWM, reset at the start of each), in MiB.
    double residentBefore = 0;
    double residentHalf = 0;
    double residentEnd = 0;
    double peakFirstHalf = 0;
    double peakSecondHalf = 0;
};

// Starts the peak (VmHWM) again from the present resident size.
void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The whole flood into a fresh window, until all of it is in the transcript.
std::optional<FloodFigures> floodWindow(const QByteArray& pattern, qint64 bytes = floodBytes)
{
    TestWindow w;
    w.window->show();
    if (!QTest::qWaitForWindowExposed(w.window.get()))
        return std::nullopt;
    w.window->tabs()->setCurrentIndex(1);
    if (w.socket->setLocalPort(0) || w.socket->Listen())
        return std::nullopt;
    FloodingPeer peer(pattern, bytes);
    if (!peer.connectTo(quint16(w.socket->LocalPort())))
        return std::nullopt;
    const QString established = QStringLiteral("Connection Has Been Established!");
    if (!spinUntil([&] { return w.find<QLabel>("lblStatus")->text() == established; }))
        return std::nullopt;

    // Connected after the window's own handler: each read is in the transcript by then, as one
    // entry. The transcript keeps only the newest part, so the bytes are counted as they are read.
    FloodFigures figures;
    qint64 received = 0;
    qint64 end = 0;
    QObject context;
    QObject::connect(w.socket, &SocketControl::dataArrival, &context, [&](qint64 arrived) {
        const bool beforeHalf = received < bytes / 2;
        received += arrived;
        if (beforeHalf && received >= bytes / 2) {
            figures.residentHalf = residentMiB(QCoreApplication::applicationPid());
            figures.peakFirstHalf = Bench::statusMiB(QCoreApplication::applicationPid(), "VmHWM");
            resetPeakResident();
        }
        if (end == 0 && received >= bytes) {
            end = nowNs();
            figures.residentEnd = residentMiB(QCoreApplication::applicationPid());
            figures.peakSecondHalf = Bench::statusMiB(QCoreApplication::applicationPid(), "VmHWM");
        }
    });
    figures.residentBefore = residentMiB(QCoreApplication::applicationPid());
    resetPeakResident();
    StallWatch stalls;
    stalls.start();
    const qint64 start = nowNs();
    peer.startSending();
    if (!spinUntil([&] { return end != 0; }, 120000))
        return std::nullopt;
    figures.longestStallMs = stalls.stop();
    figures.megabytesPerSecond = double(bytes) / 1e6 / (double(end - start) / 1e9);
    return figures;
}

// The same flood read by a bare Qt socket that takes each read and drops it.
std::optional<FloodFigures> floodBare(const QByteArray& pattern)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return std::nullopt;
    FloodingPeer peer(pattern, floodBytes);
    if (!peer.connectTo(server.serverPort()))
        return std::nullopt;
    if (!spinUntil([&] { return server.hasPendingConnections(); }))
        return std::nullopt;
    QTcpSocket* socket = server.nextPendingConnection();
    qint64 received = 0;
    qint64 end = 0;
    QObject::connect(socket, &QIODevice::readyRead, &server, [&] {
        received += socket->readAll().size();
        if (end == 0 && received >= floodBytes)
            end = nowNs();
    });
    StallWatch stalls;
    stalls.start();
    const qint64 start = nowNs();
    peer.startSending();
    if (!spinUntil([&] { return end != 0; }, 120000))
        return std::nullopt;
    FloodFigures figures;
    figures.longestStallMs = stalls.stop();
    figures.megabytesPerSecond = double(floodBytes) / 1e6 / (double(end - start) / 1e9);
    return figures;
}

} // namespace

int main(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    constexpr double deliveryGoal = 3.0;
    constexpr double stallGoalMs = 16.0;
    constexpr double floodRateGoal = 0.1;
    constexpr double residentGoalMiB = 150.0;
    constexpr double peakGrowthGoal = 1.05;
    std::vector<Bench::Row> rows;
    // "delivery" or "flood" runs that half alone (for a profiler).
    const QStringList arguments = QCoreApplication::arguments();
    const bool delivery = arguments.size() < 2 || arguments.at(1) == QLatin1StringView("delivery");
    const bool flood = arguments.size() < 2 || arguments.at(1) == QLatin1StringView("flood");

    const int samples = 2000;
    for (const bool showSender : {true, false}) {
        for (const int entries : {0, 100000}) {
            if (!delivery)
                break;
            std::printf("Delivery of a %d-character line, transcripts of %d entries, sender %s: %d samples of each, "
                        "in turn\n",
                        int(chatLine.size()), entries, showSender ? "shown" : "not shown", samples);
            const std::optional<DeliveryFigures> f = measureDelivery(entries, showSender, samples);
            if (!f) {
                std::printf("  could not measure: the windows or sockets did not connect or deliver\n");
                return 1;
            }
            const std::string at = std::string(entries == 0 ? "empty" : "100,000 entries")
                + (showSender ? ", both shown" : ", sender not shown");
            rows.push_back(Bench::ratioRow("delivery, " + at + ", median (us)", "%.1f", Bench::median(f->ours),
                                           Bench::median(f->bare), deliveryGoal));
            rows.push_back(Bench::ratioRow("  99th percentile (us)", "%.1f", Bench::percentile(f->ours, 0.99),
                                           Bench::percentile(f->bare, 0.99), 0));
        }
    }

    if (delivery) {
        std::printf("Sending a %d-character line from a shown window to a peer on another thread: %d samples of "
                    "each, in turn\n",
                    int(chatLine.size()), samples);
        const std::optional<DeliveryFigures> f = measureSending(samples);
        if (!f) {
            std::printf("  could not measure: the window or socket did not connect or send\n");
            return 1;
        }
        rows.push_back(Bench::ratioRow("sending, click to bytes at the peer, median (us)", "%.1f",
                                       Bench::median(f->ours), Bench::median(f->bare), deliveryGoal));
        rows.push_back(Bench::ratioRow("  99th percentile (us)", "%.1f", Bench::percentile(f->ours, 0.99),
                                       Bench::percentile(f->bare, 0.99), 0));
    }

    const int floods = flood ? 3 : 0;
    if (flood)
        std::printf("Flood of %.0f MB of chat text from a raw peer, %d runs of each, in turn\n", floodBytes / 1e6, floods);
    const QByteArray pattern = floodPattern();
    std::vector<double> oursRate, bareRate, oursStall, bareStall;
    double residentHalf = 0, residentEnd = 0, peakFirst = 0, peakSecond = 0;
    for (int run = 0; run < floods; ++run) {
        const std::optional<FloodFigures> ours = floodWindow(pattern);
        const std::optional<FloodFigures> bare = floodBare(pattern);
        if (!ours || !bare) {
            std::printf("  could not measure: the flood did not arrive whole\n");
            return 1;
        }
        std::printf("  run %d: window %.1f MB/s, longest stall %.1f ms, resident %.1f MiB before, %.1f after 250 MB "
                    "(peak %.1f), %.1f after 500 MB (peak of the second half %.1f); bare sockets %.1f MB/s, longest "
                    "stall %.1f ms\n",
                    run + 1, ours->megabytesPerSecond, ours->longestStallMs, ours->residentBefore, ours->residentHalf,
                    ours->peakFirstHalf, ours->residentEnd, ours->peakSecondHalf, bare->megabytesPerSecond,
                    bare->longestStallMs);
        oursRate.push_back(ours->megabytesPerSecond);
        bareRate.push_back(bare->megabytesPerSecond);
        oursStall.push_back(ours->longestStallMs);
        bareStall.push_back(bare->longestStallMs);
        residentHalf = std::max(residentHalf, ours->residentHalf);
        residentEnd = std::max(residentEnd, ours->residentEnd);
        peakFirst = std::max(peakFirst, ours->peakFirstHalf);
        peakSecond = std::max(peakSecond, ours->peakSecondHalf);
    }
    if (flood) {
        Bench::Row rate =
            Bench::ratioRow("flood, shown (MB/s), median", "%.1f", Bench::median(oursRate), Bench::median(bareRate), 0);
        rate.goal = Bench::format("ratio >= %.1f", floodRateGoal);
        rate.met = Bench::median(oursRate) >= floodRateGoal * Bench::median(bareRate);
        rows.push_back(rate);
        const double worst = *std::max_element(oursStall.begin(), oursStall.end());
        Bench::Row stall = Bench::ratioRow("flood, longest event-loop stall (ms), worst", "%.1f", worst,
                                           *std::max_element(bareStall.begin(), bareStall.end()), 0);
        stall.goal = Bench::format("under %.0f ms", stallGoalMs);
        stall.met = worst < stallGoalMs;
        rows.push_back(stall);
        // Resident memory of the whole process; the reference column is the same at half way.
        Bench::Row resident =
            Bench::ratioRow("flood, resident after 500 MB / 250 MB (MiB), worst", "%.1f", residentEnd, residentHalf, 0);
        resident.goal = Bench::format("under %.0f MiB", residentGoalMiB);
        resident.met = residentEnd < residentGoalMiB;
        rows.push_back(resident);
        Bench::Row peak =
            Bench::ratioRow("  peak, second 250 MB / first 250 MB (MiB)", "%.1f", peakSecond, peakFirst, 0);
        peak.goal = Bench::format("ratio <= %.2f", peakGrowthGoal);
        peak.met = peakSecond <= peakGrowthGoal * peakFirst && peakSecond < residentGoalMiB;
        rows.push_back(peak);

        // Every byte a line: what holds the memory is the count of lines, not of characters.
        std::printf("Flood of %.0f MB of line breaks from a raw peer\n", lineBreakFloodBytes / 1e6);
        const std::optional<FloodFigures> breaks = floodWindow(lineBreakPattern(), lineBreakFloodBytes);
        if (!breaks) {
            std::printf("  could not measure: the flood did not arrive whole\n");
            return 1;
        }
        std::printf("  window %.1f MB/s, longest stall %.1f ms, resident %.1f MiB before, %.1f at half way (peak "
                    "%.1f), %.1f at the end (peak of the second half %.1f)\n",
                    breaks->megabytesPerSecond, breaks->longestStallMs, breaks->residentBefore, breaks->residentHalf,
                    breaks->peakFirstHalf, breaks->residentEnd, breaks->peakSecondHalf);
        const double breaksPeak = std::max(breaks->peakFirstHalf, breaks->peakSecondHalf);
        Bench::Row lines = Bench::ratioRow("line-break flood, peak resident / at half way (MiB)", "%.1f", breaksPeak,
                                           breaks->residentHalf, 0);
        lines.goal = Bench::format("under %.0f MiB", residentGoalMiB);
        lines.met = breaksPeak < residentGoalMiB;
        rows.push_back(lines);
    }

    Bench::printTable("delivery and flood", "window", "bare sockets", rows);
    return 0;
}
