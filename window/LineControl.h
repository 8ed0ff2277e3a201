#pragma once

#include <QColor>
#include <QWidget>

// A straight line between two points of its parent, drawn in a colour and a width.
class LineControl : public QWidget {
    Q_OBJECT

public:
    LineControl(QPoint from, QPoint to, const QColor& colour, int width, QWidget* parent);

    QPoint from() const { return m_from; }
    QPoint to() const { return m_to; }
    QColor colour() const { return m_colour; }
    int lineWidth() const { return m_width; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPoint m_from;
    QPoint m_to;
    QColor m_colour;
    int m_width;
};
