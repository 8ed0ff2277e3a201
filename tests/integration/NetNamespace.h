#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

// One network namespace of a test's own, held open by a process that only sleeps; it disappears
// with that process when this goes away or the test crashes. As root it is a plain network
// namespace; otherwise it sits inside a user namespace, where that is allowed, and a namespace
// made beside another shares that one's user namespace, so that devices can move between them.
class NetNamespace {
public:
    // A tool a rig runs, and the Debian package that has it.
    struct Tool {
        QLatin1StringView program;
        QLatin1StringView package;
    };
    // Why the first missing tool of the list cannot run, or nothing if all are there.
    static QString missing(const QList<Tool>& tools);
    // The program's full path, found in PATH or else in the system folders (ip, nft and
    // miniupnpd live in sbin, which a user's PATH may leave out); the name itself if neither.
    static QString locate(const QString& program);

    NetNamespace();
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    // Makes the namespace (with only a loopback device, down). On failure says why in failure(),
    // and whether the reason is that this machine lets nobody make namespaces in unavailable().
    bool start(const NetNamespace* beside = nullptr);
    void stop();
    bool running() const;
    const QString& failure() const { return m_failure; }
    bool unavailable() const { return m_unavailable; }
    // The holder's process id, which names the namespace to tools ("netns PID").
    qint64 pid() const;
    bool inUserNamespace() const { return m_userNamespace; }

    // The command that runs the program given after it inside the namespace.
    QStringList launcher() const;
    // Prepares the process to run the program inside the namespace (start it afterwards).
    void prepare(QProcess& process, const QString& program, const QStringList& arguments) const;
    // Runs a tool inside the namespace to its end; false, with why in `failure`, if it fails.
    bool run(const QString& program, const QStringList& arguments, QString* failure, QByteArray* output = nullptr,
             int timeoutMs = 60000) const;

private:
    bool fail(const QString& why, bool unavailable = false);

    std::unique_ptr<QProcess> m_holder;
    bool m_userNamespace = false;
    QString m_failure;
    bool m_unavailable = false;
};
