#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class MainWindow;

// The program's command line: --help, --version, --port N, --listen, --private, --no-port-forwarding,
// --name NAME and an optional HOST or call link (yammerly://HOST:PORT?private) to call, so a
// launcher, a script or the desktop opening a link can start a chat in one step.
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
    // The value of --name as the full line has it: QApplication takes -name (and --name) for the
    // window system's own use and leaves it out of the line it hands on.
    static QString givenName(const QStringList& arguments);
    void setName(const QString& name) { m_name = name; }

    // A call link given in place of HOST, checked to be well-formed.
    const QString& link() const { return m_link; }
    // What this side's announcement on the network calls the person, if --name gave it.
    const QString& name() const { return m_name; }
    const QString& text() const { return m_text; }

private:
    Outcome m_outcome = Outcome::Run;
    std::optional<quint16> m_port;
    bool m_listen = false;
    bool m_private = false;
    bool m_portForwarding = true;
    QString m_host;
    QString m_link;
    QString m_name;
    QString m_text; // help, version or error
};
