#pragma once

#include <QAccessible>
#include <QPointer>
#include <QWidget>

// Qt reaches screen readers only once it has asked the session where the accessibility bus is,
// and that answer can come after the window was shown and made active (a busy machine, a slow
// desktop session). Screen readers learn of a window from its activation, so that one went
// unheard, and a blind person heard nothing of the program until they moved the focus. When
// accessibility comes on while the window is already active, its activation is made again.
class LateScreenReader : public QAccessible::ActivationObserver {
public:
    explicit LateScreenReader(QWidget* window);
    ~LateScreenReader() override;
    LateScreenReader(const LateScreenReader&) = delete;
    LateScreenReader& operator=(const LateScreenReader&) = delete;

    void accessibilityActiveChanged(bool active) override;

private:
    QPointer<QWidget> m_window;
};
