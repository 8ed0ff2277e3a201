#pragma once

#include <QObject>

#include <functional>

// Runs a task once, the first time the person at the program moves the pointer over it, presses a
// mouse button or a key, turns the wheel or touches the screen: work that only something they do
// can need (opening the sound output, say) waits for them, and starts with the first sign of them,
// well before the click that needs it. The task runs before the input is handled.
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
