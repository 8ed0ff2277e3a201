#include "StatusLine.h"

#include "Announcer.h"

#include <QAccessible>

StatusLine::StatusLine(QWidget* parent)
    : QLabel(parent)
{
}

void StatusLine::setText(const QString& text)
{
    const QString previous = QLabel::text();
    if (previous == text)
        return;
    // QLabel raises the name change itself; screen readers that follow the text hear it replaced.
    QLabel::setText(text);
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent event(this, 0, previous, text);
        QAccessible::updateAccessibility(&event);
    }
    // Screen readers drop both events while the focus is elsewhere, as it nearly always is.
    Announcer::announce(this, text);
}
