#pragma once

#include <QString>

#include <functional>

// What a notification says, in plain text.
struct Notification {
    QString title;
    QString body;
};

// Desktop notifications. notify() returns at once; each notification takes the place of the one
// shown before. Where the desktop shows none, nothing happens.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(const Notification& notification) = 0;
    // Called when the person clicks the notification shown last (its default action).
    virtual void setActivationHandler(std::function<void()> handler) = 0;
};
