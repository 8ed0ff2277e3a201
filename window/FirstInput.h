#pragma once

#include <QObject>

#include <functional>

// Runs a task once, the first time the person at the program presses a mouse button, a key or
// touches the screen anywhere in it: work that only something they do can need (opening the sound
// output, say) waits for them. The task runs before the input is handled, so a click's release
// finds it done.
class FirstInput : public QObject {
    Q_OBJECT

public:
    FirstInput(QObject* parent, std::function<void()> task);

    // Runs the task now unless it has run; the filter goes either way.
    void runNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_task;
};
