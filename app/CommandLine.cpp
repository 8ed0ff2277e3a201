/*
 * Turns the arguments into a checked CommandLine, which is then carried out in one of two ways:
 * report() prints the text of a line that ends the program, and apply() works the window's own
 * controls for one that runs. parse() returns at the first problem, so fields it has not reached
 * keep their defaults. givenName() reads the raw arguments apart from parse(), and main() stores
 * its result with setName().
 */
#include "CommandLine.h"

#include "CallLink.h"
#include "MainWindow.h"

#include <QCheckBox>
#include <QCommandLineParser>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>

namespace {

CommandLine::Outcome failed(QString& text, const QString& why)
{
    text = QStringLiteral("yammerly: ") + why + QStringLiteral("\nTry 'yammerly --help' for more information.\n");
    return CommandLine::Outcome::Failed;
}

} // namespace

CommandLine CommandLine::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A two-person chat, peer to peer over one TCP connection.\n"
                                                    "With HOST, calls that address; with a call link (yammerly://HOST:PORT, or\n"
                                                    "yammerly://HOST:PORT?private), calls as it says; with --listen, waits for a call."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("The port to listen on or call (%1 if not given).").arg(MainWindow::defaultPort),
        QStringLiteral("N"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Waits for a call as soon as the window opens."));
    const QCommandLineOption privateCall(
        QStringLiteral("private"),
        QStringLiteral("Ticks \"Private call\": calls are encrypted, with a code to compare (the friend needs this program)."));
    const QCommandLineOption noForwarding(
        QStringLiteral("no-port-forwarding"),
        QStringLiteral("Does not ask the home router to forward the port while listening."));
    const QCommandLineOption name(
        QStringLiteral("name"),
        QStringLiteral("The name others on your network see while you listen (your full name if not given)."),
        QStringLiteral("NAME"));
    parser.addOption(port);
    parser.addOption(name);
    parser.addOption(listen);
    parser.addOption(privateCall);
    parser.addOption(noForwarding);
    parser.addPositionalArgument(QStringLiteral("HOST"), QStringLiteral("The address or call link to call when the window opens."),
                                 QStringLiteral("[HOST|LINK]"));

    CommandLine line;
    // QCommandLineParser::process() would print and exit by itself; parse() only reports, so
    // errors, help and version all come back as an outcome with its text.
    if (!parser.parse(arguments)) {
        line.m_outcome = failed(line.m_text, parser.errorText());
        return line;
    }
    // addHelpOption() also registers --help-all, but the option it returns does not cover that
    // one, so it is asked for by name.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        line.m_outcome = Outcome::Help;
        // The program's name, not the path it was started by (nor a placeholder before QApplication).
        line.m_text = parser.helpText();
        // What stands before " [options]" is replaced: "Usage: ./yammerly [options] [HOST|LINK]"
        // becomes "Usage: yammerly [options] [HOST|LINK]". If the marker is not found, indexOf()
        // gives -1 and the text stays as it is.
        const qsizetype usageEnd = line.m_text.indexOf(QLatin1StringView(" [options]"));
        if (usageEnd > 0)
            line.m_text.replace(0, usageEnd, QStringLiteral("Usage: yammerly"));
        return line;
    }
    if (parser.isSet(version)) {
        line.m_outcome = Outcome::Version;
        line.m_text = MainWindow::versionTitle() + QLatin1Char('\n');
        return line;
    }
    if (parser.isSet(port)) {
        bool ok = false;
        // Base 10 is fixed, so "010" is port 10 and "0x50" is refused. Letters or a minus sign
        // clear `ok`; "0" and "70000" convert but fall to the range check, which also keeps the
        // cast to quint16 below from losing digits.
        const uint number = parser.value(port).toUInt(&ok, 10);
        if (!ok || number < 1 || number > 65535) {
            line.m_outcome =
                failed(line.m_text,
                       QStringLiteral("the port must be a number from 1 to 65535, not '%1'.").arg(parser.value(port)));
            return line;
        }
        line.m_port = quint16(number);
    }
    line.m_listen = parser.isSet(listen);
    line.m_private = parser.isSet(privateCall);
    line.m_portForwarding = !parser.isSet(noForwarding);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        // The arguments go in last, so a percent sign in them is not taken for a placeholder. For
        // the two arguments a and b the message ends in: not 2: 'a' 'b'.
        line.m_outcome = failed(line.m_text, QStringLiteral("one HOST at most, not %1: '%2'.")
                                                 .arg(positional.size())
                                                 .arg(positional.join(QStringLiteral("' '"))));
        return line;
    }
    if (!positional.isEmpty()) {
        line.m_host = positional.first().trimmed();
        // An empty m_host means that no HOST was given, so an argument of nothing but spaces is
        // refused here instead of being dropped silently.
        if (line.m_host.isEmpty()) {
            line.m_outcome = failed(line.m_text, QStringLiteral("HOST is empty."));
            return line;
        }
    }
    if (parser.isSet(name)) {
        line.m_name = parser.value(name).trimmed();
        if (line.m_name.isEmpty()) {
            line.m_outcome = failed(line.m_text, QStringLiteral("--name is empty."));
            return line;
        }
    }
    if (CallLink::looksLikeLink(line.m_host)) {
        QString why;
        const std::optional<CallLink> link = CallLink::parse(line.m_host, &why);
        if (!link) {
            line.m_outcome = failed(line.m_text, why);
            return line;
        }
        // The link says port and kind of call: a --port or --private beside it would contradict it.
        if (parser.isSet(port) || line.m_private) {
            line.m_outcome = failed(line.m_text, QStringLiteral("a call link says its port and kind of call: give "
                                                                "it without --port and --private."));
            return line;
        }
        // The target ends up in m_link or in m_host, never in both: with m_host left filled,
        // apply() would also type the link into the address field and click Connect.
        line.m_link = line.m_host;
        line.m_host.clear();
    }
    // Tested after a link has moved to m_link, so both fields have to be looked at.
    if (line.m_listen && (!line.m_host.isEmpty() || !line.m_link.isEmpty())) {
        line.m_outcome = failed(line.m_text, QStringLiteral("--listen and a HOST to call exclude each other."));
        return line;
    }
    return line;
}

// Takes the value of the last --name before a bare "--", or an empty string if there is none. The
// scan starts at 1 to pass over the program's name.
QString CommandLine::givenName(const QStringList& arguments)
{
    QString name;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1StringView("--"))
            break;
        // A --name at the very end has no value to take; it matches neither branch and is ignored.
        if ((argument == QLatin1StringView("--name") || argument == QLatin1StringView("-name")) &&
            i + 1 < arguments.size()) {
            // Stepping `i` past the value keeps it from being read as an option: "--name
            // --name=Ann" gives the name "--name=Ann".
            name = arguments.at(++i);
        } else if (argument.startsWith(QLatin1StringView("--name="))) {
            // "--name=" is seven characters long, so "--name=Ann" gives "Ann".
            name = argument.mid(7);
        }
    }
    return name.trimmed();
}

int CommandLine::report() const
{
    const QByteArray bytes = m_text.toLocal8Bit();
    std::FILE* stream = m_outcome == Outcome::Failed ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
    return m_outcome == Outcome::Failed ? 2 : 0;
}

// The object names and widget types here must match the window's controls, since each result of
// findChild() is used at once. The port and the private tick are set before either button is
// clicked, so they are in place when the waiting or the call begins.
void CommandLine::apply(MainWindow& window) const
{
    // Without --port the optional is empty and the window's own port text stays.
    if (m_port)
        window.findChild<QLineEdit*>(QStringLiteral("txtPort"))->setText(QString::number(*m_port));
    if (m_private)
        window.findChild<QCheckBox*>(QStringLiteral("chkPrivate"))->setChecked(true);
    if (m_listen)
        window.findChild<QPushButton*>(QStringLiteral("cmdListen"))->click();
    if (!m_host.isEmpty()) {
        window.findChild<QLineEdit*>(QStringLiteral("txtRemoteIP"))->setText(m_host);
        window.findChild<QPushButton*>(QStringLiteral("cmdConnect"))->click();
    }
    if (!m_link.isEmpty())
        window.openCallLink(m_link);
}
