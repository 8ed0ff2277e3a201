#pragma once

#include "NetNamespace.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <memory>

class QProcess;

// Two machines on one host: two network namespaces of their own, each with one address, joined by
// an Ethernet link that delays every frame by a set time each way (vde_switch on a tap device in
// each namespace, wirefilter between the two switches; in order, with optional jitter). Programs
// started through it run in one of the namespaces and still reach the desktop's X server and
// sound server through their sockets in the file system. Traffic never leaves the namespaces.
//
// Everything it starts is bound to this process: the namespaces disappear with their processes
// when the rig goes away or the test crashes. As root it makes plain network namespaces; otherwise
// it makes them inside a user namespace, where that is allowed.
class NetworkRig {
public:
    enum Side { A = 0, B = 1 };

    NetworkRig();
    ~NetworkRig();
    NetworkRig(const NetworkRig&) = delete;
    NetworkRig& operator=(const NetworkRig&) = delete;

    // Makes both namespaces and the link. On failure says why in failure(), and whether the reason
    // is that this machine lets nobody make namespaces (a test then skips) in unavailable().
    bool start(int delayMs = 0, int jitterMs = 0);
    void stop();
    const QString& failure() const { return m_failure; }
    bool unavailable() const { return m_unavailable; }

    // The side's own address, as the other side reaches it.
    static QString address(Side side);

    // Changes the link's delay in both directions while it carries traffic.
    bool setDelay(int delayMs, int jitterMs = 0);
    int delayMs() const { return m_delayMs; }
    int jitterMs() const { return m_jitterMs; }

    // The side's namespace itself, for helpers that run in it.
    const NetNamespace& space(Side side) const { return m_spaces[side]; }
    // The command that runs the program given after it inside the side's namespace.
    QStringList launcher(Side side) const;
    // Prepares the process to run the program inside the side's namespace (start it afterwards).
    void prepare(QProcess& process, Side side, const QString& program, const QStringList& arguments) const;
    // Runs a tool inside the side's namespace to its end.
    bool run(Side side, const QString& program, const QStringList& arguments, QByteArray* output = nullptr);

    // From now on the side's system drops every packet it would receive or send: to the other
    // side it is a computer that vanished. dropNothing() lets traffic through again.
    bool dropEverything(Side side);
    bool dropNothing(Side side);

private:
    bool startSide(Side side);
    bool fail(const QString& why);

    QTemporaryDir m_root;
    std::array<NetNamespace, 2> m_spaces;
    std::array<std::unique_ptr<QProcess>, 2> m_switches;
    std::unique_ptr<QProcess> m_link;
    int m_delayMs = 0;
    int m_jitterMs = 0;
    QString m_failure;
    bool m_unavailable = false;
};
