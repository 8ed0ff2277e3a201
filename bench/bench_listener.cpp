// What a listener does with callers it does not know, in a window with the tests' fake services:
// - a private caller's burst of 10,000 cues: the longest time the window's event loop did not run
//   (a 1 ms timer measuring its own gaps), against the same 10,000 cue bytes from a classic caller;
// - a classic caller that stays quiet: from its connection to the first byte of the listener's
//   first line, sent as soon as the window shows the call, against a listener that takes classic
//   calls only (and so need not wait to tell the kinds apart).
// Run offscreen, from a Release build.

#include "BenchTable.h"

#include "FakeMessageBoxes.h"
#include "FakeNotifier.h"
#include "FakeShelldoc.h"
#include "FakeSoundPlayer.h"
#include "MainWindow.h"
#include "PrivateCall.h"
#include "PrivateCallPeer.h"
#include "Winsock.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

using namespace PrivateCall;

namespace {

constexpr int cues = 10000;
constexpr double stallGoalMs = 16.0;
constexpr double firstLineGoalMs = 300.0;
const char cueMarkers[] = "~@!$%&#^_=}";
const QString established = QStringLiteral("Connection Has Been Established!");

struct Window {
    explicit Window(bool answerPrivateCalls)
    {
        Platform platform;
        socket = new Winsock;
        socket->setAnswerPrivateCalls(answerPrivateCalls);
        platform.socket.reset(socket);
        platform.sound = std::make_unique<FakeSoundPlayer>();
        platform.shell = std::make_unique<FakeShelldoc>();
        platform.boxes = std::make_unique<FakeMessageBoxes>();
        platform.notifier = std::make_unique<FakeNotifier>();
        window = std::make_unique<MainWindow>(std::move(platform));
        window->show();
        Bench::runFor(100);
    }
    std::optional<quint16> listen()
    {
        if (socket->setLocalPort(0) || socket->Listen())
            return std::nullopt;
        return quint16(socket->LocalPort());
    }
    bool isEstablished() const { return window->findChild<QLabel*>(QStringLiteral("lblStatus"))->text() == established; }

    Winsock* socket = nullptr;
    std::unique_ptr<MainWindow> window;
};

// The longest stall while the window takes in a burst of cues from a private caller of the
// bench's own, or from a classic one.
std::optional<double> cueBurst(bool privateCall)
{
    Window w(true);
    const std::optional<quint16> port = w.listen();
    if (!port)
        return std::nullopt;
    QByteArray burst;
    for (int i = 0; i < cues; ++i) {
        const QByteArray cue(1, cueMarkers[i % (sizeof cueMarkers - 1)]);
        burst += privateCall ? frame(FrameType::Message, cue) : cue;
    }
    PrivateCallPeer peer;
    int fd = -1;
    if (privateCall) {
        if (!peer.call(*port))
            return std::nullopt;
        CommitExchange exchange(CommitExchange::Role::Caller, QByteArray(valueSize, 'b'), peer.ownCertificate(),
                                peer.peerCertificate());
        peer.socket.write(exchange.start());
        std::size_t taken = 0;
        if (!Bench::spinUntil([&] {
                for (; taken < peer.frames.size(); ++taken)
                    peer.socket.write(exchange.receive(peer.frames[taken]).send);
                return exchange.agreed() && w.isEstablished();
            }))
            return std::nullopt;
    } else {
        fd = Bench::connectToLoopback(*port, true);
        if (fd < 0 || !Bench::spinUntil([&] { return w.isEstablished(); }))
            return std::nullopt;
    }
    Bench::runFor(50);
    qint64 handled = 0;
    QObject context;
    QObject::connect(w.socket, &SocketControl::dataArrival, &context, [&](qint64 bytes) { handled += bytes; });
    Bench::StallWatch stalls;
    stalls.start();
    if (privateCall)
        peer.socket.write(burst);
    else if (::send(fd, burst.constData(), size_t(burst.size()), 0) != burst.size())
        return std::nullopt;
    const bool done = Bench::spinUntil([&] { return handled >= cues; }, 60000);
    const double longest = stalls.stop();
    if (fd >= 0)
        ::close(fd);
    return done ? std::optional<double>(longest) : std::nullopt;
}

// From a quiet classic caller's connection to the first byte of the listener's first line.
std::optional<double> firstLine(bool answerPrivateCalls)
{
    Window w(answerPrivateCalls);
    const std::optional<quint16> port = w.listen();
    if (!port)
        return std::nullopt;
    std::atomic<qint64> arrivedNs{0};
    const qint64 startNs = Bench::nowNs();
    const int fd = Bench::connectToLoopback(*port, true);
    if (fd < 0)
        return std::nullopt;
    std::thread reader([&] {
        char byte = 0;
        if (::recv(fd, &byte, 1, 0) == 1)
            arrivedNs = Bench::nowNs();
    });
    const bool shown = Bench::spinUntil([&] { return w.isEstablished(); });
    if (shown) {
        w.window->findChild<QLineEdit*>(QStringLiteral("txtMessage"))->setText(QStringLiteral("hello"));
        w.window->findChild<QPushButton*>(QStringLiteral("cmdSend"))->click();
        Bench::spinUntil([&] { return arrivedNs.load() != 0; }, 5000);
    }
    ::shutdown(fd, SHUT_RDWR);
    reader.join();
    ::close(fd);
    if (arrivedNs.load() == 0)
        return std::nullopt;
    return double(arrivedNs.load() - startNs) / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    constexpr int rounds = 5;
    std::vector<double> privateStall, classicStall, lineOurs, lineClassicOnly;
    for (int round = 0; round < rounds; ++round) {
        const std::optional<double> p = cueBurst(true);
        const std::optional<double> c = cueBurst(false);
        const std::optional<double> ours = firstLine(true);
        const std::optional<double> reference = firstLine(false);
        if (!p || !c || !ours || !reference) {
            std::fprintf(stderr, "a round did not run\n");
            return 1;
        }
        std::printf("  run %d: %d cues, longest stall %.1f ms private, %.1f ms classic; first line to a quiet "
                    "caller %.1f ms, %.1f ms taking classic calls only\n",
                    round + 1, cues, *p, *c, *ours, *reference);
        std::fflush(stdout);
        privateStall.push_back(*p);
        classicStall.push_back(*c);
        lineOurs.push_back(*ours);
        lineClassicOnly.push_back(*reference);
    }
    const double worstStall = *std::max_element(privateStall.begin(), privateStall.end());
    Bench::Row stall = Bench::ratioRow("private cue burst of 10,000, longest event-loop stall (ms), worst", "%.1f",
                                       worstStall, *std::max_element(classicStall.begin(), classicStall.end()), 0);
    stall.goal = Bench::format("under %.0f ms", stallGoalMs);
    stall.met = worstStall < stallGoalMs;
    const double worstLine = *std::max_element(lineOurs.begin(), lineOurs.end());
    Bench::Row line = Bench::ratioRow("first line to a quiet classic caller (ms), worst", "%.1f", worstLine,
                                      *std::max_element(lineClassicOnly.begin(), lineClassicOnly.end()), 0);
    line.goal = Bench::format("under %.0f ms", firstLineGoalMs);
    line.met = worstLine < firstLineGoalMs;
    Bench::printTable("Callers a listener does not know", "answers private calls", "classic only / classic caller",
                      {stall, line});
    return 0;
}
