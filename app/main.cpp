#include "FontConfigPreload.h"
#include "MainWindow.h"

#include <QApplication>

#include <cstdio>

// Qt aborts with a long message when it cannot reach a display; say it plainly instead.
static bool hasDisplay()
{
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
           qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

int main(int argc, char* argv[])
{
    if (!hasDisplay()) {
        std::fputs("yammerly needs a graphical display: start it from your desktop (no DISPLAY is set).\n", stderr);
        return 1;
    }
    FontConfigPreload fonts;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Yammerly"));
    QApplication::setApplicationVersion(QStringLiteral("2.0.2"));
    QApplication::setDesktopFileName(QStringLiteral("example.yammerly.Yammerly"));

    QApplication::setStyle(QStringLiteral("Fusion"));
    fonts.wait();
    MainWindow window(Platform::real());
    window.show();
    return QApplication::exec();
}
