#pragma once

#include "Desktop.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QProcess;

// The output streams a desktop's sound server opens and closes, as it reports them to
// `pactl subscribe`: every stream is counted, however briefly it lived, so a count never depends
// on when the server was asked.
class SoundStreams {
public:
    explicit SoundStreams(const Desktop& desktop);
    ~SoundStreams();
    SoundStreams(const SoundStreams&) = delete;
    SoundStreams& operator=(const SoundStreams&) = delete;

    // Subscribes and returns once the server is known to report to us (an event the watcher
    // caused itself has come back). False with the reason in failure().
    bool start();
    const QString& failure() const { return m_failure; }

    // Output streams opened and closed since start().
    int opened();
    int closed();
    int open() { return opened() - closed(); }

private:
    void read();

    const Desktop& m_desktop;
    std::unique_ptr<QProcess> m_subscribe;
    QByteArray m_partial; // a line not yet ended
    int m_opened = 0;
    int m_closed = 0;
    int m_clients = 0;
    QString m_failure;
};
