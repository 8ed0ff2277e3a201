// The router's forwarding of the listening port, measured at home behind a router of the
// integration tests' RouterRig, with the program's own window in the netpeer helper. On a
// router that speaks none of the protocols: how long the Listen click takes until the window
// shows "Listening" (and the work it queued is done), and the longest the event loop stalls while
// the program asks in vain, each beside the same window that does not ask. With the real
// miniupnpd speaking one protocol at a time: how long until the internet address shows.

#include "BenchTable.h"
#include "NetPeer.h"
#include "RouterRig.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <cstdio>
#include <memory>

namespace {

constexpr int listenSamples = 30;
constexpr int addressSamples = 5;
// Longer than every protocol takes to give up on a silent router.
constexpr int giveUpMs = 8000;

QProcessEnvironment offscreen()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

double reportedMs(const QString& report, int field = 1)
{
    return report.section(QLatin1Char(' '), field, field).toDouble() / 1e6;
}

std::unique_ptr<RouterRig> startRig(int protocols, bool igdVersion1 = false)
{
    auto rig = std::make_unique<RouterRig>();
    RouterRig::Options options;
    options.protocols = protocols;
    options.igdVersion1 = igdVersion1;
    if (!rig->start(options)) {
        std::printf("cannot make the router rig: %s\n", qPrintable(rig->failure()));
        return nullptr;
    }
    return rig;
}

struct Silent {
    std::vector<double> listenMs;
    std::vector<double> listenAndQueuedMs;
    double stallMs = 0;
};

// Listen and Disconnect, again and again, then one Listen left to ask in vain until all gave up.
std::optional<Silent> measureSilent(NetPeer& window, const QString& port)
{
    Silent figures;
    for (int i = 0; i < listenSamples; ++i) {
        window.command(QStringLiteral("listen ") + port);
        const QString listened = window.waitFor(QStringLiteral("listened"));
        if (listened.isEmpty())
            return std::nullopt;
        figures.listenMs.push_back(reportedMs(listened));
        figures.listenAndQueuedMs.push_back(reportedMs(listened, 2));
        window.command(QStringLiteral("click cmdDisconnect"));
        Bench::runFor(20);
    }
    window.command(QStringLiteral("stall"));
    if (window.waitFor(QStringLiteral("stall")).isEmpty())
        return std::nullopt;
    window.command(QStringLiteral("listen ") + port);
    Bench::runFor(giveUpMs);
    window.command(QStringLiteral("stall"));
    const QString stall = window.waitFor(QStringLiteral("stall"));
    if (stall.isEmpty() || !window.reports(QStringLiteral("internet")).isEmpty())
        return std::nullopt;
    figures.stallMs = reportedMs(stall);
    window.command(QStringLiteral("click cmdDisconnect"));
    return figures;
}

// Listen until the internet address shows, and Disconnect until it is gone, a few times.
std::optional<double> measureAddress(RouterRig& rig)
{
    NetPeer window(rig.space(RouterRig::Home));
    if (!window.start({QStringLiteral("window"), QStringLiteral("forward")}, offscreen()))
        return std::nullopt;
    std::vector<double> samples;
    for (int i = 0; i < addressSamples; ++i) {
        const qint64 start = Bench::nowNs();
        window.command(QStringLiteral("listen 1750"));
        QString shown;
        if (!Bench::spinUntil(
                [&] {
                    const QStringList reports = window.reports(QStringLiteral("internet"));
                    return !reports.isEmpty() && reports.last() != QLatin1StringView("internet ");
                },
                15000))
            return std::nullopt;
        samples.push_back(double(Bench::nowNs() - start) / 1e6);
        window.command(QStringLiteral("click cmdDisconnect"));
        if (!Bench::spinUntil(
                [&] { return window.reports(QStringLiteral("internet")).last() == QLatin1StringView("internet "); },
                15000))
            return std::nullopt;
        Bench::runFor(200);
    }
    return Bench::median(samples);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qputenv("YAMMERLY_NETPEER", YAMMERLY_BENCH_NETPEER);
    qputenv("YAMMERLY_STUNSERVER", YAMMERLY_BENCH_STUNSERVER);

    std::vector<Bench::Row> rows;
    {
        const std::unique_ptr<RouterRig> rig = startRig(0);
        if (!rig)
            return 1;
        NetPeer asking(rig->space(RouterRig::Home));
        NetPeer notAsking(rig->space(RouterRig::Home));
        if (!asking.start({QStringLiteral("window"), QStringLiteral("forward")}, offscreen()) ||
            !notAsking.start({QStringLiteral("window")}, offscreen())) {
            std::printf("cannot start the windows: %s\n", qPrintable(asking.failure() + notAsking.failure()));
            return 1;
        }
        const auto reference = measureSilent(notAsking, QStringLiteral("1751"));
        const auto ours = measureSilent(asking, QStringLiteral("1750"));
        if (!ours || !reference) {
            std::printf("could not measure: a window did not answer, or an address showed\n%s\n",
                        qPrintable(asking.errors()));
            return 1;
        }
        rows.push_back(Bench::ratioRow("Listen click to \"Listening\", no router (ms), median", "%.3f",
                                       Bench::median(ours->listenMs), Bench::median(reference->listenMs), 1.3));
        Bench::Row queued =
            Bench::ratioRow("Listen click + queued work, no router (ms), median", "%.3f",
                            Bench::median(ours->listenAndQueuedMs), Bench::median(reference->listenAndQueuedMs), 0);
        queued.goal = "<= 16 ms";
        queued.met = Bench::median(ours->listenAndQueuedMs) <= 16;
        rows.push_back(queued);
        Bench::Row stall = Bench::ratioRow("longest event-loop stall while asking in vain (ms)", "%.2f", ours->stallMs,
                                           reference->stallMs, 0);
        stall.goal = "<= 16 ms";
        stall.met = ours->stallMs <= 16;
        rows.push_back(stall);
    }
    const struct {
        const char* name;
        int protocols;
        bool igdVersion1;
    } routers[] = {{"PCP", RouterRig::Pcp, false},
                   {"NAT-PMP", RouterRig::NatPmp, false},
                   {"UPnP IGD 2", RouterRig::Upnp, false},
                   {"UPnP IGD 1", RouterRig::Upnp, true}};
    for (const auto& router : routers) {
        const std::unique_ptr<RouterRig> rig = startRig(router.protocols, router.igdVersion1);
        if (!rig)
            return 1;
        const std::optional<double> ms = measureAddress(*rig);
        if (!ms) {
            std::printf("no internet address showed through %s\n%s\n", router.name, qPrintable(rig->daemonLog()));
            return 1;
        }
        rows.push_back(Bench::Row{std::string("Listen to internet address shown, ") + router.name + " (ms)",
                                  Bench::format("%.1f", *ms),
                                  "-",
                                  "-",
                                  "report",
                                  {}});
    }
    Bench::printTable("port forwarding", "asking", "not asking", rows);
    return 0;
}
