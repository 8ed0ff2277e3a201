#include "QtMessageBoxes.h"

#include <QMessageBox>

namespace {

int run(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // Text from the peer must never be read as markup: no links, no images, no way around "Allow Web!".
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setObjectName(QStringLiteral("messageBox"));
    return box.exec();
}

} // namespace

void QtMessageBoxes::information(QWidget* parent, const QString& title, const QString& text)
{
    run(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
}

bool QtMessageBoxes::askOkCancel(QWidget* parent, const QString& title, const QString& text)
{
    return run(parent, QMessageBox::NoIcon, title, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void QtMessageBoxes::message(QWidget* parent, const QString& title, const QString& text)
{
    run(parent, QMessageBox::NoIcon, title, text, QMessageBox::Ok);
}
