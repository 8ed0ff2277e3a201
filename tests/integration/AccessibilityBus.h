#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <memory>

class Desktop;
class QProcess;
class SessionBus;

// What a desktop with a screen reader runs beside the program: a private session bus and, found
// through it, the accessibility bus with its registry (at-spi-bus-launcher starts both).
// Everything stops when this goes away.
class AccessibilityBus {
public:
    explicit AccessibilityBus(const Desktop& desktop);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // Starts both buses and waits until the accessibility bus answers. On failure says why in
    // failure() (a missing tool is named with its Debian package).
    bool start();
    const QString& failure() const { return m_failure; }

    QString sessionAddress() const { return m_sessionAddress; }
    QString accessibilityAddress() const { return m_accessibilityAddress; }

    // Stops and resumes the launcher, which answers where the accessibility bus is: a program
    // started in between shows its window before it can reach screen readers.
    void holdLauncher(bool held);

    // For a program that is to show itself to screen readers: the session bus, and Qt told to
    // talk to the accessibility bus whatever the desktop's settings say.
    QProcessEnvironment environment() const;

private:
    bool fail(const QString& why);
    void stop();

    const Desktop& m_desktop;
    std::unique_ptr<SessionBus> m_sessionBus;
    std::unique_ptr<QProcess> m_launcher;
    QString m_sessionAddress;
    QString m_accessibilityAddress;
    QString m_failure;
};
