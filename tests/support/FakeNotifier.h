/*
 * Stands in for desktop notifications in tests by keeping each one in a list and holding the
 * activation handler until the test fires it.
 */
#pragma once

#include "Notifier.h"

#include <QList>
#include <QString>

// Records every notification; activate() clicks the last one.
class FakeNotifier : public Notifier {
public:
    void notify(const Notification& notification) override { shown.append(notification); }
    void setActivationHandler(std::function<void()> handler) override { m_activated = std::move(handler); }

    void activate() const
    {
        // Without a handler, a click does nothing.
        if (m_activated)
            m_activated();
    }

    QList<Notification> shown;

private:
    std::function<void()> m_activated;
};
