#include "TerminationSignal.h"

#include <QSocketNotifier>

#include <csignal>
#include <iterator>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int pipeEnds[2] = {-1, -1};

// The signals that ask a program to end: the session or a `kill` (SIGTERM), Ctrl+C (SIGINT), a
// closed terminal (SIGHUP).
constexpr int endingSignals[] = {SIGTERM, SIGINT, SIGHUP};
bool handled[std::size(endingSignals)] = {};

void onEndingSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[0], &byte, 1);
}

} // namespace

TerminationSignal::TerminationSignal(QObject* parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0)
        return;
    m_notifier = new QSocketNotifier(pipeEnds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        while (::read(pipeEnds[1], &byte, 1) > 0) {
        }
        Q_EMIT received();
    });
    struct sigaction action = {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
        // A signal ignored from the start (nohup, a job started in the background) stays ignored.
        struct sigaction was = {};
        if (::sigaction(endingSignals[i], nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
            continue;
        handled[i] = ::sigaction(endingSignals[i], &action, nullptr) == 0;
    }
}

TerminationSignal::~TerminationSignal()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
        if (handled[i])
            ::sigaction(endingSignals[i], &action, nullptr);
        handled[i] = false;
    }
    delete m_notifier;
    m_notifier = nullptr;
    for (int& end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}
