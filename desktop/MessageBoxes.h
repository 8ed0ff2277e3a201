#pragma once

#include <functional>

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
    // A question that does not wait for its answer: the box stays open while everything else goes
    // on, and `answered` runs once, true for the `yes` button. The function returned closes the box
    // unanswered (harmless once it is answered).
    virtual std::function<void()> askLater(QWidget* parent, const QString& title, const QString& text,
                                           const QString& yes, const QString& no,
                                           std::function<void(bool)> answered) = 0;
};
