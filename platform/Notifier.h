#pragma once

#include <functional>

class QString;

// Desktop notifications. notify() returns at once; each notification takes the place of the one
// shown before; title and body are plain text. Where the desktop shows none, nothing happens.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(const QString& title, const QString& body) = 0;
    // Called when the person clicks the notification shown last (its default action).
    virtual void setActivationHandler(std::function<void()> handler) = 0;
};
