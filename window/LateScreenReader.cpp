#include "LateScreenReader.h"

#include <QApplication>
#include <QTimer>

LateScreenReader::LateScreenReader(QWidget* window)
    : m_window(window)
{
    QAccessible::installActivationObserver(this);
}

LateScreenReader::~LateScreenReader()
{
    QAccessible::removeActivationObserver(this);
}

void LateScreenReader::accessibilityActiveChanged(bool active)
{
    if (!active || !m_window)
        return;
    // Qt tells observers before its link to the screen readers is made: the activation is made
    // again once the event loop runs, when that link is there.
    QTimer::singleShot(0, m_window, [window = m_window] {
        if (!window || !window->isActiveWindow())
            return;
        QApplication::setActiveWindow(nullptr);
        QApplication::setActiveWindow(window);
    });
}
