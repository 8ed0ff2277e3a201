#pragma once

#include "MessageBoxes.h"

// The program's message boxes as QMessageBox, always plain text.
class QtMessageBoxes : public MessageBoxes {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override;
    bool askOkCancel(QWidget* parent, const QString& title, const QString& text) override;
    void message(QWidget* parent, const QString& title, const QString& text) override;
    std::function<void()> askLater(QWidget* parent, const QString& title, const QString& text, const QString& yes,
                                   const QString& no, std::function<void(bool)> answered) override;
};
