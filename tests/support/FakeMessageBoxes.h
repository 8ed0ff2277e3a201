#pragma once

#include "MessageBoxes.h"

#include <QList>
#include <QString>

#include <functional>

// Records each box instead of showing it; askOkCancel() gives a chosen answer. onShow, when set,
// runs while the "box" is open, as a real modal box would let events run.
class FakeMessageBoxes : public MessageBoxes {
public:
    enum class Kind { Information, OkCancel, Message };
    struct Box {
        Kind kind;
        QString title;
        QString text;
    };

    void information(QWidget*, const QString& title, const QString& text) override
    {
        show({Kind::Information, title, text});
    }
    bool askOkCancel(QWidget*, const QString& title, const QString& text) override
    {
        show({Kind::OkCancel, title, text});
        return answerOk;
    }
    void message(QWidget*, const QString& title, const QString& text) override { show({Kind::Message, title, text}); }

    QList<Box> boxes;
    bool answerOk = true;
    std::function<void()> onShow;

private:
    void show(const Box& box)
    {
        boxes.append(box);
        if (onShow)
            onShow();
    }
};
