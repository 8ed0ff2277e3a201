#pragma once

class QWidget;

// Gives the input focus to a control the handler returns it to, but only while the user can see
// it: the focus request of a handler never changes the selected tab, and a control on a page that
// is not shown would take the keys typed next unseen (and a screen reader would speak it). When
// the control is hidden the focus stays where it is.
void returnFocusTo(QWidget* control);
