#pragma once

#include "MessageBoxes.h"

#include <QList>
#include <QString>

#include <functional>

// Records each box instead of showing it; askOkCancel() gives a chosen answer. onShow, when set,
// runs while the "box" is open, as a real modal box would let events run.
class FakeMessageBoxes : public MessageBoxes {
public:
    enum class Kind { Information, OkCancel, Message, Question };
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
    // The answer is given later through `answers`, in order of asking.
    std::function<void()> askLater(QWidget*, const QString& title, const QString& text, const QString&,
                                   const QString&, std::function<void(bool)> answered) override
    {
        answers.append(std::move(answered));
        show({Kind::Question, title, text});
        return [this, index = answers.size() - 1] { answers[index] = nullptr; };
    }

    QList<std::function<void(bool)>> answers;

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
