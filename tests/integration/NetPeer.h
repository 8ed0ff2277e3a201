#pragma once

#include "NetworkRig.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

// The netpeer helper running in one network namespace of the test's own: commands go to its
// standard input, its reports are collected line by line. It is stopped when this goes away.
class NetPeer {
public:
    NetPeer(NetworkRig& rig, NetworkRig::Side side);
    explicit NetPeer(const NetNamespace& space);
    // Another helper of the same kind (its reports on standard output, ending when its input
    // closes) in the namespace.
    NetPeer(const NetNamespace& space, const QString& helper);
    ~NetPeer();
    NetPeer(const NetPeer&) = delete;
    NetPeer& operator=(const NetPeer&) = delete;

    // The helper the build made ($YAMMERLY_NETPEER, set by CMake).
    static QString builtHelper();

    bool start(const QStringList& arguments, const QProcessEnvironment& environment,
               const QString& workingDirectory = QString());
    void command(const QString& line);
    // Every report so far, and those that start with the word.
    QStringList reports();
    QStringList reports(const QString& word);
    // Waits for the next report starting with the word that was not yet waited for; empty on time-out.
    QString waitFor(const QString& word, int timeoutMs = 10000);
    // What the helper wrote to its standard error, for failure messages.
    QString errors();
    const QString& failure() const { return m_failure; }

private:
    void collect();

    const NetNamespace& m_space;
    QString m_helper;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_partial;
    QStringList m_reports;
    qsizetype m_waited = 0;
    QString m_failure;
};
