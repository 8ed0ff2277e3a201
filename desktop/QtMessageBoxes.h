#pragma once

#include "MessageBoxes.h"

class QFontMetrics;
class QString;

// The program's message boxes as QMessageBox, always plain text.
class QtMessageBoxes : public MessageBoxes {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override;
    bool askOkCancel(QWidget* parent, const QString& title, const QString& text) override;
    void message(QWidget* parent, const QString& title, const QString& text) override;
    std::function<void()> askLater(QWidget* parent, const QString& title, const QString& text, const QString& yes,
                                   const QString& no, std::function<void(bool)> answered) override;

    // What a box shows of text: all of it, or its first lines (at most 10, and 500 characters,
    // each piece that cannot wrap no wider than any screen) followed by an ellipsis.
    static QString shownStart(const QString& text, const QFontMetrics& metrics);
};
