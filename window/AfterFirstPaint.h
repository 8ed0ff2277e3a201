#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Runs a task once, from the event loop, just after a widget is first painted: work the window's
// first appearance need not wait for (opening the sound output, say). The task runs after the
// painted frame has gone to the screen.
class AfterFirstPaint : public QObject {
    Q_OBJECT

public:
    AfterFirstPaint(QWidget* widget, std::function<void()> task);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_widget;
    std::function<void()> m_task;
};
