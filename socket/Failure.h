#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <utility>

// What a fallible call gives back: nothing when it worked, otherwise the description of what went
// wrong. Handlers never see exceptions; the two failure styles below are built on this.
using Failure = std::optional<QString>;

// Step-wise handlers: every step is attempted, a failed step is skipped and the handler goes on.
// The most recent failure is kept for the few handlers that report it at the end.
class StepWise {
public:
    void attempt(const Failure& failure)
    {
        if (failure)
            m_lastFailure = failure;
    }
    const Failure& lastFailure() const { return m_lastFailure; }

private:
    Failure m_lastFailure;
};

// Guarded handlers: the first failure runs the handler's failure block. attempt() answers whether
// the step worked, so the caller ends its sequence on false (or, to resume, simply goes on).
class Guarded {
public:
    explicit Guarded(std::function<void(const QString& description)> failureBlock)
        : m_failureBlock(std::move(failureBlock))
    {
    }

    [[nodiscard]] bool attempt(const Failure& failure)
    {
        if (!failure)
            return true;
        m_failureBlock(*failure);
        return false;
    }

private:
    std::function<void(const QString&)> m_failureBlock;
};
