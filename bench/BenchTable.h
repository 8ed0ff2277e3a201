#pragma once

// What the benchmarks share: order statistics over samples, and one table layout. Every figure is
// printed beside a reference measured in the same run, with their ratio, the goal and whether it
// is met. When $YAMMERLY_BENCH_SUMMARY names a file, the rows are appended to it as well, so that
// `make bench` can print all of them together at the end.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Bench {

inline qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs the event loop until done() holds; false if that took longer than the timeout. Unlike
// QTest::qWait it does not sleep between rounds, so arrival times are taken as things arrive; a
// timer wakes the loop now and then, so a wait that never ends is noticed.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QTimer waker;
    waker.start(50);
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A pause longer than a frame of a 60 Hz screen: after it, the transcript lays out and paints new
// text at once rather than at its next frame.
constexpr int quietSpellMs = 20;

// Runs the event loop for a while (a quiet spell before the next sample, say) without sleeping: a
// thread that slept wakes on a core whose caches the machine's other work has taken, and that
// would be measured too.
// A plain system socket connected to the port on the IPv4 loopback, for a raw peer that writes from
// a thread of its own; -1 when the call fails. With noDelay each write leaves as its own segment.
inline int connectToLoopback(quint16 port, bool noDelay = false)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    if ((noDelay && ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void runFor(int ms)
{
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents();
}

// The longest gap between the timeouts of a 1 ms timer, from start() on.
class StallWatch {
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const qint64 now = nowNs();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_last = nowNs();
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        m_longest = std::max(m_longest, nowNs() - m_last);
        return double(m_longest) / 1e6;
    }

private:
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// A memory figure of a process from /proc/PID/status ("VmRSS", "VmHWM", ...), in MiB; -1 when it
// cannot be read.
inline double statusMiB(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = field + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// The resident set of a process, in MiB.
inline double residentMiB(qint64 pid)
{
    return statusMiB(pid, "VmRSS");
}

// The value below which a fraction p of the samples lie (nearest rank).
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

inline double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}

inline std::string format(const char* pattern, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

struct Row {
    std::string figure;
    std::string ours;
    std::string reference;
    std::string ratio;
    std::string goal;
    std::optional<bool> met;
};

// A row whose ratio is ours / reference, met when the ratio is at most `limit` (no goal: limit <= 0).
inline Row ratioRow(const std::string& figure, const char* pattern, double ours, double reference, double limit)
{
    const double ratio = ours / reference;
    Row row{figure, format(pattern, ours), format(pattern, reference), format("%.2f", ratio), {}, {}};
    if (limit > 0) {
        row.goal = format("ratio <= %.2g", limit);
        row.met = ratio <= limit;
    }
    return row;
}

inline std::string tableLine(const Row& r)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%-58s %-14s %-14s %-7s %-18s %s", r.figure.c_str(), r.ours.c_str(),
                  r.reference.c_str(), r.ratio.c_str(), r.goal.c_str(), r.met ? (*r.met ? "yes" : "NO") : "");
    return buffer;
}

inline std::string tableHeading(const std::string& title, const std::string& oursName, const std::string& referenceName)
{
    Row heading{title, oursName, referenceName, "ratio", "goal", {}};
    return tableLine(heading) + "met";
}

inline std::string tableText(const std::string& title, const std::string& oursName, const std::string& referenceName,
                             const std::vector<Row>& rows)
{
    std::string text = tableHeading(title, oursName, referenceName) + "\n";
    for (const Row& r : rows)
        text += tableLine(r) + "\n";
    return text;
}

// Adds the rows to the file $YAMMERLY_BENCH_SUMMARY names, if it names one.
inline void appendToSummary(const std::string& title, const std::string& oursName, const std::string& referenceName,
                            const std::vector<Row>& rows)
{
    const QByteArray summary = qgetenv("YAMMERLY_BENCH_SUMMARY");
    if (summary.isEmpty())
        return;
    if (std::FILE* file = std::fopen(summary.constData(), "a")) {
        std::fprintf(file, "%s\n", tableText(title, oursName, referenceName, rows).c_str());
        std::fclose(file);
    }
}

inline void printTable(const std::string& title, const std::string& oursName, const std::string& referenceName,
                       const std::vector<Row>& rows)
{
    std::printf("\n%s", tableText(title, oursName, referenceName, rows).c_str());
    std::fflush(stdout);
    appendToSummary(title, oursName, referenceName, rows);
}

} // namespace Bench
