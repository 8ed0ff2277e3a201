// Delivery between two machines a real link apart: two network namespaces joined by a link with
// 25 ms of delay each way (the integration tests' NetworkRig), a window in each, beside a bare
// pair of Qt sockets (Nagle's algorithm off, one write and flush per message) on the same link:
// - one message: from the Send! click on one window to the line in the other's transcript;
// - a burst: ten chat lines sent 10 ms apart, each line's own time from its click to its line;
// and, to show what the window no longer does, the bare pair's burst with Nagle's algorithm on.
// The two ends are processes of their own (netpeer) on the machine's shared monotonic clock.

#include "BenchTable.h"
#include "Desktop.h"
#include "NetPeer.h"
#include "NetworkRig.h"
#include "RigBench.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>
#include <map>
#include <optional>

namespace {

constexpr int oneWayDelayMs = 25;
constexpr int singleSamples = 30;
constexpr int bursts = 5;
constexpr int burstLength = 10;
constexpr int burstGapMs = 10;

QProcessEnvironment offscreen(QProcessEnvironment environment)
{
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

qint64 field(const QString& report, int index)
{
    return report.section(QLatin1Char(' '), index, index).toLongLong();
}

// One way of sending and one of receiving: a window pair, or a bare pair.
class Pair {
public:
    Pair(NetworkRig& rig, bool windows)
        : m_sender(rig, NetworkRig::A)
        , m_receiver(rig, NetworkRig::B)
        , m_windows(windows)
    {
    }

    bool connect(const QProcessEnvironment& environment, bool nagle = false)
    {
        const QString established = QStringLiteral("status Connection Has Been Established!");
        if (m_windows) {
            const QString port = QStringLiteral("1750"); // the rig's namespaces are ours alone
            if (!m_receiver.start({QStringLiteral("window")}, environment))
                return false;
            m_receiver.command(QStringLiteral("listen ") + port);
            if (m_receiver.waitFor(QStringLiteral("status Listening")).isEmpty() ||
                !m_sender.start({QStringLiteral("window")}, environment))
                return false;
            m_sender.command(QStringLiteral("click Option2"));
            m_sender.command(QStringLiteral("call %1 %2").arg(NetworkRig::address(NetworkRig::B), port));
            return !m_sender.waitFor(established).isEmpty() && !m_receiver.waitFor(established).isEmpty();
        }
        if (!m_receiver.start({QStringLiteral("raw"), QStringLiteral("0")}, environment))
            return false;
        const QString port = m_receiver.waitFor(QStringLiteral("listening")).section(QLatin1Char(' '), 1, 1);
        QStringList arguments{QStringLiteral("bare"), NetworkRig::address(NetworkRig::B), port};
        if (nagle)
            arguments << QStringLiteral("nagle");
        return !port.isEmpty() && m_sender.start(arguments, environment) &&
               !m_sender.waitFor(QStringLiteral("connected")).isEmpty();
    }

    // Sends the texts `gapMs` apart; each one's time from its send to its arrival, in ms.
    std::optional<std::vector<double>> deliver(const QStringList& texts, int gapMs)
    {
        QStringList items;
        for (const QString& text : texts)
            items << QString::fromLatin1(QUrl::toPercentEncoding(text));
        m_sender.command(QStringLiteral("send %1 ").arg(gapMs) + items.join(QLatin1Char(' ')));
        std::vector<qint64> sent;
        for (int i = 0; i < texts.size(); ++i) {
            const QString report = m_sender.waitFor(QStringLiteral("sent"));
            if (report.isEmpty())
                return std::nullopt;
            sent.push_back(field(report, 1));
        }
        // A text is taken as arrived when the read (or the transcript line) that completes it comes.
        std::vector<double> delivery;
        QString arrived;
        while (delivery.size() < std::size_t(texts.size())) {
            const QString report = m_receiver.waitFor(m_windows ? QStringLiteral("line") : QStringLiteral("read"));
            if (report.isEmpty())
                return std::nullopt;
            arrived += QUrl::fromPercentEncoding(report.section(QLatin1Char(' '), 2).toLatin1());
            while (delivery.size() < std::size_t(texts.size())) {
                const QString expected = texts.mid(0, int(delivery.size()) + 1).join(QString());
                if (!arrived.startsWith(expected))
                    break;
                delivery.push_back(double(field(report, 1) - sent[delivery.size()]) / 1e6);
            }
        }
        return delivery;
    }

    // What the two ends reported, for a failure message.
    std::string reports()
    {
        return (QStringLiteral("sender: ") + m_sender.reports().join(QLatin1StringView(" | ")) + m_sender.errors() +
                QStringLiteral("\nreceiver: ") + m_receiver.reports().join(QLatin1StringView(" | ")) +
                m_receiver.errors())
            .toStdString();
    }

private:
    NetPeer m_sender;
    NetPeer m_receiver;
    bool m_windows;
};

QStringList burstTexts(int round)
{
    QStringList texts;
    for (int i = 0; i < burstLength; ++i)
        texts << QStringLiteral("burst %1 line %2: on my way, ten minutes").arg(round).arg(i);
    return texts;
}

struct Figures {
    double singleMedianMs = 0;
    double burstSlowestLineMs = 0; // the line of the burst whose median over the bursts is highest
    double burstWorstMs = 0;       // the slowest single delivery of all
    double burstMedianMs = 0;
};

std::optional<Figures> measure(NetworkRig& rig, const QProcessEnvironment& environment, bool windows, bool nagle)
{
    Pair pair(rig, windows);
    const auto failed = [&pair](const char* what) {
        std::printf("%s failed; %s\n", what, pair.reports().c_str());
        return std::nullopt;
    };
    if (!pair.connect(environment, nagle))
        return failed("connecting");
    // A few rounds first, so nothing is measured on its first run (first paint, first lookups).
    for (int i = 0; i < 3; ++i) {
        if (!pair.deliver({QStringLiteral("warming up %1").arg(i)}, 0))
            return failed("warming up");
    }
    std::vector<double> singles;
    for (int i = 0; i < singleSamples; ++i) {
        const auto one = pair.deliver({QStringLiteral("are you there? %1").arg(i)}, 0);
        if (!one)
            return failed("a single message");
        singles.push_back(one->front());
    }
    std::vector<double> burst;
    std::vector<std::vector<double>> byLine(burstLength);
    for (int round = 0; round < bursts; ++round) {
        const auto times = pair.deliver(burstTexts(round), burstGapMs);
        if (!times)
            return failed("a burst");
        burst.insert(burst.end(), times->begin(), times->end());
        for (int line = 0; line < burstLength; ++line)
            byLine[line].push_back((*times)[line]);
    }
    double slowestLine = 0;
    for (const std::vector<double>& line : byLine)
        slowestLine = std::max(slowestLine, Bench::median(line));
    return Figures{Bench::median(singles), slowestLine, *std::max_element(burst.begin(), burst.end()),
                   Bench::median(burst)};
}

Bench::Row withinRow(const std::string& figure, double ours, double reference, double limitMs)
{
    Bench::Row row = Bench::ratioRow(figure, "%.2f", ours, reference, 0);
    row.goal = Bench::format("<= %.0f ms", limitMs);
    row.met = ours <= limitMs;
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
    const QProcessEnvironment environment = offscreen(desktop.environment());
    std::printf("link: %d ms each way, no jitter; %d single messages, %d bursts of %d lines %d ms apart\n",
                oneWayDelayMs, singleSamples, bursts, burstLength, burstGapMs);

    const auto windows = measure(rig, environment, true, false);
    const auto bare = measure(rig, environment, false, false);
    const auto nagle = measure(rig, environment, false, true);
    if (!windows || !bare || !nagle) {
        std::printf("could not measure: a message did not arrive\n");
        return 1;
    }
    for (const auto& [name, f] : {std::pair{"windows", *windows}, {"bare pair", *bare}, {"bare pair, Nagle", *nagle}})
        std::printf("  %-17s one %.2f ms; burst: median %.2f, slowest line %.2f, worst %.2f ms\n", name,
                    f.singleMedianMs, f.burstMedianMs, f.burstSlowestLineMs, f.burstWorstMs);

    std::vector<Bench::Row> rows;
    rows.push_back(
        Bench::ratioRow("one message (ms), median", "%.2f", windows->singleMedianMs, bare->singleMedianMs, 1.1));
    rows.push_back(withinRow("one message (ms), median, against the link's delay", windows->singleMedianMs,
                             oneWayDelayMs, oneWayDelayMs + 2));
    rows.push_back(withinRow("burst of 10 at 10 ms, slowest line (ms), median of 5", windows->burstSlowestLineMs,
                             bare->burstSlowestLineMs, oneWayDelayMs + 3));
    rows.push_back(Bench::ratioRow("burst of 10 at 10 ms, any line (ms), worst of 50", "%.2f", windows->burstWorstMs,
                                   bare->burstWorstMs, 0));
    rows.push_back(Bench::ratioRow("burst of 10 at 10 ms, each line (ms), median", "%.2f", windows->burstMedianMs,
                                   bare->burstMedianMs, 0));
    rows.push_back(Bench::ratioRow("burst, bare pair with Nagle's algorithm, slowest line (ms)", "%.2f",
                                   nagle->burstSlowestLineMs, bare->burstSlowestLineMs, 0));
    Bench::printTable("two machines, 25 ms each way", "window", "bare sockets", rows);
    return 0;
}
