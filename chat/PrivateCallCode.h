#pragma once

#include "StatusLine.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QAbstractButton;
class QCheckBox;
class SocketControl;

// The window's side of private calls: the "Private call" box decides what Connect places, and
// the code of a private call shows (and is spoken) while that call lasts.
class PrivateCallCode : public QObject {
    Q_OBJECT

public:
    // makeLabel places a new label for the code on the window.
    PrivateCallCode(QCheckBox* privateCall, std::function<StatusLine*()> makeLabel, SocketControl& socket,
                    std::initializer_list<QAbstractButton*> endingButtons, QObject* parent = nullptr);
    ~PrivateCallCode() override;

    static QString shownText(const QString& code);

private:
    void show(const QString& text);

    std::function<StatusLine*()> m_makeLabel;
    QPointer<StatusLine> m_label;
};
