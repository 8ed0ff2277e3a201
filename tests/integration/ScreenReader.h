#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AccessibilityBus;
class Desktop;
class QProcess;
class QSocketNotifier;

// The screen reader people use, Orca, on a Desktop with its AccessibilityBus, with a window manager
// beside it (Orca follows the window that has the keyboard focus, and without a window manager no
// window has it). Orca runs with a settings folder of its own and writes its debug log into a
// pseudo-terminal, so each line arrives as it is written; the log is the record of what it speaks
// and of where it believes the focus is. The desktop must run its sound server: Orca's speech
// server (speech-dispatcher) will not start without one. Everything stops when this goes away.
class ScreenReader {
public:
    ScreenReader(const Desktop& desktop, const AccessibilityBus& bus);
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // Starts the window manager and Orca and waits until Orca has said it is on. False with the
    // reason in failure(); unavailable() tells a machine that lacks a tool from a start that failed.
    bool start();
    const QString& failure() const { return m_failure; }
    bool unavailable() const { return m_unavailable; }

    // Every utterance so far, in order, as Orca handed it to its speech server.
    QStringList spoken();
    // What Orca last took as its locus of focus, as it names objects: "[role | name]". A click
    // sets it to what is under the pointer at once, before the program has moved its focus.
    QString focus();
    // What the program last reported as focused, as Orca took the event in.
    QString reportedFocus();
    enum FocusKind { LocusOfFocus, ReportedFocus };

    // Waits until an utterance from index `from` on satisfies `accept`; its index, or -1.
    int waitForSpeech(int from, const std::function<bool(const QString&)>& accept, int timeoutMs);
    // Waits until an utterance from `from` on holds `text`; its index, or -1.
    int waitToSay(int from, const QString& text, int timeoutMs);
    // Waits until the locus of focus (or the reported focus) is `roleAndName` ("[text | Message]").
    bool waitForFocus(const QString& roleAndName, int timeoutMs, FocusKind kind = LocusOfFocus);
    // The log's lines so far, and a wait until `count` lines from `from` on hold `text`.
    int logLineCount();
    bool waitForLogLines(int from, const QString& text, int count, int timeoutMs);
    // Sends one key event (`send`) and waits until Orca has handled it, as it does each key event
    // the desktop delivers before the program gets it. For RunningProgram::confirmKeysWith.
    bool sendKeyEvent(const std::function<bool()>& send, bool press, int timeoutMs);
    // Utterances from `from` on that hold `text`.
    int countSaid(int from, const QString& text);

    // For a failure message: the utterances from `from` on, one a line. Orca's last events are
    // printed when the reader goes away at the end of a failed test.
    QString transcript(int from = 0);
    // The whole debug log, also written to the desktop's folder as orca-debug.log.
    const QByteArray& log() const { return m_log; }

private:
    bool fail(const QString& why, bool unavailable = false);
    bool startWindowManager();
    bool startOrca();
    bool openLogTerminal();
    void readLog();
    void printLastEvents() const;
    void stop();

    const Desktop& m_desktop;
    const AccessibilityBus& m_bus;
    std::unique_ptr<QProcess> m_windowManager;
    std::unique_ptr<QProcess> m_orca;
    int m_master = -1;
    int m_slave = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_log;
    QByteArray m_partial;
    QStringList m_lines;
    QStringList m_spoken;
    QString m_focus;
    QString m_reportedFocus;
    QString m_failure;
    bool m_unavailable = false;
};
