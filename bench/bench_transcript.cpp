// The transcript view against a stock QPlainTextEdit fed the same entries, in the same run:
// appending one entry (until painted) at 1,000, 100,000 and 1,000,000 entries, memory per entry,
// one 64 KiB entry until painted (Latin, and CJK), the first CJK line in a fresh process (its fonts
// not yet opened), and a full repaint. Run offscreen, from a Release build.

#include "BenchTable.h"
#include "Colour.h"
#include "FormLayout.h"
#include "PaintCounter.h"
#include "TranscriptView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Length in UTF-16 units of each generated entry. The memory goal is worked out from it, so a
// change here moves that goal too.
constexpr int entryChars = 100;
const QColor own = QColor::fromRgb(TranscriptColours::own);
const QColor received = QColor::fromRgb(TranscriptColours::received);

// Repeats the filler past the wanted length and then cuts it, so an entry has exactly entryChars
// characters whatever its number. For i = 0 the prefix is 9 characters and the filler 65: 9, 74,
// 139, cut to 100.
QString entryText(int i)
{
    QString text = QStringLiteral("entry %1: ").arg(i);
    static const QString words = QStringLiteral("the quick brown fox jumps over the lazy dog and keeps on running ");
    while (text.size() < entryChars)
        text += words;
    text.truncate(entryChars);
    return text;
}

// Odd entries take one colour and even ones the other, so neighbouring entries differ in format.
QColor colourOf(int i)
{
    return i % 2 ? own : received;
}

// The second field of statm is the resident size in pages; the first is read only to get past it.
// The page size turns it into bytes.
double residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// malloc counts blocks it maps separately (hblkhd) apart from those in its arenas (uordblks), so
// both are needed for large buffers to show.
double heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}

// Reads both figures at the moment it is constructed, so where a Memory is declared decides what
// it measures.
struct Memory {
    double resident = residentBytes();
    double heap = heapBytes();
};

// One of the two views, behind the same few operations.
class Subject {
public:
    // Needed because main deletes either view through a unique_ptr to this base.
    virtual ~Subject() = default;
    // Adds one entry at the end. It does not touch m_entries: the callers in this class count.
    virtual void append(const QString& text, const QColor& colour) = 0;
    virtual QAbstractScrollArea* widget() = 0;

    // Must run before anything is timed, since it creates the paint counter that the timing
    // methods read. Both views get the same size, so they paint the same area.
    void show()
    {
        widget()->resize(457, 305);
        widget()->show();
        m_paints = new PaintCounter(widget()->viewport());
        settle();
    }
    // The second pass picks up events that were posted while the first was being handled, such as
    // a paint that follows a layout.
    void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Tops up to the given total, counting entries that timing has added. After 1,000 entries and
    // 301 timed ones, fillTo(100000) appends 98,699. With that many already there it appends
    // nothing.
    void fillTo(int entries)
    {
        for (; m_entries < entries; ++m_entries)
            append(entryText(m_entries), colourOf(m_entries));
        settle();
    }
    // Milliseconds to append one entry and paint it, median of many. Each sample is an entry after
    // a quiet spell: the view paints what keeps coming at most once a frame.
    double appendTime(int samples)
    {
        std::vector<double> times;
        int unpainted = 0;
        for (int s = 0; s < samples; ++s) {
            Bench::runFor(Bench::quietSpellMs);
            // Read after the quiet spell, so a paint still due from the previous sample is not
            // taken for this one's.
            const int paintsBefore = m_paints->count;
            QElapsedTimer timer;
            timer.start();
            // Making the text falls within the timed span, at the same cost for both views.
            append(entryText(m_entries), colourOf(m_entries));
            untilPainted(paintsBefore);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            ++m_entries;
            // The wait gave up after its second. The sample stays in the median with that long
            // time, and the count is printed so the figure can be judged.
            if (m_paints->count == paintsBefore)
                ++unpainted;
        }
        if (unpainted)
            std::printf("  (%d of %d samples were not painted)\n", unpainted, samples);
        return median(times);
    }
    // repaint() paints before it returns, unlike update(), so no event loop or paint counter is
    // needed here.
    double repaintTime(int samples)
    {
        std::vector<double> times;
        for (int s = 0; s < samples; ++s) {
            QElapsedTimer timer;
            timer.start();
            widget()->viewport()->repaint();
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        return median(times);
    }
    // Milliseconds from appending a long entry until it is painted; the slowest sample too.
    std::pair<double, double> longAppendTime(const QString& text, int samples)
    {
        // Needs at least one sample: both the median and the maximum read an element of this list.
        std::vector<double> times;
        for (int s = 0; s < samples; ++s) {
            Bench::runFor(Bench::quietSpellMs);
            const int paintsBefore = m_paints->count;
            QElapsedTimer timer;
            timer.start();
            // The colour follows the sample number, not the entry count, so a run starts with the
            // received colour.
            append(text, colourOf(s));
            untilPainted(paintsBefore);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            // Long entries count as one each, like short ones.
            ++m_entries;
        }
        return {median(times), *std::max_element(times.begin(), times.end())};
    }
    int entries() const { return m_entries; }
    // Runs the event loop until the view has painted since paintsBefore, for a second at most.
    void untilPainted(int paintsBefore)
    {
        // Polls without sleeping, so the caller's timer stops as soon as the pass that painted
        // returns. The limit keeps a view that never paints from hanging the run.
        QElapsedTimer limit;
        limit.start();
        while (m_paints->count == paintsBefore && limit.elapsed() < 1000)
            QCoreApplication::processEvents();
    }

    // Sorts its own copy, so the caller's order is kept. The list must not be empty. With an even
    // count it gives the upper of the two middle values.
    static double median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

private:
    // Null until show() has run.
    PaintCounter* m_paints = nullptr;
    // Entries appended so far, and so also the number that the next generated entry carries.
    int m_entries = 0;
};

class TranscriptSubject : public Subject {
public:
    // What is measured here is how the view grows with what it holds; the flood benchmark measures
    // it at its usual maximum.
    TranscriptSubject()
    {
        // Both limits lie above what the largest run holds: 1,000,301 entries of 100 characters
        // are about 100 million, against 268,435,456, and the block limit is 4,194,304. A lower
        // limit could drop old entries and spoil the growth and memory figures.
        m_view.setMaximumLength(qsizetype(256) * 1024 * 1024);
        m_view.setMaximumBlockCount(4 * 1024 * 1024);
    }
    void append(const QString& text, const QColor& colour) override { m_view.appendEntry(text, colour); }
    QAbstractScrollArea* widget() override { return &m_view; }

private:
    TranscriptView m_view;
};

// The stock widget, used the way a chat window would: caret to the end, the colour, the text.
class PlainTextSubject : public Subject {
public:
    PlainTextSubject()
    {
        // Read-only stops the user's edits only; a QTextCursor on the document can still insert.
        m_edit.setReadOnly(true);
        m_edit.setFont(m_font);
        // A bar that is always there keeps the viewport's width constant, so text is not wrapped
        // anew when the view fills up.
        m_edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    void append(const QString& text, const QColor& colour) override
    {
        QTextCursor cursor(m_edit.document());
        cursor.movePosition(QTextCursor::End);
        QTextCharFormat format;
        format.setForeground(colour);
        // A new document already holds one empty block. The first entry goes into it, or the view
        // would start with a blank line.
        if (!m_edit.document()->isEmpty())
            cursor.insertBlock();
        cursor.insertText(text, format);
        // Follows the end, so the new line is in sight and gets painted; otherwise untilPainted
        // could wait out its limit.
        QScrollBar* bar = m_edit.verticalScrollBar();
        bar->setValue(bar->maximum());
    }
    QAbstractScrollArea* widget() override { return &m_edit; }

private:
    QFont m_font = FontSpec{QLatin1StringView("Arial"), 9.75}.toFont();
    QPlainTextEdit m_edit;
};

// One line of the result table, its figures already formatted. An empty `met` means the figure has
// no goal, and prints as a blank.
struct Row {
    std::string figure;
    std::string ours;
    std::string stock;
    std::string goal;
    std::optional<bool> met;
};

// The pattern must take exactly one double. Output beyond 63 characters is cut off.
std::string format(const char* pattern, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

void printTable(const std::vector<Row>& rows)
{
    std::printf("\n%-40s %-22s %-22s %-22s %s\n", "figure", "TranscriptView", "QPlainTextEdit", "goal", "met");
    for (const Row& r : rows) {
        std::printf("%-40s %-22s %-22s %-22s %s\n", r.figure.c_str(), r.ours.c_str(), r.stock.c_str(), r.goal.c_str(),
                    r.met ? (*r.met ? "yes" : "NO") : "");
    }
}

// Chinese and Japanese, without spaces.
QString cjkText(qsizetype length)
{
    // Each of the 23 characters is a single UTF-16 unit, so truncating cannot split one. For 60,
    // three copies make 69, cut to 60.
    QString text;
    while (text.size() < length)
        text += QStringLiteral(u"\u4ECA\u65E5\u306F\u4E03\u6642\u306B\u3044\u3064\u3082\u306E\u5E97\u3067\u4F1A"
                               u"\u3044\u307E\u3057\u3087\u3046\u3002\u8001\u5730\u65B9\u89C1");
    text.truncate(length);
    return text;
}

constexpr int firstCjkLineChars = 60;
// Tells main to act as the child: measure one view, print one number and exit.
constexpr char firstCjkLineSwitch[] = "--first-cjk-line";

// Milliseconds until the first CJK line is painted, in a process of its own for each view, median
// of several: the first such line also opens the fonts it needs.
std::pair<double, double> firstCjkLineTimes()
{
    std::vector<double> ours, stock;
    for (int run = 0; run < 7; ++run) {
        // The two views take turns within each run, so a change in the machine's load falls on
        // both alike.
        for (const char* which : {"ours", "stock"}) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {QLatin1StringView(firstCjkLineSwitch), QLatin1StringView(which)});
            child.waitForFinished(30000);
            // The child's whole output is read as one number, so the child must print nothing
            // else.
            const double ms = QString::fromLatin1(child.readAllStandardOutput()).trimmed().toDouble();
            (which == std::string("ours") ? ours : stock).push_back(ms);
        }
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(ours), median(stock)};
}

} // namespace

int main(int argc, char* argv[])
{
    // Has to come before QApplication, which picks its platform when constructed. A platform set
    // by the caller is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == firstCjkLineSwitch) {
        std::unique_ptr<Subject> subject;
        if (std::string(argv[2]) == "ours")
            subject = std::make_unique<TranscriptSubject>();
        else
            subject = std::make_unique<PlainTextSubject>();
        subject->show();
        // Latin entries come first, so the view is already laid out and painted, and the CJK line
        // is the first to need CJK fonts.
        subject->fillTo(1000);
        // A single sample, since only the first such line in a process has to open the fonts.
        std::printf("%f\n", subject->longAppendTime(cjkText(firstCjkLineChars), 1).first);
        return 0;
    }
    // A non-zero value also runs the stock widget at 1,000,000 entries.
    const bool full = qEnvironmentVariableIntValue("YAMMERLY_BENCH_FULL") != 0;
    const int samples = 301;
    std::vector<Row> rows;
    // Line buffering shows progress at once even when the output goes to a pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Appending at growing sizes, and memory.
    std::printf("Appending one %d-character entry until painted, median of %d appends\n", entryChars, samples);
    // stock[2] stays zero unless the full run is asked for, so the rows below use it only when
    // `full` is set.
    double ours[3] = {}, stock[3] = {};
    double oursPerEntry = 0, oursHeapPerEntry = 0, stockPerEntry = 0, stockHeapPerEntry = 0;
    double oursRepaint = 0, stockRepaint = 0;
    const int sizes[3] = {1000, 100000, 1000000};
    {
        // Gives free heap pages back to the system first. Otherwise the view could fill pages
        // already counted as resident, and its growth would look too small.
        malloc_trim(0);
        const Memory before;
        auto view = std::make_unique<TranscriptSubject>();
        view->show();
        for (int i = 0; i < 3; ++i) {
            view->fillTo(sizes[i]);
            ours[i] = view->appendTime(samples);
            std::printf("  TranscriptView at %7d entries: %.4f ms\n", sizes[i], ours[i]);
        }
        // Taken while the view still lives, and before the repaints, so they do not add to the
        // figure.
        const Memory after;
        // Divides by all entries held, the timed ones included: 1,000,301 here.
        oursPerEntry = (after.resident - before.resident) / view->entries();
        oursHeapPerEntry = (after.heap - before.heap) / view->entries();
        oursRepaint = view->repaintTime(101);
    }
    {
        // The first view is gone by now; this releases what it freed before the second baseline is
        // read.
        malloc_trim(0);
        const Memory before;
        auto edit = std::make_unique<PlainTextSubject>();
        edit->show();
        const int stockSizes = full ? 3 : 2;
        for (int i = 0; i < stockSizes; ++i) {
            QElapsedTimer fill;
            fill.start();
            edit->fillTo(sizes[i]);
            stock[i] = edit->appendTime(samples);
            std::printf("  QPlainTextEdit at %7d entries: %.4f ms (filled in %.1f s)\n", sizes[i], stock[i],
                        double(fill.elapsed()) / 1000);
        }
        const Memory after;
        // Divides by this widget's own count, 100,301 in the shorter run, so the per-entry figures
        // compare although the totals differ.
        stockPerEntry = (after.resident - before.resident) / edit->entries();
        stockHeapPerEntry = (after.heap - before.heap) / edit->entries();
        stockRepaint = edit->repaintTime(101);
    }

    rows.push_back({"append at 1,000 entries (ms)", format("%.4f", ours[0]), format("%.4f", stock[0]), "", {}});
    rows.push_back({"append at 100,000 entries (ms)", format("%.4f", ours[1]), format("%.4f", stock[1]), "", {}});
    rows.push_back({"append at 1,000,000 entries (ms)", format("%.4f", ours[2]),
                    full ? format("%.4f", stock[2]) : "not run (FULL=1)", "", {}});
    rows.push_back({"  ratio 100,000 / 1,000", format("%.2f", ours[1] / ours[0]), format("%.2f", stock[1] / stock[0]),
                    "", {}});
    // The growth test: appending to a thousand times as many entries may take at most twice as
    // long.
    const double ratio = ours[2] / ours[0];
    rows.push_back({"  ratio 1,000,000 / 1,000", format("%.2f", ratio),
                    full ? format("%.2f", stock[2] / stock[0]) : "", "at most 2", ratio <= 2.0});

    // The entry's own text: its characters as the string holds them (UTF-16) with its line end.
    const double entryBytes = (entryChars + 2) * 2.0;
    // With 100 characters entryBytes is (100 + 2) * 2 = 204, so the goal is under 408 bytes.
    rows.push_back({"memory per entry, resident (bytes)", format("%.0f", oursPerEntry), format("%.0f", stockPerEntry),
                    format("under 2 x %.0f", entryBytes), oursPerEntry < 2 * entryBytes});
    rows.push_back({"memory per entry, heap in use (bytes)", format("%.0f", oursHeapPerEntry),
                    format("%.0f", stockHeapPerEntry), format("under 2 x %.0f", entryBytes), oursHeapPerEntry < 2 * entryBytes});

    // One 64 KiB entry, until painted.
    QString longText;
    while (longText.size() < 65536)
        longText += QStringLiteral("lorem ipsum dolor sit amet, consectetur adipiscing elit ");
    longText.truncate(65536);
    // Used again for the CJK entries below, so the Latin rows must be pushed before that.
    std::pair<double, double> oursLong, stockLong;
    {
        TranscriptSubject view;
        view.show();
        view.fillTo(1000);
        oursLong = view.longAppendTime(longText, 21);
    }
    {
        PlainTextSubject edit;
        edit.show();
        edit.fillTo(1000);
        stockLong = edit.longAppendTime(longText, 3);
    }
    rows.push_back({"64 KiB entry until painted (ms)", format("%.2f", oursLong.first), format("%.1f", stockLong.first),
                    "under 20", oursLong.first < 20});
    rows.push_back({"  slowest of the samples (ms)", format("%.2f", oursLong.second),
                    format("%.1f", stockLong.second), "", {}});

    // The same in Chinese and Japanese, which the view lays out in a face and size of their own.
    const QString longCjk = cjkText(65536);
    {
        // A new view, so the long Latin entries do not weigh on the CJK figures.
        TranscriptSubject view;
        view.show();
        view.fillTo(1000);
        oursLong = view.longAppendTime(longCjk, 21);
    }
    {
        PlainTextSubject edit;
        edit.show();
        edit.fillTo(1000);
        stockLong = edit.longAppendTime(longCjk, 3);
    }
    rows.push_back({"64 KiB CJK entry until painted (ms)", format("%.2f", oursLong.first), format("%.1f", stockLong.first),
                    "under 20", oursLong.first < 20});
    // Child processes are needed because this one has opened its CJK fonts in the measurements
    // just above.
    const auto [oursFirstCjk, stockFirstCjk] = firstCjkLineTimes();
    rows.push_back({"first CJK line, fresh process (ms)", format("%.2f", oursFirstCjk), format("%.2f", stockFirstCjk),
                    "", {}});

    // Our view was repainted at its largest size, the stock one at the largest size it was run at.
    rows.push_back({"full repaint (ms)", format("%.3f", oursRepaint), format("%.3f", stockRepaint), "under 5",
                    oursRepaint < 5});
    std::printf("(QPlainTextEdit memory and repaint measured at %s entries)\n", full ? "1,000,000" : "100,000");

    printTable(rows);
    std::vector<Bench::Row> summary;
    for (const Row& r : rows)
        summary.push_back({r.figure, r.ours, r.stock, "", r.goal, r.met});
    Bench::appendToSummary("transcript", "TranscriptView", "QPlainTextEdit", summary);
    // A missed goal shows only in the table and the summary; the exit code stays 0.
    return 0;
}
