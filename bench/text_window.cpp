// References beside the minimal window: what Qt itself costs to put text and stock controls on the
// screen, with no work of the program's own. Built twice: a window with one label, and one with
// six tabs of a label, a line edit, a button, a check box and a plain text box each, both in the
// program's size and style.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QWidget window;
    window.resize(587, 490);
#ifdef CONTROLS_ON_TABS
    window.setWindowTitle(QStringLiteral("Controls window"));
    auto* tabs = new QTabWidget;
    for (const char* caption : {"Welcome", "Message Center", "Preferences and Options", "Places of Interest",
                                "Other Software", "Help and Support"}) {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->addWidget(new QLabel(QStringLiteral("A line of text")));
        column->addWidget(new QLineEdit(QStringLiteral("text")));
        column->addWidget(new QPushButton(QStringLiteral("Button")));
        column->addWidget(new QCheckBox(QStringLiteral("Check box")));
        column->addWidget(new QPlainTextEdit);
        tabs->addTab(page, QString::fromLatin1(caption));
    }
    (new QVBoxLayout(&window))->addWidget(tabs);
#else
    window.setWindowTitle(QStringLiteral("Label window"));
    new QLabel(QStringLiteral("A line of text"), &window);
#endif
    window.show();
    return QApplication::exec();
}
