#pragma once

#include "MessageBoxes.h"

// The program's message boxes as QMessageBox, always plain text.
class QtMessageBoxes : public MessageBoxes {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override;
    bool askOkCancel(QWidget* parent, const QString& title, const QString& text) override;
    void message(QWidget* parent, const QString& title, const QString& text) override;
};
