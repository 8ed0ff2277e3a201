// Finding a listener on the local network: two computers of the integration tests' discovery rig
// (namespaces on one bridge, each with its own system bus and the real avahi-daemon). The real
// program on computer 0 clicks Listen; a watcher in this process, the program's own discovery
// on computer 1's bus, notes when the entry appears, and when it goes after Disconnect. The
// reference is the same daemon announcing a service that this process hands it directly over
// computer 0's bus: the network's and the daemons' share of the time, without the program.
#include "AvahiDiscovery.h"
#include "BenchTable.h"
#include "Desktop.h"
#include "DiscoveryRig.h"
#include "RunningProgram.h"

#include <QApplication>
#include <QDBusConnection>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

constexpr int rounds = 5;

bool listed(const Discovery& watcher, quint16 port)
{
    for (const FoundListener& found : watcher.listeners()) {
        if (found.port == port)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    DiscoveryRig rig(2);
    if (!rig.start()) {
        std::printf("cannot make the discovery rig: %s\n", qPrintable(rig.failure()));
        return 1;
    }
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", rig.systemBus(1).toUtf8());
    AvahiDiscovery watcher(QStringLiteral("Watcher"));
    watcher.start();
    if (!Bench::spinUntil([&] { return watcher.state() == Discovery::State::Looking; }, 10000))
        return 1;

    Desktop desktop;
    if (!desktop.start()) {
        std::printf("cannot start the desktop: %s\n", qPrintable(desktop.failure()));
        return 1;
    }
    RunningProgram program(desktop);
    program.setLauncher(rig.launcher(0));
    program.addEnvironment(rig.environment(0));
    program.setArguments({QStringLiteral("--port"), QStringLiteral("1750")});
    QTemporaryDir directory;
    if (!program.start(directory.path(), QStringLiteral(YAMMERLY_BENCH_PROGRAM))) {
        std::printf("cannot start the program: %s\n", qPrintable(program.failure()));
        return 1;
    }
    program.selectTab(2);

    std::vector<double> programMs;
    std::vector<double> programGoneMs;
    for (int i = 0; i < rounds; ++i) {
        const qint64 start = Bench::nowNs();
        program.clickControl(QLatin1StringView("cmdListen"));
        if (!Bench::spinUntil([&] { return listed(watcher, 1750); }, 15000))
            return 1;
        programMs.push_back(double(Bench::nowNs() - start) / 1e6);
        const qint64 stop = Bench::nowNs();
        program.clickControl(QLatin1StringView("cmdDisconnect"));
        if (!Bench::spinUntil([&] { return !listed(watcher, 1750); }, 15000))
            return 1;
        programGoneMs.push_back(double(Bench::nowNs() - stop) / 1e6);
    }

    QDBusConnection bus = QDBusConnection::connectToBus(rig.systemBus(0), QStringLiteral("reference"));
    const AvahiEntryGroup group(bus);
    if (!group.isValid())
        return 1;
    std::vector<double> referenceMs;
    std::vector<double> referenceGoneMs;
    for (int i = 0; i < rounds; ++i) {
        const qint64 start = Bench::nowNs();
        group.send(QStringLiteral("AddService"),
                   {-1, -1, 0u, QStringLiteral("Reference"), QStringLiteral("_yammerly._tcp"), QString(), QString(),
                    QVariant::fromValue(quint16(1751)),
                    QVariant::fromValue(QList<QByteArray>{QByteArrayLiteral("name=Reference")})});
        group.send(QStringLiteral("Commit"));
        if (!Bench::spinUntil([&] { return listed(watcher, 1751); }, 15000))
            return 1;
        referenceMs.push_back(double(Bench::nowNs() - start) / 1e6);
        const qint64 stop = Bench::nowNs();
        group.send(QStringLiteral("Reset"));
        if (!Bench::spinUntil([&] { return !listed(watcher, 1751); }, 15000))
            return 1;
        referenceGoneMs.push_back(double(Bench::nowNs() - stop) / 1e6);
    }

    // A row of medians, the program's against the daemon's alone, with a goal in milliseconds.
    const auto row = [](const char* name, const std::vector<double>& ours, const std::vector<double>& reference,
                        int goalMs) {
        Bench::Row made = Bench::ratioRow(name, "%.0f", Bench::median(ours), Bench::median(reference), 0);
        made.goal = "<= " + std::to_string(goalMs) + " ms";
        made.met = Bench::median(ours) <= goalMs;
        return made;
    };
    const std::vector<Bench::Row> rows = {
        row("Listen to appearing in another copy's list (ms), median", programMs, referenceMs, 3000),
        row("Disconnect to gone from another copy's list (ms), median", programGoneMs, referenceGoneMs, 5000)};
    Bench::printTable("finding a listener, two computers on one bridge", "Yammerly", "daemon alone", rows);
    return 0;
}
