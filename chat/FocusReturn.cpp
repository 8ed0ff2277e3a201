/*
 * A null control is ignored, so callers need no check first.
 */
#include "FocusReturn.h"

#include <QWidget>

void returnFocusTo(QWidget* control)
{
    if (control && control->isVisible())
        control->setFocus(Qt::OtherFocusReason);
}
