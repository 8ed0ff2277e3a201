#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class QProcess;

// A private desktop for one test: its own X server (Xvfb, on a display it picks itself), its own
// sound server (PulseAudio with a null sink, in a private runtime folder), a browser stand-in that
// writes down every address it is asked to open, and the environment a program needs to live on
// it. Everything is stopped and removed when the Desktop goes away, whether the test passed or not;
// the servers also die with the test process if it crashes.
class Desktop {
public:
    enum Part { Display = 1, Sound = 2, Everything = Display | Sound };

    static constexpr QLatin1StringView sinkName{"yammerly_test"};
    static constexpr int sinkRate = 22050; // mono

    Desktop();
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Starts the parts asked for and waits until they serve. On failure says why in failure()
    // (a missing tool is named with its Debian package) and stops what it had started.
    bool start(int parts = Everything);
    const QString& failure() const { return m_failure; }

    QString display() const { return m_display; }         // ":N"
    QString pulseServer() const { return m_pulseServer; } // "unix:/…/native"
    static QString monitorSource() { return sinkName + QLatin1StringView(".monitor"); }

    // For programs on this desktop: DISPLAY, PULSE_SERVER, BROWSER, a private HOME and XDG folders,
    // and nothing of the session the tests were started from (no session bus, no desktop).
    QProcessEnvironment environment() const;

    // A path inside the desktop's private folder.
    QString path(const QString& relative) const;

    // The addresses the browser stand-in was asked to open, in order.
    QStringList browserRequests() const;

    // Runs a tool on this desktop (xdotool, xdg-open, import, pactl) to its end. False, with the
    // reason in failure(), if it cannot start, fails or outlasts the timeout.
    bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
             int timeoutMs = 15000) const;

    // The number of the newest output stream the sound server has open, -1 for none, -2 when
    // pactl fails. The server numbers its streams in order, so the difference between two of
    // them is how many were opened in between.
    int newestSoundStream() const;

    // Kills the sound server outright (as a crash would) and starts a new one on the same socket
    // with the same null sink; returns once the new one answers. What was connected to the old one
    // (a recorder, a program's output) has lost it. False with the reason in failure().
    bool restartSound();
    // Kills the X server at once, as a crash of it would: its programs lose their display.
    void killDisplay();

    // Gives each character of `text` that the keyboard has no key for a spare key of its own, kept
    // while the desktop lives; once every spare key is given, the one used longest ago is given
    // again. xdotool types such a character with its key. Without one, xdotool lends a spare key
    // the character for a moment and gives it back, and a busy program that reads the key only
    // after that finds no character on it: the character is lost, again on every retry. False,
    // with the reason in failure(), if the keyboard cannot be changed.
    bool keepKeysFor(const QString& text) const;

    // The whole screen as a PNG (for looking at, not for comparing).
    bool screenshot(const QString& pngPath) const;

    // Makes a child process die with the test process, so a crash leaves no server behind.
    static void bindToParent(QProcess& process);
    // Asks a child process to end, kills it if it does not, and lets it go.
    static void endProcess(std::unique_ptr<QProcess>& process);

private:
    bool startDisplay();
    bool startSound();
    bool fail(const QString& why) const;
    void stop();

    QTemporaryDir m_root;
    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_pulse;
    QString m_display;
    QString m_pulseServer;
    mutable QString m_failure;

    // A spare key of the X server's keyboard and the character it was given (0 for none yet).
    struct KeptKey {
        int keycode;
        char32_t character;
        quint64 lastUse;
    };
    // Changed by keepKeysFor: the keyboard belongs to the X server, whatever the Desktop's constness.
    mutable std::vector<KeptKey> m_keptKeys;
    mutable bool m_spareKeysFound = false;
    mutable quint64 m_keyUses = 0;
};
