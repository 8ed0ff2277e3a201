#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// For QAccessible::installFactory: what a screen reader sees of the form's own kinds of control.
// The window is a frame named by its title; the status line is a status bar whose name and text
// are what it shows now; a link label is a link that can be pressed; a picture that answers clicks
// is a button, any other a graphic; a line is a separator.
QAccessibleInterface* formAccessibleFactory(const QString& className, QObject* object);
