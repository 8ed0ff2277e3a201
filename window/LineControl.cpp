/*
 * Sizes the widget once to its line's bounding box and draws the line there, letting clicks
 * through to what lies beneath.
 */
#include "LineControl.h"

#include <QPainter>

LineControl::LineControl(QPoint from, QPoint to, const QColor& colour, int width, QWidget* parent)
    : QWidget(parent)
    , m_from(from)
    , m_to(to)
    , m_colour(colour)
    , m_width(width)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // The widget covers the line and its width, centred on the line.
    const int half = width / 2;
    // Width 3 adds 1 pixel left and above, 2 right and below.
    const QRect box = QRect(from, to).normalized().adjusted(-half, -half, width - half, width - half);
    setGeometry(box);
}

void LineControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(m_colour, m_width, Qt::SolidLine, Qt::FlatCap));
    // The end points are in the parent's coordinates, the painter works in this widget's.
    const QPoint offset = geometry().topLeft();
    painter.drawLine(m_from - offset, m_to - offset);
}
