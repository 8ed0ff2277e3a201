// A file of a gibibyte in a private call between two windows, against a bare TLS 1.3 pair of Qt
// sockets that copies the same file from disk to disk, a chunk at a time as the window does:
// - throughput on the loopback of one machine, and between two machines a real link apart (the
//   integration tests' NetworkRig, 25 ms each way): from the sender's "Sending" line (the friend
//   said Save) to the receiver's "Saved" line, which comes once the SHA-256 of what was written,
//   hashed as it came, was checked; the bare pair's from its first write to its last byte on the
//   other end; over the link, the median of turns taken in alternation;
// - resident memory during the transfer, the most either window took above its own before the
//   file, against the same for the bare pair;
// - a chat line's delivery while a file travels over the 25 ms link, against an idle call's.
// Each end is a process of its own (netpeer) on the machine's shared monotonic clock.

#include "BenchTable.h"
#include "Desktop.h"
#include "NetPeer.h"
#include "NetworkRig.h"
#include "RigBench.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>
#include <optional>

namespace {

constexpr int oneWayDelayMs = 25;
constexpr qint64 fileSize = qint64(1) << 30;
constexpr int lineSamples = 15;
// Over the link, the window pair and the bare pair take turns this many times each: the link is
// shared with the rest of the machine, and one transfer of each, minutes apart, swings by a fifth.
constexpr int linkRounds = 3;
constexpr int transferTimeoutMs = 10 * 60 * 1000;
const QString port = QStringLiteral("1751"); // the rig's namespaces are ours alone

qint64 field(const QString& report, int index)
{
    return report.section(QLatin1Char(' '), index, index).toLongLong();
}

QString encoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Waits on the event loop without spinning: the ends, not this process, should have the cores.
void pause(int ms)
{
    const QDeadlineTimer deadline(ms);
    Bench::spinUntil([&] { return deadline.hasExpired(); }, ms + 1000);
}

// The transcript lines an end reported, each taken once.
struct Lines {
    NetPeer& peer;
    qsizetype taken = 0;

    // The next line that starts with this text; empty on time-out.
    QString next(const QString& start, int timeoutMs)
    {
        QString found;
        Bench::spinUntil(
            [&] {
                const QStringList lines = peer.reports(QStringLiteral("line"));
                for (; taken < lines.size() && found.isEmpty(); ++taken) {
                    if (QUrl::fromPercentEncoding(lines[taken].section(QLatin1Char(' '), 2).toLatin1()).startsWith(start))
                        found = lines[taken];
                }
                return !found.isEmpty();
            },
            timeoutMs);
        return found;
    }
};

struct Ends {
    Ends(NetworkRig& rig, bool overTheLink)
        : caller(rig, NetworkRig::A)
        , listener(rig, overTheLink ? NetworkRig::B : NetworkRig::A)
        , address(overTheLink ? NetworkRig::address(NetworkRig::B) : QStringLiteral("127.0.0.1"))
    {
    }
    NetPeer caller;
    NetPeer listener;
    QString address;
    Lines callerLines{caller};
    Lines listenerLines{listener};

    std::string reports()
    {
        return (QStringLiteral("caller: ") + caller.reports().join(QLatin1StringView(" | ")).right(2000) +
                caller.errors() + QStringLiteral("\nlistener: ") +
                listener.reports().join(QLatin1StringView(" | ")).right(2000) + listener.errors())
            .toStdString();
    }
};

double memoryMiB(NetPeer& peer)
{
    peer.command(QStringLiteral("memory"));
    const QString answer = peer.waitFor(QStringLiteral("memory"), 60000);
    return answer.isEmpty() ? -1 : double(field(answer, 1)) / 1024.0;
}

// One chat line from its send to the line in the other window, in ms.
std::optional<double> deliver(Ends& ends, const QString& text)
{
    ends.caller.command(QStringLiteral("send 0 ") + encoded(text));
    const QString sent = ends.caller.waitFor(QStringLiteral("sent"));
    const QString arrived = ends.listenerLines.next(text, 60000);
    if (sent.isEmpty() || arrived.isEmpty())
        return std::nullopt;
    return double(field(arrived, 1) - field(sent, 1)) / 1e6;
}

struct Transfer {
    double seconds = 0;
    double memoryAboveIdleMiB = 0;
};

// Samples both ends' memory until done(); the most either took above its idle figure, in MiB.
std::optional<double> watchMemory(NetPeer& a, NetPeer& b, const std::function<bool()>& done, double idleA,
                                  double idleB)
{
    double most = 0;
    const QDeadlineTimer deadline(transferTimeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return std::nullopt;
        most = std::max({most, memoryMiB(a) - idleA, memoryMiB(b) - idleB});
        pause(200);
    }
    return most;
}

struct Windows {
    Ends ends;
    QString downloads;

    Windows(NetworkRig& rig, bool overTheLink)
        : ends(rig, overTheLink)
    {
    }

    bool call(const QProcessEnvironment& environment)
    {
        if (!ends.listener.start({QStringLiteral("window")}, environment))
            return false;
        ends.listener.command(QStringLiteral("listen ") + port);
        if (ends.listener.waitFor(QStringLiteral("status Listening")).isEmpty() ||
            !ends.caller.start({QStringLiteral("window")}, environment))
            return false;
        ends.caller.command(QStringLiteral("privatecall %1 %2").arg(ends.address, port));
        ends.listener.command(QStringLiteral("takefiles"));
        return !ends.caller.waitFor(QStringLiteral("code"), 30000).isEmpty() &&
               !ends.listener.waitFor(QStringLiteral("code"), 30000).isEmpty();
    }

    std::optional<Transfer> send(const QString& path)
    {
        const double idleCaller = memoryMiB(ends.caller);
        const double idleListener = memoryMiB(ends.listener);
        ends.caller.command(QStringLiteral("sendfile ") + encoded(path));
        const QString name = QFileInfo(path).fileName();
        // The sender hashes the file before it offers it.
        const QString sending = ends.callerLines.next(QStringLiteral("Sending ") + name, transferTimeoutMs);
        if (sending.isEmpty())
            return std::nullopt;
        QString saved;
        const auto most = watchMemory(
            ends.caller, ends.listener,
            [&] { return !(saved = ends.listenerLines.next(QStringLiteral("Saved ") + name, 1)).isEmpty(); },
            idleCaller, idleListener);
        if (!most)
            return std::nullopt;
        return Transfer{double(field(saved, 1) - field(sending, 1)) / 1e9, *most};
    }
};

std::optional<Transfer> bareTransfer(NetworkRig& rig, bool overTheLink, const QProcessEnvironment& environment,
                                     const QString& path, const QString& target)
{
    Ends ends(rig, overTheLink);
    if (!ends.listener.start({QStringLiteral("tlsserver"), port}, environment) ||
        ends.listener.waitFor(QStringLiteral("listening")).isEmpty() ||
        !ends.caller.start({QStringLiteral("tlsclient"), ends.address, port}, environment))
        return std::nullopt;
    ends.listener.command(QStringLiteral("receive %1 %2").arg(encoded(target), QString::number(fileSize)));
    ends.caller.command(QStringLiteral("call"));
    if (ends.caller.waitFor(QStringLiteral("encrypted")).isEmpty() ||
        ends.listener.waitFor(QStringLiteral("encrypted")).isEmpty())
        return std::nullopt;
    const double idleCaller = memoryMiB(ends.caller);
    const double idleListener = memoryMiB(ends.listener);
    ends.caller.command(QStringLiteral("sendfile ") + encoded(path));
    const QString sending = ends.caller.waitFor(QStringLiteral("sending"));
    const auto most = watchMemory(
        ends.caller, ends.listener, [&] { return !ends.listener.reports(QStringLiteral("received")).isEmpty(); },
        idleCaller, idleListener);
    if (sending.isEmpty() || !most) {
        std::printf("the bare pair's copy failed; %s\n", ends.reports().c_str());
        return std::nullopt;
    }
    const QString received = ends.listener.reports(QStringLiteral("received")).constFirst();
    QFile::remove(target);
    return Transfer{double(field(received, 1) - field(sending, 1)) / 1e9, *most};
}

double mibPerSecond(const Transfer& t)
{
    return double(fileSize) / double(1 << 20) / t.seconds;
}

Bench::Row atLeastRow(const std::string& figure, double ours, double reference, double limit)
{
    Bench::Row row{figure, Bench::format("%.0f", ours), Bench::format("%.0f", reference),
                   Bench::format("%.2f", ours / reference), Bench::format("ratio >= %.2g", limit), ours / reference >= limit};
    return row;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    NetworkRig rig;
    Desktop desktop;
    if (!Bench::startRig(rig, oneWayDelayMs, desktop, YAMMERLY_BENCH_NETPEER))
        return 1;
    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QTemporaryDir work;
    // A file without holes would take as long to make as to send; the bytes are the same to TLS.
    const QString path = work.filePath(QStringLiteral("big.bin"));
    QFile file(path);
    if (!work.isValid() || !file.open(QIODevice::WriteOnly) || !file.resize(fileSize)) {
        std::printf("cannot make the file: %s\n", qPrintable(file.errorString()));
        return 1;
    }
    file.close();
    const QString bareTarget = work.filePath(QStringLiteral("copy.bin"));
    const QString downloads = desktop.path(QStringLiteral("home/Downloads"));
    std::printf("a file of %lld MiB; link: %d ms each way; %d chat lines\n", fileSize >> 20, oneWayDelayMs,
                lineSamples);

    std::vector<Bench::Row> rows;
    std::optional<Transfer> loopbackOurs;
    std::vector<Transfer> linkOurs, linkBare;
    std::vector<double> idleLines, busyLines;
    for (const bool overTheLink : {false, true}) {
        Windows windows(rig, overTheLink);
        if (!windows.call(environment)) {
            std::printf("the call failed; %s\n", windows.ends.reports().c_str());
            return 1;
        }
        const auto ours = windows.send(path);
        if (!ours) {
            std::printf("the file did not arrive; %s\n", windows.ends.reports().c_str());
            return 1;
        }
        QDir(downloads).removeRecursively();
        std::printf("window pair, %s: %.2f s, %.1f MiB above idle\n", overTheLink ? "link" : "loopback", ours->seconds,
                    ours->memoryAboveIdleMiB);
        if (!overTheLink) {
            loopbackOurs = ours;
            continue;
        }
        linkOurs.push_back(*ours);
        for (int round = 0; round < linkRounds; ++round) {
            const auto bare = bareTransfer(rig, true, environment, path, bareTarget);
            if (!bare)
                return 1;
            linkBare.push_back(*bare);
            std::printf("bare pair, link: %.2f s\n", bare->seconds);
            if (round + 1 == linkRounds)
                break;
            const auto again = windows.send(path);
            if (!again) {
                std::printf("the file did not arrive; %s\n", windows.ends.reports().c_str());
                return 1;
            }
            QDir(downloads).removeRecursively();
            linkOurs.push_back(*again);
            std::printf("window pair, link: %.2f s, %.1f MiB above idle\n", again->seconds, again->memoryAboveIdleMiB);
        }
        // Chat lines on the idle call, then while the file travels again.
        for (int i = 0; i < lineSamples + 3; ++i) {
            const auto one = deliver(windows.ends, QStringLiteral("idle line %1").arg(i));
            if (!one) {
                std::printf("a line did not arrive; %s\n", windows.ends.reports().c_str());
                return 1;
            }
            if (i >= 3)
                idleLines.push_back(*one);
            pause(50);
        }
        windows.ends.caller.command(QStringLiteral("sendfile ") + QString::fromLatin1(QUrl::toPercentEncoding(path)));
        if (windows.ends.callerLines.next(QStringLiteral("Sending big.bin"), transferTimeoutMs).isEmpty()) {
            std::printf("the second file did not start; %s\n", windows.ends.reports().c_str());
            return 1;
        }
        pause(200); // the file's stream under way
        std::vector<std::pair<double, qint64>> lines; // each line's delay, and when it arrived
        for (int i = 0; i < lineSamples; ++i) {
            const QString text = QStringLiteral("busy line %1").arg(i);
            windows.ends.caller.command(QStringLiteral("send 0 ") + encoded(text));
            const QString sent = windows.ends.caller.waitFor(QStringLiteral("sent"));
            const QString arrived = windows.ends.listenerLines.next(text, 60000);
            if (sent.isEmpty() || arrived.isEmpty()) {
                std::printf("a line did not arrive; %s\n", windows.ends.reports().c_str());
                return 1;
            }
            lines.emplace_back(double(field(arrived, 1) - field(sent, 1)) / 1e6, field(arrived, 1));
        }
        const QString saved = windows.ends.listenerLines.next(QStringLiteral("Saved big.bin"), transferTimeoutMs);
        if (saved.isEmpty()) {
            std::printf("the second file did not arrive; %s\n", windows.ends.reports().c_str());
            return 1;
        }
        // Only the lines that came while the file was still on its way count.
        for (const auto& [delay, at] : lines) {
            if (at < field(saved, 1))
                busyLines.push_back(delay);
        }
        std::printf("%zu of %d lines came while the file travelled\n", busyLines.size(), lineSamples);
        if (busyLines.size() < 3) {
            std::printf("too few lines met the file\n");
            return 1;
        }
        QDir(downloads).removeRecursively();
    }
    const auto loopbackBare = bareTransfer(rig, false, environment, path, bareTarget);
    if (!loopbackBare)
        return 1;
    std::printf("bare pair, loopback: %.2f s\n", loopbackBare->seconds);

    const auto medianRate = [](const std::vector<Transfer>& transfers) {
        std::vector<double> rates;
        for (const Transfer& t : transfers)
            rates.push_back(mibPerSecond(t));
        return Bench::median(rates);
    };
    const auto mostMemory = [](const Transfer& loopback, const std::vector<Transfer>& link) {
        double most = loopback.memoryAboveIdleMiB;
        for (const Transfer& t : link)
            most = std::max(most, t.memoryAboveIdleMiB);
        return most;
    };
    rows.push_back(atLeastRow("1 GiB on loopback (MiB/s)", mibPerSecond(*loopbackOurs), mibPerSecond(*loopbackBare),
                              0.8));
    rows.push_back(atLeastRow("1 GiB over the 25 ms link (MiB/s), median of " + std::to_string(linkRounds),
                              medianRate(linkOurs), medianRate(linkBare), 0.9));
    const double memory = mostMemory(*loopbackOurs, linkOurs);
    Bench::Row memoryRow{"memory above idle during 1 GiB (MiB), the most",
                         Bench::format("%.1f", memory),
                         Bench::format("%.1f", mostMemory(*loopbackBare, linkBare)),
                         {},
                         "< 20 MiB",
                         memory < 20};
    memoryRow.ratio = Bench::format("%.2f", memory / std::max(0.1, std::stod(memoryRow.reference)));
    rows.push_back(memoryRow);
    const double busy = Bench::median(busyLines);
    const double idle = Bench::median(idleLines);
    Bench::Row lineRow = Bench::ratioRow("chat line during a file vs idle, 25 ms link (ms), median", "%.2f", busy,
                                         idle, 0);
    lineRow.goal = "<= idle + 5 ms";
    lineRow.met = busy <= idle + 5;
    rows.push_back(lineRow);
    Bench::printTable("file in a private call", "private call", "bare TLS / idle", rows);
    return 0;
}
