#include "AfterFirstPaint.h"
#include "Discovery.h"
#include "CallLinkService.h"
#include "CommandLine.h"
#include "FontConfigPreload.h"
#include "FormLayout.h"
#include "LateScreenReader.h"
#include "LostDisplay.h"
#include "MainWindow.h"
#include "PortMapper.h"
#include "RealPlatform.h"
#include "TerminationSignal.h"
#include "Version.h"

#include <QApplication>

#include <cstdio>
#include <optional>

// Qt aborts with a long message when it cannot reach a display; say it plainly instead.
static bool hasDisplay()
{
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
           qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // --help and --version need no display. Qt's own options (-platform, -style) are known only
    // to QApplication: a line it may yet accept is judged again once it has taken them out.
    const CommandLine early = CommandLine::parse(arguments);
    if (early.outcome() == CommandLine::Outcome::Help || early.outcome() == CommandLine::Outcome::Version ||
        (early.outcome() == CommandLine::Outcome::Failed && !hasDisplay()))
        return early.report();
    if (!hasDisplay()) {
        std::fputs("yammerly needs a graphical display: start it from your desktop (no DISPLAY is set).\n", stderr);
        return 1;
    }
    FontConfigPreload fonts;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Yammerly"));
    QApplication::setApplicationVersion(QString::fromLatin1(Version::text));
    QApplication::setDesktopFileName(QString::fromLatin1(Version::applicationId));
    CommandLine line = CommandLine::parse(QApplication::arguments());
    line.setName(CommandLine::givenName(arguments));
    if (line.outcome() != CommandLine::Outcome::Run)
        return line.report();

    // A link opened while a copy runs goes to that copy, which calls; this start ends.
    if (!line.link().isEmpty() && CallLinkService::handOver(line.link()))
        return 0;

    QApplication::setStyle(QStringLiteral("Fusion"));
    fonts.wait();
    Platform platform = realPlatform();
    if (!line.portForwarding()) {
        platform.portMapper.reset();
        platform.pinholeMapper.reset();
    }
    platform.discovery = realDiscovery(line.name());
    // A line edit lays out its empty text in the application's font before it takes its parent's:
    // with the system's font that opens a face no control of the window shows (0.13 MiB kept for
    // the session). The form's font stands in while the window is built; dialogs keep the system's.
    const QFont systemFont = QApplication::font();
    const QFont formFont = defaultFont.toFont();
    QApplication::setFont(formFont);
    MainWindow window(std::move(platform), nullptr, MainWindow::InformationPages::Later);
    QApplication::setFont(systemFont);
    // The three pages behind "Welcome" are not on the screen at start: they are built as soon as
    // it is, in the form's font as well.
    new AfterFirstPaint(&window, [&window, &formFont, &systemFont] {
        QApplication::setFont(formFont);
        window.buildInformationPages();
        QApplication::setFont(systemFont);
    });
    // The first copy takes the links opened later; the window need not wait for the bus.
    CallLinkService links(window);
    new AfterFirstPaint(&window, [&links] { links.registerOnBus(); });
    // The session ending, Ctrl+C and a closed terminal are taken as Exit.
    TerminationSignal termination;
    QObject::connect(&termination, &TerminationSignal::received, &window, &MainWindow::exit);
    constexpr int releaseLimitMs = 1500;
    std::optional<LostDisplay> lostDisplay;
    lostDisplay.emplace(QList<PortMapper*>{window.portMapper(), window.pinholeMapper()}, releaseLimitMs);
    LateScreenReader lateScreenReader(&window);
    window.show();
    line.apply(window);
    const int status = QApplication::exec();
    lostDisplay.reset();
    // However the window went, the router is asked to remove the forwarding, briefly waited for.
    for (PortMapper* mapper : {window.portMapper(), window.pinholeMapper()}) {
        if (mapper)
            mapper->finishRelease(releaseLimitMs);
    }
    if (Discovery* discovery = window.discovery())
        discovery->finishWithdraw(1000);
    return status;
}
