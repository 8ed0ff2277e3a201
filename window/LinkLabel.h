#pragma once

#include <QLabel>

// A label that shows an address and reports clicks; the pointer over it is set by its owner. It is
// a stop of the Tab key, and Enter or the space bar opens it as a click does.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
