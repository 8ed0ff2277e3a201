#pragma once

#include <QAccessible>
#include <QLabel>

// The status line: a label whose every change of text is announced to screen readers as it
// happens, wherever the focus is (through the window's Announcer). The handlers write it through
// this class's setText, which hides QLabel's: a write through a plain QLabel pointer changes the
// text without the announcement.
class StatusLine : public QLabel {
    Q_OBJECT

public:
    explicit StatusLine(QWidget* parent = nullptr);

    void setText(const QString& text);

    // What screen readers take it for: the status bar, or (for another line announced the same
    // way, such as a private call's code) a plain label.
    QAccessible::Role role() const { return m_role; }
    void setRole(QAccessible::Role role) { m_role = role; }

private:
    QAccessible::Role m_role = QAccessible::StatusBar;
};
