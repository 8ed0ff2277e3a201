#pragma once

class QString;
class QWidget;

// The program's modal message boxes, all plain text (never read as markup).
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;

    // Information icon and an OK button.
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    // OK and Cancel, no icon; true when answered OK.
    virtual bool askOkCancel(QWidget* parent, const QString& title, const QString& text) = 0;
    // OK only, no icon.
    virtual void message(QWidget* parent, const QString& title, const QString& text) = 0;
};
