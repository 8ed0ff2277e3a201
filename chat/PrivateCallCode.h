#pragma once

#include <QObject>
#include <QString>

class QAbstractButton;
class QCheckBox;
class QLabel;
class SocketControl;

// The window's side of private calls: the "Private call" box decides what Connect places, and
// the code of a private call shows (and is spoken) while that call lasts.
class PrivateCallCode : public QObject {
    Q_OBJECT

public:
    PrivateCallCode(QCheckBox* privateCall, QLabel* codeLabel, SocketControl& socket,
                    std::initializer_list<QAbstractButton*> endingButtons, QObject* parent = nullptr);

    static QString shownText(const QString& code);

private:
    void show(const QString& text);

    QLabel* m_label;
};
