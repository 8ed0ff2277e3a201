#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class MainWindow;

// The program's command line: --help, --version, --port N, --listen, --private, --no-port-forwarding
// and an optional HOST to call, so a launcher or a script can start a chat in one step.
class CommandLine {
public:
    enum class Outcome { Run, Help, Version, Failed };

    // `arguments` as main() has them, the program's name first.
    static CommandLine parse(const QStringList& arguments);

    Outcome outcome() const { return m_outcome; }
    // Help or version text on stdout (exit code 0), or the error on stderr (exit code 2).
    int report() const;
    // What the line asks of the window once it is shown: the port, then Listen or Connect.
    void apply(MainWindow& window) const;

    std::optional<quint16> port() const { return m_port; }
    bool listen() const { return m_listen; }
    bool privateCall() const { return m_private; }
    // Whether the home router is asked to forward the port while listening.
    bool portForwarding() const { return m_portForwarding; }
    const QString& host() const { return m_host; }
    const QString& text() const { return m_text; }

private:
    Outcome m_outcome = Outcome::Run;
    std::optional<quint16> m_port;
    bool m_listen = false;
    bool m_private = false;
    bool m_portForwarding = true;
    QString m_host;
    QString m_text; // help, version or error
};
