#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QPoint>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Desktop;
class QProcess;

// The real program on a Desktop, driven from outside as a person would: mouse clicks at screen
// positions and typing, through xdotool. Screen positions come from the window's own form table,
// so a test names the control it clicks. The program is stopped when this goes away.
class RunningProgram {
public:
    explicit RunningProgram(const Desktop& desktop);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // The program the build made ($YAMMERLY_BINARY, set by CMake).
    static QString builtBinary();

    // Starts the binary in the working directory and waits until its window shows where the form
    // places it. False with the reason (and the program's output) in failure().
    bool start(const QString& workingDirectory, const QString& binary = builtBinary());
    // For the next start: its command line, variables added to the desktop's environment, and a
    // command to start it through (such as nsenter's into a network namespace).
    void setArguments(const QStringList& arguments) { m_arguments = arguments; }
    void addEnvironment(const QProcessEnvironment& variables) { m_environment.insert(variables); }
    void setLauncher(const QStringList& launcher) { m_launcher = launcher; }
    // The program is started with --no-port-forwarding unless a test allows the forwarding: it
    // would ask the gateway of the network the test runs on. Only a router of the test's own
    // (RouterRig) may be asked.
    void allowPortForwarding() { m_portForwarding = true; }
    // The X window id of the program's window once started, in decimal as xdotool prints it.
    const QString& windowId() const { return m_windowId; }
    void stop();
    bool isRunning() const;
    // The program's process id (a launcher such as nsenter executes it in its own place), 0 when
    // not running.
    qint64 processId() const;
    // Sends a signal to the program (SIGINT, SIGHUP...).
    bool signal(int number) const;
    const QString& failure() const { return m_failure; }
    // What the program wrote to stdout and stderr so far.
    QByteArray output() const;

    // Where a control of the form or of the information tabs, or tab `index` of the tab control, is
    // on the screen (its centre).
    static QPoint controlCentre(QLatin1StringView name);
    static QPoint tabCentre(int index);

    bool click(QPoint screen);
    bool clickControl(QLatin1StringView name) { return click(controlCentre(name)); }
    bool selectTab(int index) { return click(tabCentre(index)); }
    // Types into the focused control; `keys` are xdotool key names ("ctrl+a", "Return"). A
    // character the keyboard has no key for is first given one (Desktop::keepKeysFor).
    bool type(const QString& text);
    bool key(const QString& keys);
    // Makes key() confirm each key event before it sends the next: a chord ("ctrl+Tab") goes as
    // presses and releases one at a time, each but the last key's press handed to `confirm` with
    // the call that sends it;
    // `confirm` sends it and waits until it has been taken in (true) or not (false). A key that a
    // busy desktop is slow to deliver cannot then be overtaken, or part of a chord lost. type()
    // then types a character at a time, each confirmed by its release.
    using KeyConfirmation = std::function<bool(const std::function<bool()>& send, bool press)>;
    void confirmKeysWith(KeyConfirmation confirm) { m_confirmKey = std::move(confirm); }
    // Presses keys and holds them until keyUp: a screen reader judges a key by the modifiers held
    // when the program's answer comes, which may be after a key's release.
    bool keyDown(const QString& keys);
    bool keyUp(const QString& keys);
    // Clicks a text box, selects all of its text and types the new one over it.
    bool replaceText(QLatin1StringView name, const QString& text);
    // The same, then waits until `shown` (the box's text as the test reads it) gives the text
    // back, typing it again where it never does. With the accessibility bus on, the program holds
    // each key back until the bus's registry has seen it, while a click goes straight in: a click
    // right after typing can reach it before the last keys (a port box that says "175" when Listen
    // is clicked).
    bool replaceText(QLatin1StringView name, const QString& text, const std::function<QString()>& shown);

private:
    bool xdotool(const QStringList& arguments, QByteArray* output = nullptr);

    const Desktop& m_desktop;
    std::unique_ptr<QProcess> m_process;
    QStringList m_arguments;
    QProcessEnvironment m_environment;
    QStringList m_launcher;
    bool m_portForwarding = false;
    KeyConfirmation m_confirmKey;
    int m_heldKeys = 0; // pressed by keyDown and not yet released
    QString m_windowId;
    mutable QByteArray m_output;
    QString m_failure;
};
