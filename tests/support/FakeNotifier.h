#pragma once

#include "Notifier.h"

#include <QList>
#include <QString>

// Records every notification; activate() clicks the last one.
class FakeNotifier : public Notifier {
public:
    struct Shown {
        QString title;
        QString body;
    };

    void notify(const QString& title, const QString& body) override { shown.append({title, body}); }
    void setActivationHandler(std::function<void()> handler) override { m_activated = std::move(handler); }

    void activate() const
    {
        if (m_activated)
            m_activated();
    }

    QList<Shown> shown;

private:
    std::function<void()> m_activated;
};
