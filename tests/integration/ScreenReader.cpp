#include "ScreenReader.h"

#include "AccessibilityBus.h"
#include "Desktop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using L = QLatin1StringView;

namespace {

constexpr int startTimeoutMs = 60000;

// What Orca says once it serves (its messages are read in the C locale, so in English).
const QString screenReaderOn = QStringLiteral("Screen reader on.");

// The log line of each utterance: "SPEECH OUTPUT: 'text'" then, for a voice other than the
// default, " voice=name", then the voice's settings as a Python dict (in a list, for review).
const QRegularExpression utteranceLine(QStringLiteral("SPEECH OUTPUT: '(.*)'\\s?(?:voice=\\S+)?\\s?\\[?\\{"));
const QRegularExpression focusLine(QStringLiteral("ORCA: Changing locusOfFocus from .* to (\\[.*\\])\\. Notify:"));
// Each event is logged as Orca takes it in: "EVENT MANAGER: type for [role | name] in [application |
// name] (detail1, detail2, data)".
const QRegularExpression focusedLine(
    QStringLiteral("EVENT MANAGER: object:state-changed:focused for (\\[.*?\\]) in \\[application \\| .*\\] \\(1, "));

// Openbox with nothing of its own on the screen: no decorations and no borders, so the program's
// window stays where the form places it and the tests' clicks land where they aim. New windows
// get the focus.
constexpr char openboxConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <theme><name>yammerly-test</name></theme>
  <desktops><number>1</number></desktops>
  <applications><application class="*"><decor>no</decor></application></applications>
</openbox_config>
)";
constexpr char openboxTheme[] = "border.width: 0\npadding.width: 0\n"
                                "window.client.padding.width: 0\nwindow.client.padding.height: 0\n";

// Orca refuses to start while any other Orca of the same user runs anywhere on the machine (it asks
// pgrep). This one has a display, buses and speech server of its own and shares nothing with them,
// so in its PATH pgrep finds no other Orca.
constexpr char pgrepStandIn[] = "#!/bin/sh\n# No other Orca shares this test's desktop.\nexit 1\n";

// The speech server Orca starts, with a voice that says nothing at once. What Orca speaks is read
// from its log; the only module installed otherwise (the dummy one) plays a recorded message of
// several seconds for every utterance, and while it plays, Orca's request to stop speaking (at
// every key) waits: on a busy machine Orca stopped for longer than a test waits for a key.
constexpr char speechServerSettings[] = "AddModule \"quiet\" \"sd_generic\" \"quiet.conf\"\n"
                                        "DefaultModule quiet\n";
constexpr char quietVoice[] = "GenericExecuteSynth \"true\"\n"
                              "AddVoice \"en\" \"MALE1\" \"en\"\n";

bool writeFile(const QString& path, const QByteArray& content, bool executable = false)
{
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly) ||
        file.write(content) != content.size())
        return false;
    file.close();
    if (executable)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

} // namespace

ScreenReader::ScreenReader(const Desktop& desktop, const AccessibilityBus& bus)
    : m_desktop(desktop)
    , m_bus(bus)
{
}

ScreenReader::~ScreenReader()
{
    readLog();
    if (QTest::currentTestFailed())
        printLastEvents();
    stop();
}

// The events Orca took in last, and what it did with them, printed whole (a failure's message is
// cut short): whether an announcement that was not spoken reached it at all.
void ScreenReader::printLastEvents() const
{
    constexpr int lastEvents = 25;
    QStringList events;
    const QList<QByteArray> lines = m_log.split('\n');
    for (auto line = lines.crbegin(); line != lines.crend() && events.size() < lastEvents; ++line) {
        if (line->contains("EVENT MANAGER:") || line->contains("SPEECH OUTPUT:") || line->contains("Interrupting"))
            events.prepend(QString::fromUtf8(line->left(200)));
    }
    if (!events.isEmpty())
        qWarning().noquote() << QStringLiteral("Orca's last events:\n  ") + events.join(QStringLiteral("\n  "));
}

bool ScreenReader::fail(const QString& why, bool unavailable)
{
    m_failure = why;
    m_unavailable = unavailable;
    stop();
    return false;
}

bool ScreenReader::start()
{
    struct Tool {
        const char* program;
        const char* package;
    };
    for (const Tool& tool : {Tool{"orca", "orca"}, Tool{"speech-dispatcher", "speech-dispatcher"},
                             Tool{"openbox", "openbox"}, Tool{"xdotool", "xdotool"}}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool.program)).isEmpty())
            return fail(QStringLiteral("%1 is not installed (Debian package %2; `make test` installs it)")
                            .arg(QString::fromLatin1(tool.program), QString::fromLatin1(tool.package)),
                        true);
    }
    return startWindowManager() && openLogTerminal() && startOrca();
}

bool ScreenReader::startWindowManager()
{
    const QString config = m_desktop.path(QStringLiteral("openbox/rc.xml"));
    if (!writeFile(config, openboxConfig) ||
        !writeFile(m_desktop.path(QStringLiteral("home/.themes/yammerly-test/openbox-3/themerc")), openboxTheme))
        return fail(QStringLiteral("cannot write the window manager's settings"));
    m_windowManager = std::make_unique<QProcess>();
    m_windowManager->setProcessEnvironment(m_desktop.environment());
    m_windowManager->setProcessChannelMode(QProcess::MergedChannels);
    Desktop::bindToParent(*m_windowManager);
    m_windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--config-file"), config});
    if (!m_windowManager->waitForStarted(10000))
        return fail(QStringLiteral("openbox did not start: %1").arg(m_windowManager->errorString()));
    // It serves once it has told the root window how many desktops there are.
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && m_windowManager->state() == QProcess::Running) {
        if (m_desktop.run(QStringLiteral("xdotool"), {QStringLiteral("get_num_desktops")}, nullptr, 5000))
            return true;
        QTest::qWait(50);
    }
    return fail(QStringLiteral("openbox did not come up: %1")
                    .arg(QString::fromLocal8Bit(m_windowManager->readAll()).trimmed()));
}

bool ScreenReader::openLogTerminal()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return fail(
            QStringLiteral("no pseudo-terminal for Orca's log: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    const char* name = ::ptsname(m_master);
    // The test holds the terminal's other end open too, so it stays whole while Orca opens it.
    m_slave = name ? ::open(name, O_RDWR | O_NOCTTY) : -1;
    if (m_slave < 0)
        return fail(QStringLiteral("cannot open the pseudo-terminal's other end"));
    termios raw{};
    if (::tcgetattr(m_slave, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slave, TCSANOW, &raw);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Read as it comes: a full terminal would hold Orca up in the middle of a line.
    m_notifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readLog(); });
    return true;
}

bool ScreenReader::startOrca()
{
    const QString bin = m_desktop.path(QStringLiteral("orca/bin"));
    const QString settings = m_desktop.path(QStringLiteral("orca/settings"));
    const QString speech = m_desktop.path(QStringLiteral("home/.config/speech-dispatcher"));
    if (!writeFile(speech + QStringLiteral("/speechd.conf"), speechServerSettings) ||
        !writeFile(speech + QStringLiteral("/modules/quiet.conf"), quietVoice))
        return fail(QStringLiteral("cannot write the speech server's settings in %1").arg(speech));
    if (!writeFile(bin + QStringLiteral("/pgrep"), pgrepStandIn, true) || !QDir().mkpath(settings))
        return fail(QStringLiteral("cannot make Orca's folders in %1").arg(m_desktop.path(QStringLiteral("orca"))));

    QProcessEnvironment env = m_desktop.environment();
    env.insert(m_bus.environment());
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    // Its settings (accessibility on) from the system's schemas, kept in memory only.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("LANGUAGE"));
    env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));

    m_orca = std::make_unique<QProcess>();
    m_orca->setProcessEnvironment(env);
    m_orca->setProcessChannelMode(QProcess::MergedChannels);
    Desktop::bindToParent(*m_orca);
    m_orca->start(QStringLiteral("orca"), {QStringLiteral("--user-prefs"), settings, QStringLiteral("--debug-file"),
                                           QString::fromLocal8Bit(::ptsname(m_master))});
    if (!m_orca->waitForStarted(10000))
        return fail(QStringLiteral("orca did not start: %1").arg(m_orca->errorString()));
    if (waitToSay(0, screenReaderOn, startTimeoutMs) >= 0)
        return true;
    const QString output = QString::fromLocal8Bit(m_orca->readAll()).trimmed();
    const QByteArray tail = m_log.right(3000);
    return fail(
        QStringLiteral("Orca did not say \"%1\" within %2 s (%3). Its output: %4\nIts log ends: %5")
            .arg(screenReaderOn)
            .arg(startTimeoutMs / 1000)
            .arg(m_orca->state() == QProcess::Running ? QStringLiteral("still running") : QStringLiteral("it ended"),
                 output, QString::fromUtf8(tail)));
}

void ScreenReader::readLog()
{
    if (m_master < 0)
        return;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(m_master, buffer, sizeof buffer);
        if (got <= 0)
            break;
        m_log.append(buffer, got);
        m_partial.append(buffer, got);
    }
    qsizetype end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_partial.left(end)).remove(QLatin1Char('\r'));
        m_partial.remove(0, end + 1);
        m_lines.append(line);
        QRegularExpressionMatch match = utteranceLine.match(line);
        if (match.hasMatch()) {
            m_spoken.append(match.captured(1).trimmed());
            continue;
        }
        match = focusLine.match(line);
        if (match.hasMatch()) {
            m_focus = match.captured(1);
            continue;
        }
        match = focusedLine.match(line);
        if (match.hasMatch())
            m_reportedFocus = match.captured(1);
    }
}

QStringList ScreenReader::spoken()
{
    readLog();
    return m_spoken;
}

QString ScreenReader::focus()
{
    readLog();
    return m_focus;
}

int ScreenReader::waitForSpeech(int from, const std::function<bool(const QString&)>& accept, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        readLog();
        for (int i = from; i < m_spoken.size(); ++i) {
            if (accept(m_spoken.at(i)))
                return i;
        }
        if (deadline.hasExpired() || !m_orca || m_orca->state() != QProcess::Running)
            return -1;
        QTest::qWait(20);
    }
}

int ScreenReader::waitToSay(int from, const QString& text, int timeoutMs)
{
    return waitForSpeech(
        from, [&text](const QString& said) { return said.contains(text); }, timeoutMs);
}

QString ScreenReader::reportedFocus()
{
    readLog();
    return m_reportedFocus;
}

bool ScreenReader::waitForFocus(const QString& roleAndName, int timeoutMs, FocusKind kind)
{
    const QDeadlineTimer deadline(timeoutMs);
    while ((kind == LocusOfFocus ? focus() : reportedFocus()) != roleAndName) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

int ScreenReader::logLineCount()
{
    readLog();
    return int(m_lines.size());
}

bool ScreenReader::waitForLogLines(int from, const QString& text, int count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        readLog();
        int found = 0;
        for (int i = from; i < m_lines.size(); ++i)
            found += m_lines.at(i).contains(text) ? 1 : 0;
        if (found >= count)
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
}

bool ScreenReader::sendKeyEvent(const std::function<bool()>& send, bool press, int timeoutMs)
{
    const int from = logLineCount();
    if (!send())
        return false;
    return waitForLogLines(from,
                           press ? QStringLiteral("^^^^^ PROCESS ATSPI_KEY_PRESSED_EVENT")
                                 : QStringLiteral("^^^^^ PROCESS ATSPI_KEY_RELEASED_EVENT"),
                           1, timeoutMs);
}

int ScreenReader::countSaid(int from, const QString& text)
{
    readLog();
    int count = 0;
    for (int i = from; i < m_spoken.size(); ++i)
        count += m_spoken.at(i).contains(text) ? 1 : 0;
    return count;
}

QString ScreenReader::transcript(int from)
{
    readLog();
    return QStringLiteral("Orca said:\n  ") + m_spoken.mid(from).join(QStringLiteral("\n  ")) +
           QStringLiteral("\nand last took as the focus: ") + m_focus;
}

void ScreenReader::stop()
{
    readLog();
    Desktop::endProcess(m_orca);
    Desktop::endProcess(m_windowManager);
    m_notifier.reset();
    if (!m_log.isEmpty()) {
        QFile saved(m_desktop.path(QStringLiteral("orca-debug.log")));
        if (saved.open(QIODevice::WriteOnly))
            saved.write(m_log);
    }
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = m_master = -1;
}
