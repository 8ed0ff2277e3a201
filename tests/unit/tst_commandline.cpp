/*
 * Checks CommandLine in two stages. First parse() turns a list of arguments into an outcome, with
 * a port, a listen flag and a host, or with a text to print for help, the version or an error.
 * Then apply() carries a parsed line into a MainWindow, filling its boxes and starting the call or
 * the listening. A FakeSocket stands in for the network and records the calls made on it, so their
 * order can be compared without opening a connection.
 */
#include "CommandLine.h"
#include "FakeSocket.h"
#include "TestWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using Outcome = CommandLine::Outcome;

// What each command line asks for, and which lines are refused (with the reason said).
class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows that end in Failed are checked only by their message, so their port, listen and host
    // columns are mere fillers.
    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<int>("port"); // 0: none given
        QTest::addColumn<bool>("listen");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("error"); // a part of the message

        // Builds the list as main() would get it, with the program name first. Arguments are split
        // at single blanks, so one that contains a blank cannot be written this way.
        const auto line = [](const char* text) {
            QStringList list{QStringLiteral("yammerly")};
            // Splitting an empty text yields one empty string, not none, and "nothing" would turn
            // into the "empty host" case.
            if (*text)
                list += QString::fromLatin1(text).split(QLatin1Char(' '));
            return list;
        };
        QTest::newRow("nothing") << line("") << Outcome::Run << 0 << false << QString() << QString();
        QTest::newRow("port") << line("--port 4000") << Outcome::Run << 4000 << false << QString() << QString();
        QTest::newRow("port=") << line("--port=65535") << Outcome::Run << 65535 << false << QString() << QString();
        // A leading zero does not make the number octal: 0800 is 800.
        QTest::newRow("port with a zero first")
            << line("--port 0800") << Outcome::Run << 800 << false << QString() << QString();
        QTest::newRow("listen") << line("--listen --port 1") << Outcome::Run << 1 << true << QString() << QString();
        QTest::newRow("host") << line("192.168.1.30") << Outcome::Run << 0 << false << QStringLiteral("192.168.1.30")
                              << QString();
        QTest::newRow("host and port") << line("--port 2000 friend.example") << Outcome::Run << 2000 << false
                                       << QStringLiteral("friend.example") << QString();
        QTest::newRow("help") << line("--help") << Outcome::Help << 0 << false << QString() << QString();
        // Help wins over an error elsewhere on the line, and the bad port is left unset rather
        // than reported.
        QTest::newRow("-h beside a bad port")
            << line("-h --port x") << Outcome::Help << 0 << false << QString() << QString();
        QTest::newRow("version") << line("--version") << Outcome::Version << 0 << false << QString() << QString();

        QTest::newRow("port missing") << line("--port") << Outcome::Failed << 0 << false << QString()
                                      << QStringLiteral("port");
        QTest::newRow("port not a number")
            << line("--port abc") << Outcome::Failed << 0 << false << QString() << QStringLiteral("'abc'");
        QTest::newRow("port 0") << line("--port 0") << Outcome::Failed << 0 << false << QString()
                                << QStringLiteral("1 to 65535");
        QTest::newRow("port too large") << line("--port 65536") << Outcome::Failed << 0 << false << QString()
                                        << QStringLiteral("1 to 65535");
        // The equals sign ties -5 to the option, so it is judged as a port value and gets the
        // range message.
        QTest::newRow("port negative") << line("--port=-5") << Outcome::Failed << 0 << false << QString()
                                       << QStringLiteral("1 to 65535");
        QTest::newRow("unknown option") << line("--bogus") << Outcome::Failed << 0 << false << QString()
                                        << QStringLiteral("bogus");
        QTest::newRow("two hosts") << line("a.example b.example") << Outcome::Failed << 0 << false << QString()
                                   << QStringLiteral("one HOST");
        // Listening waits for a call and a host asks to place one, so a line may not ask for both.
        QTest::newRow("listen and host") << line("--listen a.example") << Outcome::Failed << 0 << false << QString()
                                         << QStringLiteral("exclude");
        // The parentheses add an empty argument to the list. Without them the empty string would
        // go into the row as its second column, the outcome.
        QTest::newRow("empty host") << (line("") << QString()) << Outcome::Failed << 0 << false << QString()
                                    << QStringLiteral("empty");
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Outcome, outcome);
        QFETCH(int, port);
        QFETCH(bool, listen);
        QFETCH(QString, host);
        QFETCH(QString, error);

        const CommandLine line = CommandLine::parse(arguments);
        QCOMPARE(line.outcome(), outcome);
        if (outcome == Outcome::Failed) {
            // An error must name the program, contain the part given in the row and point to
            // --help.
            QVERIFY2(line.text().startsWith(QStringLiteral("yammerly: ")), qPrintable(line.text()));
            QVERIFY2(line.text().contains(error), qPrintable(line.text()));
            QVERIFY(line.text().contains(QStringLiteral("--help")));
            // A failed line promises nothing about its other values, so they are not compared.
            return;
        }
        // 0 can stand for "none given" because parse() refuses a real port 0.
        QCOMPARE(line.port().value_or(0), port);
        QCOMPARE(line.listen(), listen);
        QCOMPARE(line.host(), host);
    }

    void helpNamesEveryOption()
    {
        const QString help = CommandLine::parse({QStringLiteral("yammerly"), QStringLiteral("--help")}).text();
        // A new option has to be added to this list by hand; the test does not find it by itself.
        for (const char* part : {"Usage: yammerly [options] [HOST|LINK]", "--help", "--version", "--port <N>", "--listen"})
            QVERIFY2(help.contains(QLatin1StringView(part)), qPrintable(help));
        // Also covers the short form -v, as the rows above use only --version. The text printed is
        // the window's version title and a line end.
        QCOMPARE(CommandLine::parse({QStringLiteral("yammerly"), QStringLiteral("-v")}).text(),
                 MainWindow::versionTitle() + QLatin1Char('\n'));
    }

    void applyFillsTheBoxesAndClicks()
    {
        auto* socket = new FakeSocket;
        // The window takes over the socket here. The raw pointer is kept only to read the recorded
        // calls, and is good no longer than the window's socket is.
        TestWindow w{std::unique_ptr<SocketControl>(socket)};
        CommandLine::parse({QStringLiteral("yammerly"), QStringLiteral("--port"), QStringLiteral("0800"),
                            QStringLiteral("192.168.1.30")})
            .apply(*w.window);
        // The box gets the parsed number, not the text as typed, so the leading zero is gone.
        QCOMPARE(w.find<QLineEdit>("txtPort")->text(), QStringLiteral("800"));
        QCOMPARE(w.find<QLineEdit>("txtRemoteIP")->text(), QStringLiteral("192.168.1.30"));
        // Whatever the socket was doing is closed before the new call is placed, and the call uses
        // the same port that the box shows.
        QCOMPARE(socket->calls, (QStringList{QStringLiteral("Close"), QStringLiteral("Connect 192.168.1.30 800")}));

        auto* listener = new FakeSocket;
        TestWindow l{std::unique_ptr<SocketControl>(listener)};
        CommandLine::parse({QStringLiteral("yammerly"), QStringLiteral("--listen")}).apply(*l.window);
        // No port was given, so the box keeps the 1750 it starts with, and the listening uses
        // that.
        QCOMPARE(l.find<QLineEdit>("txtPort")->text(), QStringLiteral("1750"));
        // The order matters: the port must be set before Listen, which takes none itself.
        QCOMPARE(listener->calls, (QStringList{QStringLiteral("setLocalPort 1750"), QStringLiteral("Listen")}));
        QCOMPARE(l.find<QLabel>("lblStatus")->text(), QStringLiteral("Listening For Connection Request"));
    }
};

// Real widgets are created here, so unlike the guiless tests this one needs a full application
// object.
QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
