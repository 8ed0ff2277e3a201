#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// For QAccessible::installFactory: what a screen reader sees of the form's own kinds of control.
// The window is a frame named by its title; the status line is a status bar whose name and text
// are what it shows now; a link label is a link that can be pressed; a picture that answers clicks
// is a button, any other a graphic; a line is a separator; a help label that describes a control
// (describesProperty) is a paragraph.
QAccessibleInterface* formAccessibleFactory(const QString& className, QObject* object);

namespace FormAccessible {
// A help label whose property of this name holds the name of the control it explains is the
// description of that control only: it is not a label of its own, so a screen reader speaks it with
// the control and not again among the labels of the page. It counts for interfaces made after it
// is set, so one made before must be dropped.
inline constexpr char describesProperty[] = "describes";
} // namespace FormAccessible
