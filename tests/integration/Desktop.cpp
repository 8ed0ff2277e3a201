/*
 * Builds a throwaway desktop in a temporary folder: an Xvfb display, a PulseAudio daemon with a
 * null sink, and a shell script that logs addresses in place of a browser. start() lays out the
 * folders first, because the sound server's environment and socket point into them, then brings up
 * the display and the sound. What those steps learn, the display number and the socket address,
 * goes into environment(), which run() hands to each tool it launches. Failures travel as a false
 * return with the reason kept in m_failure.
 */
#include "Desktop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <utility>
#include <sys/prctl.h>

using L = QLatin1StringView;

namespace {

// A command and the Debian package that brings it, so that missing() can say what to install.
struct Tool {
    L program;
    L package;
};

constexpr Tool xvfbTool{L("Xvfb"), L("xvfb")};
constexpr Tool pulseTool{L("pulseaudio"), L("pulseaudio")};
constexpr Tool pactlTool{L("pactl"), L("pulseaudio-utils")};
constexpr Tool parecTool{L("parec"), L("pulseaudio-utils")};
constexpr Tool xmodmapTool{L("xmodmap"), L("x11-xserver-utils")};

QString missing(const Tool& tool)
{
    return QStringLiteral("%1 is not installed (Debian package %2; `make test` installs it)")
        .arg(tool.program, tool.package);
}

bool installed(const Tool& tool)
{
    // Searches the test process's own PATH, which environment() passes on unchanged to the tools.
    return !QStandardPaths::findExecutable(QString(tool.program)).isEmpty();
}

} // namespace

Desktop::Desktop() = default;

Desktop::~Desktop()
{
    stop();
}

// Leaves the pointer null, so a second call does nothing. A process that ignores the request costs
// the caller five seconds before the kill, and up to five more after it.
void Desktop::endProcess(std::unique_ptr<QProcess>& process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

void Desktop::bindToParent(QProcess& process)
{
    // The modifier runs in the child between fork and exec, so it may only make async-signal-safe
    // calls. The kernel sends the signal when the thread that started the child ends, not just the
    // whole process, so start such a child from a thread that outlives its use.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// Const, with m_failure mutable, so that const methods such as run() can record a reason. A later
// success does not clear the text: it means something only right after a false return.
bool Desktop::fail(const QString& why) const
{
    m_failure = why;
    return false;
}

QString Desktop::path(const QString& relative) const
{
    return m_root.filePath(relative);
}

bool Desktop::start(int parts)
{
    // The folder was made when the Desktop was constructed; a failure of that comes to light here.
    if (!m_root.isValid())
        return fail(QStringLiteral("cannot make a temporary folder: %1").arg(m_root.errorString()));
    const QDir root(m_root.path());
    for (const char* folder :
         {"home/.config", "home/.local/share", "home/.cache", "run/pulse", "xdg/data", "xdg/config", "bin"}) {
        if (!root.mkpath(QString::fromLatin1(folder)))
            return fail(QStringLiteral("cannot make %1").arg(path(QString::fromLatin1(folder))));
    }
    // Runtime folders are private to their user, or the servers refuse them.
    QFile::setPermissions(path(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(path(QStringLiteral("run/pulse")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QFile browser(path(QStringLiteral("bin/browser")));
    if (!browser.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1").arg(browser.fileName()));
    browser.write("#!/bin/sh\n"
                  "# Stands in for a web browser: writes down each address it is given, one a line.\n"
                  "for address in \"$@\"; do\n"
                  "    printf '%s\\n' \"$address\" >> '");
    browser.write(path(QStringLiteral("browser.log")).toUtf8());
    browser.write("'\ndone\n");
    browser.close();
    browser.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // `parts` is a bit mask: for Sound alone, 2 & 1 is 0 and the display is skipped. stop() is
    // called here because startDisplay() and startSound() can return false with their process
    // still running.
    if ((parts & Display) && !startDisplay()) {
        stop();
        return false;
    }
    if ((parts & Sound) && !startSound()) {
        stop();
        return false;
    }
    return true;
}

bool Desktop::startDisplay()
{
    if (!installed(xvfbTool))
        return fail(missing(xvfbTool));
    m_xvfb = std::make_unique<QProcess>();
    m_xvfb->setProgram(QString(xvfbTool.program));
    // -displayfd: Xvfb picks a free display itself and writes its number once it accepts clients.
    m_xvfb->setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"), QStringLiteral("-noreset")});
    bindToParent(*m_xvfb);
    m_xvfb->start();
    if (!m_xvfb->waitForStarted(10000))
        return fail(QStringLiteral("Xvfb did not start: %1").arg(m_xvfb->errorString()));
    QByteArray number;
    const QDeadlineTimer deadline(15000);
    // The number may arrive in pieces, and only the newline proves it complete: of "12\n", a first
    // read of "1" would name the wrong display. The short waits let the loop notice an Xvfb that
    // has ended, and its own deadline.
    while (!number.contains('\n') && !deadline.hasExpired()) {
        if (m_xvfb->state() == QProcess::NotRunning)
            break;
        m_xvfb->waitForReadyRead(100);
        number += m_xvfb->readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        return fail(QStringLiteral("Xvfb gave no display number: %1")
                        .arg(QString::fromLocal8Bit(m_xvfb->readAllStandardError()).trimmed()));
    }
    // "7\n" becomes ":7".
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return true;
}

bool Desktop::startSound()
{
    // parec is checked as well, though no method here starts it, so that its absence is reported
    // at start-up together with its package.
    for (const Tool& tool : {pulseTool, pactlTool, parecTool}) {
        if (!installed(tool))
            return fail(missing(tool));
    }
    const QString socket = path(QStringLiteral("run/pulse/native"));
    m_pulse = std::make_unique<QProcess>();
    m_pulse->setProgram(QString(pulseTool.program));
    // Only the null sink and the socket: no hardware, no session bus, no autospawn, no exit when idle.
    // The sink runs at the rate of the program's own sounds, so they reach its monitor unresampled,
    // and never rewinds: a rewind re-renders what the monitor has already handed to the recorder,
    // and the start of a new sound would go missing from the recording (not from what is played).
    // As root the daemon warns that it is meant for users and runs all the same; --system is a
    // different daemon (shared, with its own users) that the tests do not want.
    m_pulse->setArguments(
        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
         QStringLiteral("--disallow-exit"), QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"),
         QStringLiteral("--high-priority=no"), QStringLiteral("--log-target=stderr"), QStringLiteral("-L"),
         QStringLiteral("module-null-sink sink_name=%1 rate=%2 channels=1 norewinds=1").arg(sinkName).arg(sinkRate),
         QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket)});
    m_pulse->setProcessEnvironment(environment());
    // The daemon logs to stderr; merging the channels lets the readAll() calls below put that log
    // into the failure message.
    m_pulse->setProcessChannelMode(QProcess::MergedChannels);
    bindToParent(*m_pulse);
    m_pulse->start();
    if (!m_pulse->waitForStarted(10000))
        return fail(QStringLiteral("pulseaudio did not start: %1").arg(m_pulse->errorString()));

    // Must be set before the loop: the pactl it runs finds the server through PULSE_SERVER, which
    // environment() takes from this member.
    m_pulseServer = QStringLiteral("unix:") + socket;
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (m_pulse->state() == QProcess::NotRunning) {
            return fail(QStringLiteral("pulseaudio stopped at start-up: %1")
                            .arg(QString::fromLocal8Bit(m_pulse->readAll()).trimmed()));
        }
        // The socket file alone proves nothing, since after restartSound() it may be the killed
        // server's, so pactl must get an answer too. Each failed try overwrites m_failure, and the
        // text stays there even when a later try succeeds.
        if (QFileInfo::exists(socket) && run(QString(pactlTool.program), {QStringLiteral("info")}, nullptr, 5000))
            return true;
        QTest::qWait(50);
    }
    return fail(QStringLiteral("pulseaudio did not answer on %1: %2")
                    .arg(socket, QString::fromLocal8Bit(m_pulse->readAll()).trimmed()));
}

bool Desktop::restartSound()
{
    if (!m_pulse)
        return fail(QStringLiteral("no sound server to restart"));
    m_pulse->kill();
    // The old server has to be gone before startSound() runs, or two of them would contend for the
    // same socket path.
    if (!m_pulse->waitForFinished(10000))
        return fail(QStringLiteral("pulseaudio did not die of SIGKILL"));
    m_pulse.reset();
    // The dead server's socket stays behind; the new one finds nobody on it and takes it over.
    return startSound();
}

int Desktop::newestSoundStream() const
{
    QByteArray listing;
    if (!run(QString(pactlTool.program),
             {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}, &listing))
        return -2;
    int newest = -1;
    for (const QByteArray& line : listing.split('\n')) {
        bool ok = false;
        // A line starts with the stream's number and a tab, so "7\t0\t…" gives 7. The empty piece
        // after the last newline is no number and is passed over, which leaves -1 for an empty
        // listing.
        const int number = line.split('\t').value(0).toInt(&ok);
        if (ok)
            newest = std::max(newest, number);
    }
    return newest;
}

// May run twice, from a failed start() and again from the destructor, since endProcess() skips a
// null pointer. m_display and m_pulseServer keep their last values.
void Desktop::stop()
{
    endProcess(m_pulse);
    endProcess(m_xvfb);
}

QProcessEnvironment Desktop::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QStringList keys = env.keys();
    for (const QString& key : keys) {
        // Whole families of session variables go by prefix. This has to come before the inserts
        // below, which set some of the same names again, XDG_RUNTIME_DIR for one.
        const bool session = key.startsWith(L("XDG_")) || key.startsWith(L("PULSE_")) || key.startsWith(L("DBUS_")) ||
                             key.startsWith(L("GNOME_")) || key.startsWith(L("KDE_")) || key.startsWith(L("QT_"));
        if (session || key == L("DISPLAY") || key == L("WAYLAND_DISPLAY") || key == L("DESKTOP_SESSION") ||
            key == L("SESSION_MANAGER") || key == L("BROWSER") || key == L("YAMMERLY_SOUND_DIR"))
            env.remove(key);
    }
    env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("home/.local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("home/.cache")));
    // No handlers registered anywhere, so xdg-open hands web addresses to $BROWSER.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), path(QStringLiteral("xdg/data")));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), path(QStringLiteral("xdg/config")));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), path(QStringLiteral("run/pulse")));
    env.insert(QStringLiteral("BROWSER"), path(QStringLiteral("bin/browser")));
    // Without a display of its own the desktop leaves DISPLAY unset, so a program finds none
    // instead of opening its windows in the session the tests were started from.
    if (!m_display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), m_display);
    if (!m_pulseServer.isEmpty())
        env.insert(QStringLiteral("PULSE_SERVER"), m_pulseServer);
    return env;
}

QStringList Desktop::browserRequests() const
{
    QFile log(path(QStringLiteral("browser.log")));
    // No log means no requests yet: the script creates the file when it writes its first address.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool Desktop::run(const QString& program, const QStringList& arguments, QByteArray* output, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    // Merged so that the failure text includes what the tool wrote to stderr; `output` therefore
    // holds both channels too.
    process.setProcessChannelMode(QProcess::MergedChannels);
    bindToParent(process);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return fail(QStringLiteral("%1 did not start (is it installed?): %2").arg(program, process.errorString()));
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return fail(QStringLiteral("%1 %2 took longer than %3 ms")
                        .arg(program, arguments.join(QLatin1Char(' ')))
                        .arg(timeoutMs));
    }
    const QByteArray out = process.readAll();
    // Filled before the exit code is looked at, so the caller also gets the output of a tool that
    // failed. It is left untouched when the tool did not start or ran out of time.
    if (output)
        *output = out;
    // An exit code means something only after a normal exit, so a crash is tested for first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return fail(QStringLiteral("%1 %2 failed: %3")
                        .arg(program, arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(out).trimmed()));
    }
    return true;
}

bool Desktop::screenshot(const QString& pngPath) const
{
    // Naming the root window makes import take the whole screen at once; without a window it would
    // wait for a mouse selection.
    return run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), pngPath});
}

bool Desktop::keepKeysFor(const QString& text) const
{
    // Whole code points, so a character beyond U+FFFF asks for one key and not two. Each is listed
    // once, in order of appearance: "łół" gives ł and ó.
    std::vector<char32_t> wanted;
    for (const char32_t character : text.toUcs4()) {
        // Printable ASCII has keys on the X server's US keyboard.
        if (character > 0x7E && std::find(wanted.begin(), wanted.end(), character) == wanted.end())
            wanted.push_back(character);
    }
    if (wanted.empty())
        return true;
    if (!installed(xmodmapTool))
        return fail(missing(xmodmapTool));

    // The table is read only once: a key that has been given a character no longer looks spare in
    // it.
    if (!m_spareKeysFound) {
        QByteArray table;
        if (!run(QString(xmodmapTool.program), {QStringLiteral("-pke")}, &table))
            return false;
        // A spare key has nothing after its "=". The lowest is left to xdotool, which lends it
        // for characters that find no kept key.
        bool first = true;
        for (const QByteArray& line : table.split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            // "keycode  93 =" makes three words once its padding is collapsed; a key in use has
            // more.
            if (words.size() != 3 || words.at(0) != "keycode" || words.at(2) != "=")
                continue;
            // True for the first spare key alone, which is thereby passed over: of spare keys 8,
            // 93 and 97, the last two are kept.
            if (!std::exchange(first, false))
                m_keptKeys.push_back({words.at(1).toInt(), 0, 0});
        }
        m_spareKeysFound = true;
    }

    QStringList expressions;
    for (const char32_t character : wanted) {
        auto key = std::find_if(m_keptKeys.begin(), m_keptKeys.end(),
                                [&](const KeptKey& k) { return k.character == character; });
        if (key == m_keptKeys.end()) {
            // The key used longest ago, of those whose character this text does not need.
            for (auto k = m_keptKeys.begin(); k != m_keptKeys.end(); ++k) {
                // A key not given yet has lastUse 0, below that of any key given, so such keys go
                // first. Example: 93 holds ł (use 1) and 97 holds ó (use 2). For "óż", ó stays on
                // 97, and ż takes 93 because ł is not needed.
                const bool needed = std::find(wanted.begin(), wanted.end(), k->character) != wanted.end();
                if (!needed && (key == m_keptKeys.end() || k->lastUse < key->lastUse))
                    key = k;
            }
            if (key == m_keptKeys.end())
                continue; // more characters than spare keys: xdotool lends one for the rest
            key->character = character;
            // xmodmap reads U and hexadecimal digits as a Unicode character: ł on key 93 becomes
            // "keycode 93 = U0142".
            expressions << QStringLiteral("-e")
                        << QStringLiteral("keycode %1 = U%2")
                               .arg(key->keycode)
                               .arg(static_cast<uint>(character), 4, 16, QLatin1Char('0'));
        }
        // Renewed whenever a text needs the character, not only when the key is given, so
        // characters in regular use keep their keys.
        key->lastUse = ++m_keyUses;
    }
    // All changes go to the server in one xmodmap call; when every character already has its key
    // there is none.
    return expressions.isEmpty() || run(QString(xmodmapTool.program), expressions);
}

// The ended process stays in m_xvfb for stop() to release, and m_display still names the dead
// server, so programs started afterwards are pointed at a display that does not answer.
void Desktop::killDisplay()
{
    if (!m_xvfb)
        return;
    m_xvfb->kill();
    m_xvfb->waitForFinished(5000);
}
