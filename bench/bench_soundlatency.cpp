// How soon a sound comes out after it is asked for, and whether it comes out whole: our player
// against Qt's QSoundEffect and against paplay of the same file, and the real program from a
// click to its sound, all measured in the same run on a private PulseAudio null sink whose monitor
// is recorded.
//
// Each player runs in a process of its own, started fresh, so "first" is really the first sound of
// a program that has just started: either at once, or a second after start-up. The program is
// started fresh too, and its Cuckoo button (which plays the cue locally, connected or not) is
// clicked a second after its window shows, then again. Latency is from the play call (or the start
// of the click) to the first audible sample on the sink's monitor, on the monotonic clock that all
// processes share.

#include "Desktop.h"
#include "QtSoundPlayer.h"
#include "RunningProgram.h"
#include "SinkRecorder.h"
#include "SoundFiles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QSoundEffect>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace {

const QString cue = QStringLiteral("cuckoo.wav");
constexpr int spacingMs = 2000;
constexpr int silenceAfterSoundMs = 300;
constexpr int messageCenterTab = 1;

QString soundPath(const QString& name)
{
    return QDir(QString::fromUtf8(YAMMERLY_BENCH_SOUND_DIR)).filePath(name);
}

// The child: makes one player, plays the cue `count` times, the first after `delayMs`, and prints
// the clock at every play call.
int child(const QString& kind, int delayMs, int count)
{
    std::unique_ptr<QtSoundPlayer> player;
    std::unique_ptr<QSoundEffect> effect;
    if (kind == QLatin1StringView("qt")) {
        player = std::make_unique<QtSoundPlayer>();
    } else {
        effect = std::make_unique<QSoundEffect>();
        effect->setSource(QUrl::fromLocalFile(soundPath(cue)));
    }
    auto play = [&] {
        std::printf("play %lld\n", static_cast<long long>(SinkRecorder::clockNs()));
        std::fflush(stdout);
        if (player)
            player->play(cue);
        else
            effect->play();
    };
    for (int i = 0; i < count; ++i) {
        const int at = delayMs + i * spacingMs;
        if (at == 0)
            play();
        else
            QTimer::singleShot(at, Qt::PreciseTimer, qApp, play);
    }
    QTimer::singleShot(delayMs + count * spacingMs, qApp, &QCoreApplication::quit);
    return QCoreApplication::exec();
}

// Runs the event loop until the condition holds (or the time is up), so the recorder keeps reading.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

// How long a sound file sounds, measured as the recording is.
double audibleMilliseconds(const QString& name)
{
    const std::optional<SoundFiles::Wave> wave = SoundFiles::read(soundPath(name));
    if (!wave || wave->sampleType != SoundFiles::SampleType::Int16 || wave->channels != 1)
        return -1.0;
    std::vector<qint16> samples(static_cast<size_t>(wave->samples.size() / 2));
    std::memcpy(samples.data(), wave->samples.constData(), samples.size() * 2);
    return SinkRecorder::audibleIn(samples, 0, -40.0, silenceAfterSoundMs).milliseconds();
}

struct Result {
    double latencyMs;
    double heardMs;
};

struct Row {
    QString sound;
    std::vector<Result> results;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Bench {
    Desktop desktop;
    SinkRecorder recorder{desktop};
    std::map<QString, Row> rows;
    std::vector<QString> order;

    qint64 sampleAt(qint64 ns) const { return (ns - recorder.timeOfSampleNs(0)) * SinkRecorder::rate / 1000000000LL; }

    void record(const QString& what, const QString& sound, qint64 playNs)
    {
        // Searched from a little before the call (all quiet then): the monitor sees a sample up to
        // one block of the sink before it is played, so a quick start may show as slightly early.
        const SinkRecorder::Span span =
            recorder.audible(sampleAt(playNs) - SinkRecorder::rate / 10, -40.0, silenceAfterSoundMs);
        if (span.isEmpty()) {
            std::printf("  %s: nothing heard\n", qPrintable(what));
            return;
        }
        if (!rows.count(what))
            order.push_back(what);
        rows[what].sound = sound;
        rows[what].results.push_back({(recorder.timeOfSampleNs(span.first) - playNs) / 1e6, span.milliseconds()});
    }

    void waitForQuiet()
    {
        waitFor([this] { return recorder.quietFor(silenceAfterSoundMs + 100); }, 15000);
    }

    void paplay(const QString& sound)
    {
        waitForQuiet();
        QProcess process;
        process.setProcessEnvironment(desktop.environment());
        const qint64 at = SinkRecorder::clockNs();
        process.start(QStringLiteral("paplay"), {soundPath(sound)});
        waitFor([&process] { return process.state() == QProcess::NotRunning; }, 10000);
        if (process.exitCode() != 0)
            std::printf("  paplay failed: %s\n", process.readAllStandardError().constData());
        waitForQuiet();
        record(QStringLiteral("paplay ") + sound, sound, at);
    }

    void runChild(const QString& kind, int delayMs, int count, const QString& label)
    {
        waitForQuiet();
        QProcess process;
        QProcessEnvironment env = desktop.environment();
        env.insert(QStringLiteral("YAMMERLY_SOUND_DIR"), QString::fromUtf8(YAMMERLY_BENCH_SOUND_DIR));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--child"), kind, QString::number(delayMs), QString::number(count)});
        // Let the recorder keep reading while the child plays.
        waitFor([&process] { return process.state() == QProcess::NotRunning; }, delayMs + count * spacingMs + 15000);
        waitForQuiet();
        int index = 0;
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            if (!line.startsWith("play "))
                continue;
            const QString what = index++ == 0 ? label : kind + QStringLiteral(": later plays");
            record(what, cue, line.mid(5).toLongLong());
        }
    }

    void clickCuckoo(int clicks)
    {
        QTemporaryDir work;
        RunningProgram program(desktop);
        if (!program.start(work.path(), QString::fromUtf8(YAMMERLY_BENCH_BINARY))) {
            std::printf("  the program did not start: %s\n", qPrintable(program.failure()));
            return;
        }
        program.selectTab(messageCenterTab);
        const qint64 shown = SinkRecorder::clockNs();
        waitFor([shown] { return SinkRecorder::clockNs() - shown > 1000000000LL; }, 2000);
        const QPoint button = RunningProgram::controlCentre(QLatin1StringView("cmdCuckoo"));
        for (int i = 0; i < clicks; ++i) {
            waitForQuiet();
            const qint64 at = SinkRecorder::clockNs();
            program.click(button);
            const qint64 from = sampleAt(at) - SinkRecorder::rate / 10;
            waitFor([this, from] { return recorder.heardSince(from); }, 5000);
            waitForQuiet();
            record(i == 0 ? QStringLiteral("program: first click, 1 s after start-up")
                          : QStringLiteral("program: later clicks"),
                   cue, at);
        }
    }

    void print()
    {
        std::vector<double> reference;
        for (const Result& r : rows[QStringLiteral("paplay ") + cue].results)
            reference.push_back(r.latencyMs);
        const double paplayMs = median(reference);
        std::printf("median of each; qt = QtSoundPlayer, effect = QSoundEffect, program = the real program\n"
                    "latency: to the first audible sample on the sink's monitor, which gets samples up to\n"
                    "one block of the sink (about 10 ms) before they would be played, so compare the rows\n"
                    "by their difference to paplay of %s (ratio shown only above 10 ms).\n",
                    qPrintable(cue));
        std::printf("%-42s %10s %11s %9s %20s %4s\n", "", "latency ms", "- paplay ms", "x paplay", "heard ms (min) of",
                    "n");
        for (const QString& what : order) {
            const Row& row = rows[what];
            std::vector<double> latency, heard;
            for (const Result& r : row.results) {
                latency.push_back(r.latencyMs);
                heard.push_back(r.heardMs);
            }
            const QByteArray ratio = paplayMs >= 10.0 ? QByteArray::number(median(latency) / paplayMs, 'f', 2) : "-";
            std::printf("%-42s %10.1f %11.1f %9s %6.0f (%4.0f) of %4.0f %4zu\n", qPrintable(what), median(latency),
                        median(latency) - paplayMs, ratio.constData(), median(heard),
                        *std::min_element(heard.begin(), heard.end()), audibleMilliseconds(row.sound), latency.size());
        }
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return child(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));

    Bench bench;
    if (!bench.desktop.start(Desktop::Everything)) {
        std::fprintf(stderr, "%s\n", qPrintable(bench.desktop.failure()));
        return 1;
    }
    if (!bench.recorder.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(bench.recorder.failure()));
        return 1;
    }
    constexpr int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        bench.paplay(cue);
        for (const QString& kind : {QStringLiteral("qt"), QStringLiteral("effect")}) {
            bench.runChild(kind, 0, 1, kind + QStringLiteral(": first play, at start-up"));
            bench.runChild(kind, 1000, 3, kind + QStringLiteral(": first play, 1 s after start-up"));
        }
        bench.clickCuckoo(3);
    }
    bench.print();
    return 0;
}
