// The least a Qt Widgets program does to put a window on screen: the reference for start-up time
// and idle memory.

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal Qt window"));
    window.resize(587, 490);
    window.show();
    return QApplication::exec();
}
