// A peer's flood of sound cues: a raw peer on a thread of its own sends 1,000 cues, one send a
// millisecond apart, to a window with the real sound player on a private PulseAudio null sink.
// Measured: the longest time the window's event loop did not run (a 1 ms timer measuring its own
// gaps), the time the window spent inside the player's play() calls, and how many output streams
// the sound server was asked to open. The reference is the
// same flood into the same window with "Sounds Off!" selected: the window's own work without sound.
// Run offscreen, from a Release build.

#include "BenchTable.h"
#include "Desktop.h"

#include "FakeMessageBoxes.h"
#include "FakeNotifier.h"
#include "FakeShelldoc.h"
#include "MainWindow.h"
#include "QtSoundPlayer.h"
#include "SoundPlayer.h"
#include "Winsock.h"

#include <QApplication>
#include <QLabel>
#include <QRadioButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int cues = 1000;
constexpr double stallGoalMs = 16.0;
const char cueMarkers[] = "~@!$%&#^_=}";

// Sends `cues` one-byte cues, one a millisecond, each its own segment.
class CuePeer {
public:
    ~CuePeer()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool connectTo(quint16 port)
    {
        m_fd = Bench::connectToLoopback(port, true);
        return m_fd >= 0;
    }

    void startSending()
    {
        m_thread = std::thread([this] {
            for (int i = 0; i < cues; ++i) {
                if (::send(m_fd, &cueMarkers[i % (sizeof cueMarkers - 1)], 1, 0) != 1)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            m_done = true;
        });
    }
    bool done() const { return m_done; }

private:
    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
};

// The real player, with the time spent in each call to it taken.
class TimedPlayer : public SoundPlayer {
public:
    void play(const QString& fileName) override
    {
        const qint64 start = Bench::nowNs();
        m_player.play(fileName);
        const qint64 spent = Bench::nowNs() - start;
        totalNs += spent;
        longestNs = std::max(longestNs, spent);
    }
    void prepare() override { m_player.prepare(); }

    qint64 totalNs = 0;
    qint64 longestNs = 0;

private:
    QtSoundPlayer m_player;
};

struct Figures {
    double longestStallMs = 0;
    double playTotalMs = 0;
    double playLongestMs = 0;
    int reads = 0;   // reads the window took, each one cue
    int streams = 0; // output streams opened during the flood
};

std::optional<Figures> flood(const Desktop& desktop, bool soundsOn)
{
    Platform platform;
    auto* socket = new Winsock;
    platform.socket.reset(socket);
    auto* player = new TimedPlayer;
    platform.sound.reset(player);
    platform.shell = std::make_unique<FakeShelldoc>();
    platform.boxes = std::make_unique<FakeMessageBoxes>();
    platform.notifier = std::make_unique<FakeNotifier>();
    MainWindow window(std::move(platform));
    window.show();
    window.findChild<QRadioButton*>(soundsOn ? QStringLiteral("Option1") : QStringLiteral("Option2"))->setChecked(true);
    // The output is open before the flood, as it is once the window is painted.
    Bench::runFor(200);
    if (socket->setLocalPort(0) || socket->Listen())
        return std::nullopt;
    CuePeer peer;
    if (!peer.connectTo(quint16(socket->LocalPort())))
        return std::nullopt;
    const QString established = QStringLiteral("Connection Has Been Established!");
    auto* status = window.findChild<QLabel*>(QStringLiteral("lblStatus"));
    if (!Bench::spinUntil([&] { return status->text() == established; }))
        return std::nullopt;
    // The connection sound plays (with sounds on) from the output the flood finds.
    const int streamBefore = desktop.newestSoundStream();

    Figures figures;
    player->totalNs = player->longestNs = 0;
    QObject context;
    QObject::connect(socket, &SocketControl::dataArrival, &context, [&] { ++figures.reads; });
    Bench::StallWatch stalls;
    stalls.start();
    peer.startSending();
    if (!Bench::spinUntil([&] { return peer.done(); }, 60000))
        return std::nullopt;
    Bench::runFor(50);
    figures.longestStallMs = stalls.stop();
    figures.playTotalMs = double(player->totalNs) / 1e6;
    figures.playLongestMs = double(player->longestNs) / 1e6;
    const int streamAfter = desktop.newestSoundStream();
    figures.streams = streamBefore < 0 || streamAfter < 0 ? -1 : streamAfter - streamBefore;
    Bench::runFor(1500);
    return figures;
}

} // namespace

int main(int argc, char* argv[])
{
    Desktop desktop;
    if (!desktop.start(Desktop::Sound)) {
        std::fprintf(stderr, "%s\n", qPrintable(desktop.failure()));
        return 1;
    }
    // Before anything of Qt Multimedia starts: it connects to the sound server once.
    qputenv("PULSE_SERVER", desktop.pulseServer().toLocal8Bit());
    qputenv("YAMMERLY_SOUND_DIR", YAMMERLY_BENCH_SOUND_DIR);
    QApplication app(argc, argv);

    constexpr int rounds = 3;
    std::vector<double> oursStall, quietStall, playTotal, playLongest;
    int oursStreams = 0, oursReads = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::optional<Figures> ours = flood(desktop, true);
        const std::optional<Figures> quiet = flood(desktop, false);
        if (!ours || !quiet) {
            std::fprintf(stderr, "the flood did not run\n");
            return 1;
        }
        std::printf("  run %d: sounds on: longest stall %.1f ms, %d cues read, %.1f ms in play() (longest call "
                    "%.2f ms), %d output streams opened; sounds off: longest stall %.1f ms\n",
                    round + 1, ours->longestStallMs, ours->reads, ours->playTotalMs, ours->playLongestMs, ours->streams,
                    quiet->longestStallMs);
        playTotal.push_back(ours->playTotalMs);
        playLongest.push_back(ours->playLongestMs);
        std::fflush(stdout);
        oursStall.push_back(ours->longestStallMs);
        quietStall.push_back(quiet->longestStallMs);
        oursStreams = std::max(oursStreams, ours->streams);
        oursReads = ours->reads;
    }
    const double worst = *std::max_element(oursStall.begin(), oursStall.end());
    Bench::Row stall = Bench::ratioRow("cue flood of 1,000, longest event-loop stall (ms), worst", "%.1f", worst,
                                       *std::max_element(quietStall.begin(), quietStall.end()), 0);
    stall.goal = Bench::format("under %.0f ms", stallGoalMs);
    stall.met = worst < stallGoalMs;
    Bench::Row streams{"cue flood of 1,000, output streams opened, most",
                       std::to_string(oursStreams),
                       std::to_string(oursReads) + " cues",
                       "",
                       "at most 2",
                       oursStreams >= 0 && oursStreams <= 2};
    // The window's time in the player, against the window's whole time for the flood's 1,000 ms.
    Bench::Row inPlayer = Bench::ratioRow("cue flood of 1,000, time in play() (ms), median", "%.1f",
                                          Bench::median(playTotal), double(cues), 0);
    inPlayer.reference = "1000 of flood";
    Bench::Row longestCall = Bench::ratioRow("cue flood of 1,000, longest play() call (ms), worst", "%.2f",
                                             *std::max_element(playLongest.begin(), playLongest.end()), stallGoalMs, 0);
    longestCall.reference = "a frame";
    Bench::printTable("Cue flood from a raw peer", "sounds on", "sounds off", {stall, inPlayer, longestCall, streams});
    return 0;
}
