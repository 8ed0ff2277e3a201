/*
 * Starts the program on the test's desktop and operates it through xdotool, with the QProcess used
 * for its life and its output. start() returns true only once the window stands exactly where the
 * form tables put it, because controlCentre() and tabCentre() compute click positions from those
 * tables and not from the real window. Clicks and keys go through the private xdotool(), which
 * copies the desktop's reason into m_failure when a command fails. With a confirmation set, type()
 * and key() send events singly and wait for each as they go.
 */
#include "RunningProgram.h"

#include "Desktop.h"
#include "FormLayout.h"
#include "InfoTabs.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QTest>

#include <csignal>
#include <vector>

namespace {

// The window's client area on the screen. There is no window manager under Xvfb, so no frame.
QRect windowOnScreen()
{
    return Twips::toPixels(FormLayout::screenLeft, FormLayout::screenTop, FormLayout::clientWidth,
                           FormLayout::clientHeight);
}

// Reads the KEY=value lines of xdotool's shell format and skips other keys. "X=10", "Y=20",
// "WIDTH=800" and "HEIGHT=600" give QRect(10, 20, 800, 600). If the sizes are absent they stay -1,
// which makes the rectangle invalid, and start() relies on that to choose its message.
QRect parseGeometry(const QByteArray& shellOutput)
{
    int x = -1, y = -1, width = -1, height = -1;
    for (const QByteArray& line : shellOutput.split('\n')) {
        const QList<QByteArray> pair = line.split('=');
        if (pair.size() != 2)
            continue;
        const int value = pair[1].trimmed().toInt();
        if (pair[0] == "X")
            x = value;
        else if (pair[0] == "Y")
            y = value;
        else if (pair[0] == "WIDTH")
            width = value;
        else if (pair[0] == "HEIGHT")
            height = value;
    }
    return QRect(x, y, width, height);
}

} // namespace

RunningProgram::RunningProgram(const Desktop& desktop)
    : m_desktop(desktop)
{
}

RunningProgram::~RunningProgram()
{
    stop();
}

QString RunningProgram::builtBinary()
{
    return qEnvironmentVariable("YAMMERLY_BINARY");
}

bool RunningProgram::start(const QString& workingDirectory, const QString& binary)
{
    if (binary.isEmpty() || !QFileInfo(binary).isExecutable()) {
        m_failure =
            QStringLiteral("no program to run: YAMMERLY_BINARY is \"%1\" (run the test through ctest)").arg(binary);
        return false;
    }
    // A repeated start destroys the previous QProcess, which kills a program still running in it.
    // m_output is not cleared, so output() then continues after the earlier run's text.
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment environment = m_desktop.environment();
    // Inserted after the desktop's variables, so a test's value replaces the desktop's for the
    // same name.
    environment.insert(m_environment);
    m_process->setProcessEnvironment(environment);
    m_process->setWorkingDirectory(workingDirectory);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    Desktop::bindToParent(*m_process);
    QStringList arguments = m_arguments;
    if (!m_portForwarding)
        arguments << QStringLiteral("--no-port-forwarding");
    // The launcher's first word is the command; its other words come before the binary and the
    // program's own arguments. {"nsenter", "-n"} runs nsenter with "-n", the binary, then the
    // arguments.
    if (m_launcher.isEmpty())
        m_process->start(binary, arguments);
    else
        m_process->start(m_launcher.first(), m_launcher.mid(1) << binary << arguments);
    if (!m_process->waitForStarted(10000)) {
        m_failure = QStringLiteral("%1 did not start: %2").arg(binary, m_process->errorString());
        return false;
    }

    // Its window: shown once the load event has given it its title.
    const QRect expected = windowOnScreen();
    QRect geometry;
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Checked on each round so that a program which dies early is reported at once, with its
        // output, and not after the whole deadline.
        if (m_process->state() != QProcess::Running) {
            m_failure = QStringLiteral("the program ended at start-up: %1").arg(QString::fromLocal8Bit(output()));
            return false;
        }
        QByteArray found;
        QProcess search;
        search.setProcessEnvironment(m_desktop.environment());
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), QStringLiteral("^Yammerly")});
        // A search that finds nothing or takes too long is no failure here: the window may not be
        // up yet, so the loop tries again until the deadline.
        if (search.waitForFinished(5000) && search.exitCode() == 0) {
            // xdotool prints one id per line; the first match is taken as the program's window.
            const QByteArray window = search.readAllStandardOutput().split('\n').value(0).trimmed();
            QByteArray shell;
            if (!window.isEmpty() && m_desktop.run(QStringLiteral("xdotool"),
                                                   {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                                    QString::fromLatin1(window)},
                                                   &shell)) {
                geometry = parseGeometry(shell);
                // A visible window may not have its final place and size yet, so a mismatch only
                // means another round. The last geometry seen is kept for the message below.
                if (geometry == expected) {
                    m_windowId = QString::fromLatin1(window);
                    return true;
                }
            }
        }
        QTest::qWait(50);
    }
    // A geometry that was never filled in is invalid, which tells "no window found" from "window
    // in the wrong place".
    m_failure = geometry.isValid()
                    ? QStringLiteral("the window is at %1,%2 %3x%4, not at %5,%6 %7x%8 where the tests click")
                          .arg(geometry.x())
                          .arg(geometry.y())
                          .arg(geometry.width())
                          .arg(geometry.height())
                          .arg(expected.x())
                          .arg(expected.y())
                          .arg(expected.width())
                          .arg(expected.height())
                    : QStringLiteral("no window titled Yammerly appeared on %1: %2")
                          .arg(m_desktop.display(), QString::fromLocal8Bit(output()));
    return false;
}

// Asks the program to end and kills it if it has not done so within five seconds. The QProcess
// object is kept, so output() can still collect what was written while ending. Calling it again,
// or before any start, does nothing.
void RunningProgram::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

bool RunningProgram::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

qint64 RunningProgram::processId() const
{
    return isRunning() ? m_process->processId() : 0;
}

bool RunningProgram::signal(int number) const
{
    const qint64 pid = processId();
    // The test for a positive pid matters: kill() with 0 would signal the test's own process
    // group.
    return pid > 0 && ::kill(pid_t(pid), number) == 0;
}

QByteArray RunningProgram::output() const
{
    // readAll() empties the process's buffer, so each piece is appended to m_output, which is
    // mutable for this reason. Repeated calls return the whole text so far, not just the new part.
    if (m_process)
        m_output += m_process->readAll();
    return m_output;
}

// Searches the form's controls and then those of the information tabs; the first with the name
// wins. An unknown name aborts the test run through qFatal, so there is no return value to check.
QPoint RunningProgram::controlCentre(QLatin1StringView name)
{
    std::vector<ControlSpec> controls = FormLayout::workingControls();
    for (const ControlSpec& c : InfoTabs::controls())
        controls.push_back(c);
    for (const ControlSpec& c : controls) {
        if (c.name != name)
            continue;
        QPoint origin = windowOnScreen().topLeft();
        // Controls with a page number have positions relative to the tab control, so its corner is
        // added. The others are measured from the window's client area.
        if (c.page >= 0)
            origin += QPoint(Twips::toPixels(FormLayout::tabLeft), Twips::toPixels(FormLayout::tabTop));
        return origin + Twips::toPixels(c.left, c.top, c.width, c.height).center();
    }
    qFatal("the form has no control named %.*s", static_cast<int>(name.size()), name.data());
}

QPoint RunningProgram::tabCentre(int index)
{
    const int width = Twips::toPixels(FormLayout::tabWidth);
    const int rowHeight = Twips::toPixels(FormLayout::tabRowHeightTwips);
    const int row = index / FormLayout::tabsPerRow;
    const int column = index % FormLayout::tabsPerRow;
    const QPoint tabs =
        windowOnScreen().topLeft() + QPoint(Twips::toPixels(FormLayout::tabLeft), Twips::toPixels(FormLayout::tabTop));
    // A tab's centre lies an odd number of half tab widths from the left edge. With 4 tabs a row
    // over 400 pixels, index 5 is row 1, column 1, so x is 3 * 400 / 8 = 150. Multiplying before
    // dividing keeps rounding from building up across the columns.
    return tabs + QPoint((2 * column + 1) * width / (2 * FormLayout::tabsPerRow), row * rowHeight + rowHeight / 2);
}

bool RunningProgram::xdotool(const QStringList& arguments, QByteArray* out)
{
    if (m_desktop.run(QStringLiteral("xdotool"), arguments, out))
        return true;
    m_failure = m_desktop.failure();
    return false;
}

bool RunningProgram::click(QPoint screen)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(screen.x()), QString::number(screen.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

bool RunningProgram::type(const QString& text)
{
    // Done for the whole text before the first key goes out, so a failure here leaves nothing half
    // typed.
    if (!m_desktop.keepKeysFor(text)) {
        m_failure = m_desktop.failure();
        return false;
    }
    if (m_confirmKey) {
        // A character at a time, each confirmed by its release before the next is typed.
        for (const char32_t code : text.toUcs4()) {
            // Split by code point, so a character that QString stores as two surrogates is still
            // typed as one.
            const QString character = QString::fromUcs4(&code, 1);
            bool sent = false;
            if (!m_confirmKey(
                    [&] {
                        // The "--" ends xdotool's options, so a character such as "-" is typed and
                        // not read as one.
                        return sent = xdotool({QStringLiteral("type"), QStringLiteral("--"), character});
                    },
                    false)) {
                // If the sending itself failed, xdotool() has already stored the reason, and it
                // must not be overwritten.
                if (sent)
                    m_failure = QStringLiteral("\"%1\" (of \"%2\") was not taken in").arg(character, text);
                return false;
            }
        }
        return true;
    }
    return xdotool(
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("--"), text});
}

bool RunningProgram::key(const QString& keys)
{
    // With a key held by keyDown the chord is a shortcut of the program's, which a screen reader
    // may never be shown: sent whole, as without confirmation.
    if (!m_confirmKey || m_heldKeys > 0)
        return xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("20"), keys});
    const QStringList chord = keys.split(QLatin1Char('+'));
    // Sends one press or release through m_confirmKey. `sent` is set inside the callback, which
    // tells a command that failed from an event that was sent but never confirmed; only the latter
    // gets the message here.
    const auto event = [&](const QString& name, bool press) {
        const QString action = press ? QStringLiteral("keydown") : QStringLiteral("keyup");
        bool sent = false;
        const bool taken = m_confirmKey([&] { return sent = xdotool({action, name}); }, press);
        if (sent && !taken)
            m_failure = QStringLiteral("%1 %2 (of %3) was not taken in").arg(action, name, keys);
        return sent && taken;
    };
    // The chord's last key is pressed without waiting: a press that makes a shortcut (Ctrl+Tab)
    // is taken by the program's shortcut and never shown to a screen reader. Its release is, and
    // comes after the press.
    // A modifier's press that the screen reader did not see (it can miss the first key events
    // while it is still setting up its keyboard listener) is released and pressed again: a
    // modifier alone does nothing in the program.
    const auto pressModifier = [&](const QString& name) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (event(name, true))
                return true;
            // This release goes without confirmation, as the press it undoes was not seen either.
            // It also follows the third failed press, so the modifier is not left down.
            if (!xdotool({QStringLiteral("keyup"), name}))
                return false;
        }
        return false;
    };
    for (const QString& name : chord) {
        // Compared by address and not by text, so a chord that names the same key twice still has
        // only one last key.
        const bool last = &name == &chord.last();
        if (last ? !xdotool({QStringLiteral("keydown"), name}) : !pressModifier(name))
            return false;
    }
    // Released in reverse order: "ctrl+shift+Tab" lets go of Tab, then shift, then ctrl, so the
    // modifiers are still down when the last key comes up.
    for (auto name = chord.crbegin(); name != chord.crend(); ++name) {
        if (!event(*name, false))
            return false;
    }
    return true;
}

bool RunningProgram::keyDown(const QString& keys)
{
    const bool sent = xdotool({QStringLiteral("keydown"), keys});
    // Counts successful calls, not keys: "ctrl+shift" adds one. Release it with one keyUp() of the
    // same keys, since key() skips confirmation while the count is above zero.
    m_heldKeys += sent ? 1 : 0;
    return sent;
}

bool RunningProgram::keyUp(const QString& keys)
{
    const bool sent = xdotool({QStringLiteral("keyup"), keys});
    // Stops at zero, so a release without a matching keyDown() cannot make the count negative and
    // upset later calls.
    m_heldKeys -= sent && m_heldKeys > 0 ? 1 : 0;
    return sent;
}

bool RunningProgram::replaceText(QLatin1StringView name, const QString& text)
{
    // The order matters: the click gives the box the focus, the selection marks its old text, and
    // typing replaces that. A step that fails stops the rest and leaves its reason in m_failure.
    return clickControl(name) && key(QStringLiteral("ctrl+a")) && type(text);
}

bool RunningProgram::replaceText(QLatin1StringView name, const QString& text, const std::function<QString()>& shown)
{
    constexpr int attempts = 3;
    constexpr int waitMs = 5000;
    QString last;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!replaceText(name, text))
            return false;
        // Polls `shown` for up to five seconds a try, keeping the latest reading for the message.
        // Each new try selects everything again, so a partly typed text is replaced and not added
        // to.
        if (QTest::qWaitFor([&] { return (last = shown()) == text; }, waitMs))
            return true;
    }
    m_failure = QStringLiteral("%1 held \"%2\", not \"%3\", after %4 tries")
                    .arg(name, last, text)
                    .arg(attempts);
    return false;
}
