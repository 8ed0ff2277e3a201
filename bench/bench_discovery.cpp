// Finding a listener on the local network: two computers of the integration tests' discovery rig
// (namespaces on one bridge, each with its own system bus and the real avahi-daemon). The real
// program on computer 0 clicks Listen; a watcher in this process, the program's own discovery
// on computer 1's bus, notes when the entry appears, and when it goes after Disconnect. The reference is the same daemon announcing
// a service that this process hands it directly over computer 0's bus: the network's and the
// daemons' share of the time, without the program.
#include "AvahiDiscovery.h"
#include "BenchTable.h"
#include "Desktop.h"
#include "DiscoveryRig.h"
#include "RunningProgram.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

constexpr int rounds = 5;
const QString avahi = QStringLiteral("org.freedesktop.Avahi");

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
    qDBusRegisterMetaType<QList<QByteArray>>();
    const QDBusReply<QDBusObjectPath> group = bus.call(QDBusMessage::createMethodCall(
        avahi, QStringLiteral("/"), QStringLiteral("org.freedesktop.Avahi.Server"), QStringLiteral("EntryGroupNew")));
    if (!group.isValid())
        return 1;
    const auto groupCall = [&](const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage call = QDBusMessage::createMethodCall(avahi, group.value().path(),
                                                           QStringLiteral("org.freedesktop.Avahi.EntryGroup"), method);
        call.setArguments(arguments);
        bus.asyncCall(call);
    };
    std::vector<double> referenceMs;
    std::vector<double> referenceGoneMs;
    for (int i = 0; i < rounds; ++i) {
        const qint64 start = Bench::nowNs();
        groupCall(QStringLiteral("AddService"),
                  {-1, -1, 0u, QStringLiteral("Reference"), QStringLiteral("_yammerly._tcp"), QString(), QString(),
                   QVariant::fromValue(quint16(1751)),
                   QVariant::fromValue(QList<QByteArray>{QByteArrayLiteral("name=Reference")})});
        groupCall(QStringLiteral("Commit"));
        if (!Bench::spinUntil([&] { return listed(watcher, 1751); }, 15000))
            return 1;
        referenceMs.push_back(double(Bench::nowNs() - start) / 1e6);
        const qint64 stop = Bench::nowNs();
        groupCall(QStringLiteral("Reset"));
        if (!Bench::spinUntil([&] { return !listed(watcher, 1751); }, 15000))
            return 1;
        referenceGoneMs.push_back(double(Bench::nowNs() - stop) / 1e6);
    }

    std::vector<Bench::Row> rows;
    Bench::Row appears = Bench::ratioRow("Listen to appearing in another copy's list (ms), median", "%.0f",
                                         Bench::median(programMs), Bench::median(referenceMs), 0);
    appears.goal = "<= 3000 ms";
    appears.met = Bench::median(programMs) <= 3000;
    rows.push_back(appears);
    Bench::Row goes = Bench::ratioRow("Disconnect to gone from another copy's list (ms), median", "%.0f",
                                      Bench::median(programGoneMs), Bench::median(referenceGoneMs), 0);
    goes.goal = "<= 5000 ms";
    goes.met = Bench::median(programGoneMs) <= 5000;
    rows.push_back(goes);
    Bench::printTable("finding a listener, two computers on one bridge", "Yammerly", "daemon alone", rows);
    return 0;
}
