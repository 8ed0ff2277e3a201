#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <QtTest>

#include <cstdio>

// Skipping a test for something this machine lacks (network namespaces, a tool, package lists).
// Each skip prints a marker line that ctest's SKIP_REGULAR_EXPRESSION picks up, so a skipped test
// shows as skipped in the summary and never as passed.
//
// YAMMERLY_SKIP is for what every test machine must offer: where YAMMERLY_REQUIRE_ALL=1 (CI sets
// it), the missing piece fails the test instead. YAMMERLY_SKIP_OPTIONAL is for what a machine may
// lack for good (an IPv6 loopback); it skips everywhere.
namespace SkipDetail {

inline bool requireAll()
{
    return qEnvironmentVariableIntValue("YAMMERLY_REQUIRE_ALL") == 1;
}

inline void announce(const QByteArray& reason)
{
    std::fprintf(stdout, "YAMMERLY-SKIPPED: %s\n", reason.constData());
    std::fflush(stdout);
}

} // namespace SkipDetail

#define YAMMERLY_SKIP_OPTIONAL(reason)                                                                                 \
    do {                                                                                                               \
        const QByteArray yammerlySkipReason_(reason);                                                                  \
        SkipDetail::announce(yammerlySkipReason_);                                                                     \
        QSKIP(yammerlySkipReason_.constData());                                                                        \
    } while (false)

#define YAMMERLY_SKIP(reason)                                                                                          \
    do {                                                                                                               \
        const QByteArray yammerlySkipReason_(reason);                                                                  \
        if (SkipDetail::requireAll())                                                                                  \
            QFAIL(("this test must run here (YAMMERLY_REQUIRE_ALL=1), but " + yammerlySkipReason_).constData());       \
        SkipDetail::announce(yammerlySkipReason_);                                                                     \
        QSKIP(yammerlySkipReason_.constData());                                                                        \
    } while (false)
