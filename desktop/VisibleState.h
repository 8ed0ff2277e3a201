#pragma once

class QWidget;

// Tells a screen reader that a widget, and every widget inside it that shows with it, became
// visible or invisible. Qt's accessibility bridge
// passes on only the "showing" state when a widget is shown or hidden, so a screen reader that
// keeps states it once read (Orca does) goes on taking a page it met hidden as invisible, and its
// review of the window leaves the page out. This sends the "visible" state change on the
// accessibility bus connection Qt opened, for the object path Qt gave the widget. It does nothing
// while no accessibility bus is connected.
namespace VisibleState {
void notify(QWidget* widget, bool visible);
} // namespace VisibleState
