#pragma once

#include "FormLayout.h"

#include <QObject>

#include <functional>
#include <vector>

class MessageBoxes;
class QWidget;
class Shelldoc;

// A control that opens a fixed address when clicked: a link label showing its caption, or a picture.
struct InfoLink {
    QLatin1StringView name;
    QLatin1StringView caption; // empty for a picture
    QLatin1StringView address;
};

// Every link of the window: the ten link labels and the picture link.
const std::vector<InfoLink>& infoLinks();

// The controls of the pages "Welcome" (0), "Places of Interest" (3), "Other Software" (4) and
// "Help and Support" (5).
std::vector<ControlSpec> infoTabControls();

// The handlers of the informational pages: the links, the title change and the joke button. It
// finds its controls by object name, so the window's controls must be built before it is made.
class InfoTabs : public QObject {
    Q_OBJECT

public:
    InfoTabs(QWidget* window, Shelldoc& shell, MessageBoxes& boxes, std::function<void()> focusReturn,
             QObject* parent = nullptr);

    // The rows the window builds before making this object: infoTabControls().
    static std::vector<ControlSpec> controls() { return infoTabControls(); }
    // The same rows in two parts: those of "Welcome", the page shown at start, and those of the
    // three pages behind it.
    static std::vector<ControlSpec> welcomeControls();
    static std::vector<ControlSpec> informationPageControls();

private:
    void openLink(QLatin1StringView address);
    void changeTitle();
    void pressJokeButton();

    QWidget* m_window;
    Shelldoc& m_shell;
    MessageBoxes& m_boxes;
    std::function<void()> m_focusReturn;
};
