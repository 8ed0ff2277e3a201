// The real program on a private desktop (Xvfb and a PulseAudio null sink, the integration tests'
// harness), each figure beside a reference measured the same way in the same run:
// - start-up: from starting the process to its window being mapped on the X server, seen from
//   outside by xev watching the root window, against a minimal Qt Widgets window (and, to show
//   what Qt itself costs for text and controls, against a window of one label and one of six tabs
//   of stock controls);
// - memory: the resident set (VmRSS) of each, once idle;
// - cue latency: from a click on a cue button (xdotool, program not connected: the cue plays here
//   with "Sounds On!") to the first audible sample out of the null sink, against paplay of the same
//   file started the same way. Both start with a process (xdotool or paplay) and play the same
//   samples, so the file's own lead-in falls on both alike.
// The program and the reference run unchanged; nothing in them knows it is being measured.

#include "BenchTable.h"
#include "Desktop.h"
#include "RunningProgram.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using Bench::nowNs;
using Bench::residentMiB;
using Bench::spinUntil;
using L = QLatin1StringView;

constexpr int messageCenterTab = 1;
// The cue clicked, and the file paplay plays.
constexpr L cueButton{"cmdSlap"};
constexpr L cueFile{"slap.wav"};

void idleFor(int ms)
{
    const QDeadlineTimer deadline(ms);
    spinUntil([&] { return deadline.hasExpired(); }, ms + 1000);
}

// Every window mapped on the display, with the time its MapNotify arrived: xev on the root
// window's substructure, line-buffered.
class MapWatcher {
public:
    struct Map {
        qint64 ns;
        QString window;
    };

    explicit MapWatcher(const Desktop& desktop)
    {
        m_process.setProcessEnvironment(desktop.environment());
        Desktop::bindToParent(m_process);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] { read(); });
    }
    ~MapWatcher()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool start()
    {
        m_process.start(QStringLiteral("stdbuf"), {QStringLiteral("-oL"), QStringLiteral("xev"), QStringLiteral("-root"),
                                                   QStringLiteral("-event"), QStringLiteral("substructure")});
        if (!m_process.waitForStarted(10000))
            return false;
        // xev says nothing until something is mapped: give it time to connect and listen.
        idleFor(500);
        return m_process.state() == QProcess::Running;
    }

    const std::vector<Map>& maps() const { return m_maps; }

private:
    // "MapNotify event, serial 18, synthetic NO, window 0x50d,"
    // "    event 0x50d, window 0x400006, override NO"
    void read()
    {
        const qint64 arrived = nowNs();
        m_partial += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_partial.indexOf('\n')) >= 0) {
            const QByteArray line = m_partial.left(end);
            m_partial.remove(0, end + 1);
            if (line.startsWith("MapNotify")) {
                m_pendingMapNs = arrived;
            } else if (m_pendingMapNs != 0 && line.contains("window 0x")) {
                const qsizetype at = line.indexOf("window 0x") + 7;
                qsizetype stop = at;
                while (stop < line.size() && line.at(stop) != ',' && line.at(stop) != ' ')
                    ++stop;
                m_maps.push_back({m_pendingMapNs, QString::fromLatin1(line.mid(at, stop - at))});
                m_pendingMapNs = 0;
            }
        }
    }

    QProcess m_process;
    QByteArray m_partial;
    qint64 m_pendingMapNs = 0;
    std::vector<Map> m_maps;
};

struct Launch {
    double startupMs = 0;
    double residentMiB = 0;
};

// The desktop's environment with a session bus address that leads nowhere: the bare X server has
// no session bus, and without one Qt and the sound library would each have D-Bus start a bus
// daemon through X11, which outlives the display (a real desktop has its bus running already).
QProcessEnvironment programEnvironment(const Desktop& desktop)
{
    QProcessEnvironment env = desktop.environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + desktop.path(QStringLiteral("run/no-session-bus")));
    return env;
}

void end(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// A program started and shown: the process, and milliseconds from its start to its first window
// being mapped, that window checked to be the program's by its title.
struct Started {
    std::unique_ptr<QProcess> process;
    double startupMs = 0;
};

std::optional<Started> startProgram(const Desktop& desktop, MapWatcher& watcher, const QString& binary,
                                    const QString& workingDirectory, const QString& title)
{
    const std::size_t seen = watcher.maps().size();
    Started started{std::make_unique<QProcess>()};
    QProcess& program = *started.process;
    program.setProcessEnvironment(programEnvironment(desktop));
    program.setWorkingDirectory(workingDirectory);
    program.setProcessChannelMode(QProcess::MergedChannels);
    Desktop::bindToParent(program);
    const qint64 start = nowNs();
    program.start(binary, {});
    spinUntil([&] { return watcher.maps().size() > seen || program.state() == QProcess::NotRunning; }, 20000);
    if (watcher.maps().size() <= seen) {
        std::printf("  %s showed no window: %s\n", qPrintable(binary), program.readAll().constData());
        end(program);
        return std::nullopt;
    }
    const MapWatcher::Map map = watcher.maps()[seen];
    QByteArray name;
    if (!desktop.run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), map.window}, &name)
        || !QString::fromUtf8(name).trimmed().startsWith(title)) {
        std::printf("  the first window mapped was \"%s\", not \"%s\"\n", name.trimmed().constData(),
                    qPrintable(title));
        end(program);
        return std::nullopt;
    }
    started.startupMs = double(map.ns - start) / 1e6;
    return started;
}

// Start-up time, then the memory after a second of idling; the program is ended.
std::optional<Launch> launch(const Desktop& desktop, MapWatcher& watcher, const QString& binary,
                             const QString& workingDirectory, const QString& title)
{
    std::optional<Started> started = startProgram(desktop, watcher, binary, workingDirectory, title);
    if (!started)
        return std::nullopt;
    idleFor(1000);
    const Launch result{started->startupMs, residentMiB(started->process->processId())};
    end(*started->process);
    return result;
}

constexpr int sampleRate = 22050;
// Louder than -40 dBFS counts as sound.
constexpr int loud = 328;

// What comes out of the null sink (parec on its monitor, 16-bit mono, in pieces of about a
// millisecond), with the time each piece reached us. A sample is taken to have left the sink when
// the piece holding it arrived: a direct observation that needs no model of the sink's clock, late
// by about a piece, alike for everything measured.
class SinkTap {
public:
    explicit SinkTap(const Desktop& desktop)
    {
        m_process.setProcessEnvironment(desktop.environment());
        Desktop::bindToParent(m_process);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] { read(); });
    }
    ~SinkTap()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool start()
    {
        m_process.start(QStringLiteral("parec"),
                        {QStringLiteral("--raw"), QStringLiteral("-d"), Desktop::monitorSource(),
                         QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(sampleRate),
                         QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=1"),
                         QStringLiteral("--process-time-msec=1")});
        return m_process.waitForStarted(10000) && spinUntil([this] { return count() > sampleRate / 10; });
    }

    qint64 count() const { return qint64(m_samples.size()); }

    std::optional<qint64> firstLoud(qint64 from) const
    {
        for (qint64 i = std::max<qint64>(from, 0); i < count(); ++i) {
            if (std::abs(int(m_samples[size_t(i)])) >= loud)
                return i;
        }
        return std::nullopt;
    }

    qint64 arrivalNs(qint64 index) const
    {
        const auto chunk = std::upper_bound(m_chunks.begin(), m_chunks.end(), index,
                                            [](qint64 i, const Chunk& c) { return i < c.end; });
        return chunk == m_chunks.end() ? 0 : chunk->ns;
    }

    bool quietFor(int ms) const
    {
        const qint64 from = count() - qint64(ms) * sampleRate / 1000;
        return from >= 0 && !firstLoud(from);
    }

private:
    struct Chunk {
        qint64 end; // one past its last sample
        qint64 ns;
    };

    void read()
    {
        const qint64 arrived = nowNs();
        m_partial += m_process.readAllStandardOutput();
        const qsizetype whole = m_partial.size() / 2;
        const auto* data = reinterpret_cast<const uchar*>(m_partial.constData());
        for (qsizetype i = 0; i < whole; ++i)
            m_samples.push_back(qint16(data[2 * i] | (data[2 * i + 1] << 8)));
        m_partial.remove(0, whole * 2);
        m_chunks.push_back({count(), arrived});
    }

    QProcess m_process;
    QByteArray m_partial;
    std::vector<qint16> m_samples;
    std::vector<Chunk> m_chunks;
};

// Milliseconds from `start` to the arrival of the first audible sample at or after `mark`.
std::optional<double> heardAfter(SinkTap& tap, qint64 mark, qint64 start)
{
    std::optional<qint64> first;
    if (!spinUntil([&] { return (first = tap.firstLoud(mark)).has_value(); }, 5000))
        return std::nullopt;
    return double(tap.arrivalNs(*first) - start) / 1e6;
}

bool waitForQuiet(SinkTap& tap)
{
    return spinUntil([&] { return tap.quietFor(300); }, 10000);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString program = qEnvironmentVariable("YAMMERLY_BINARY", QStringLiteral(YAMMERLY_BENCH_PROGRAM));
    const QString minimal = QStringLiteral(YAMMERLY_BENCH_MINIMAL);
    const QString soundPath = QDir(QStringLiteral(YAMMERLY_BENCH_SOUNDS)).filePath(QString(cueFile));
    constexpr double startupGoal = 1.3;
    constexpr double memoryGoal = 1.2;
    constexpr double cueGoal = 1.2;
    std::vector<Bench::Row> rows;

    Desktop desktop;
    if (!desktop.start()) {
        std::printf("no desktop to measure on: %s\n", qPrintable(desktop.failure()));
        return 1;
    }
    QTemporaryDir workingDirectory;
    MapWatcher watcher(desktop);
    if (!workingDirectory.isValid() || !watcher.start()) {
        std::printf("cannot watch the display (xev, from x11-utils, and stdbuf are needed)\n");
        return 1;
    }

    // Beside the minimal window, two windows of Qt alone: one label, and six tabs of stock
    // controls. They show how much of the program's figures is what Qt itself costs to draw text
    // and controls with this machine's fonts.
    struct Subject {
        QString binary;
        QString title;
        std::vector<double> startupMs = {};
        std::vector<double> residentMiB = {};
    };
    Subject yammerly{program, QStringLiteral("Yammerly")};
    Subject minimalWindow{minimal, QStringLiteral("Minimal Qt window")};
    Subject label{QStringLiteral(YAMMERLY_BENCH_LABEL), QStringLiteral("Label window")};
    Subject controls{QStringLiteral(YAMMERLY_BENCH_CONTROLS), QStringLiteral("Controls window")};
    const int launches = 10;
    std::printf("Start-up to a mapped window and idle memory: %d launches of each, in turn, after one of each "
                "to warm up\n",
                launches);
    for (int i = 0; i <= launches; ++i) {
        for (Subject* subject : {&yammerly, &minimalWindow, &label, &controls}) {
            const std::optional<Launch> measured =
                launch(desktop, watcher, subject->binary, workingDirectory.path(), subject->title);
            if (!measured)
                return 1;
            if (i == 0)
                continue;
            subject->startupMs.push_back(measured->startupMs);
            subject->residentMiB.push_back(measured->residentMiB);
        }
    }
    // A row of one figure's medians, a subject against a reference.
    using Figure = std::vector<double> Subject::*;
    const auto row = [](const char* name, Figure figure, const Subject& subject, const Subject& against,
                        double goal) {
        return Bench::ratioRow(name, "%.1f", Bench::median(subject.*figure), Bench::median(against.*figure), goal);
    };
    const Figure startup = &Subject::startupMs;
    const Figure memory = &Subject::residentMiB;
    rows.push_back(row("start-up to mapped window, median (ms)", startup, yammerly, minimalWindow, startupGoal));
    rows.push_back(row("resident memory when idle, median (MiB)", memory, yammerly, minimalWindow, memoryGoal));
    Bench::printTable("start-up and memory", "Yammerly", "minimal window", rows);
    rows.clear();
    rows.push_back(row("one label: start-up to mapped window, median (ms)", startup, label, minimalWindow, 0));
    rows.push_back(row("one label: resident memory when idle, median (MiB)", memory, label, minimalWindow, 0));
    rows.push_back(row("six tabs of controls: start-up, median (ms)", startup, controls, minimalWindow, 0));
    rows.push_back(row("six tabs of controls: memory when idle, median (MiB)", memory, controls, minimalWindow, 0));
    Bench::printTable("Qt alone: text and controls", "window", "minimal window", rows);
    rows.clear();
    rows.push_back(row("start-up to mapped window, median (ms)", startup, yammerly, controls, 0));
    rows.push_back(row("resident memory when idle, median (MiB)", memory, yammerly, controls, 0));
    Bench::printTable("against six tabs of controls", "Yammerly", "controls", rows);
    rows.clear();

    SinkTap recorder(desktop);
    if (!recorder.start()) {
        std::printf("cannot record the sink (parec, from pulseaudio-utils, is needed)\n");
        return 1;
    }
    std::optional<Started> running = startProgram(desktop, watcher, program, workingDirectory.path(),
                                                  QStringLiteral("Yammerly"));
    if (!running)
        return 1;
    // Controls are clicked where the window's own form table places them.
    const QPoint tab = RunningProgram::tabCentre(messageCenterTab);
    const QPoint button = RunningProgram::controlCentre(cueButton);
    if (!desktop.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(tab.x()),
                                                 QString::number(tab.y()), QStringLiteral("click"), QStringLiteral("1")})
        || !desktop.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(button.x()),
                                                    QString::number(button.y())})) {
        std::printf("%s\n", qPrintable(desktop.failure()));
        return 1;
    }
    const int cues = 10;
    std::printf("Cue latency, %s: %d clicks and %d runs of paplay, in turn, after one of each to warm up\n",
                cueFile.data(), cues, cues);
    std::vector<double> oursCue, paplayCue;
    double firstCue = 0, firstPaplay = 0;
    for (int i = 0; i <= cues; ++i) {
        if (!waitForQuiet(recorder))
            return 1;
        // Both tools are started the same way and not waited for: the recording is read on as
        // they run (xdotool itself lingers 100 ms after its click).
        const auto playBy = [&](const QString& tool, const QStringList& arguments) {
            QProcess process;
            process.setProcessEnvironment(programEnvironment(desktop));
            Desktop::bindToParent(process);
            const qint64 mark = recorder.count();
            const qint64 start = nowNs();
            process.start(tool, arguments);
            const std::optional<double> latency = heardAfter(recorder, mark, start);
            process.waitForFinished(10000);
            return latency;
        };
        const std::optional<double> ours = playBy(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
        if (!waitForQuiet(recorder))
            return 1;
        const std::optional<double> reference = playBy(QStringLiteral("paplay"), {soundPath});
        if (!ours || !reference) {
            std::printf("  no sound came out of the sink (%s)\n", !ours ? "the click" : "paplay");
            return 1;
        }
        if (i == 0) {
            // The program's first sound since it started (the tab's click readied its output).
            firstCue = *ours;
            firstPaplay = *reference;
            continue;
        }
        oursCue.push_back(*ours);
        paplayCue.push_back(*reference);
    }
    end(*running->process);
    rows.push_back(Bench::ratioRow("cue click to first audible sample, median (ms)", "%.1f", Bench::median(oursCue),
                                   Bench::median(paplayCue), cueGoal));
    rows.push_back(Bench::ratioRow("  slowest (ms)", "%.1f", *std::max_element(oursCue.begin(), oursCue.end()),
                                   *std::max_element(paplayCue.begin(), paplayCue.end()), 0));
    rows.push_back(Bench::ratioRow("  first cue since start-up (ms)", "%.1f", firstCue, firstPaplay, 0));
    Bench::printTable("cue latency", "Yammerly", "paplay", rows);
    return 0;
}
