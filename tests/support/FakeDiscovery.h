#pragma once

#include "Discovery.h"

#include <QStringList>

// Discovery for handler tests: the test sets the state and the listeners and calls announce();
// what the program asks of it is noted in `calls`.
class FakeDiscovery : public Discovery {
public:
    void start() override { calls << QStringLiteral("start"); }
    void publish(quint16 port) override { calls << QStringLiteral("publish %1").arg(port); }
    void withdraw() override { calls << QStringLiteral("withdraw"); }
    void finishWithdraw(int) override { calls << QStringLiteral("finishWithdraw"); }
    State state() const override { return currentState; }
    QList<FoundListener> listeners() const override { return found; }

    void announce() { Q_EMIT changed(); }

    State currentState = State::Looking;
    QList<FoundListener> found;
    QStringList calls;
};
