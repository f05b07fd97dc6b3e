#include "tools/orcactl/stop_signal.h"

#include <signal.h>

#include <atomic>
#include <csignal>

namespace orcactl {
namespace {

// Written by the handler: all it does, as anything more is not safe in a signal handler.
std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction earlier[3];
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGPIPE};

void AskToStop(int signal) {
    received.store(signal, std::memory_order_relaxed);
}

}  // namespace

StopSignal::StopSignal() {
    received.store(0);
    for (int i = 0; i < 3; ++i) {
        struct sigaction action = {};
        sigemptyset(&action.sa_mask);
        struct sigaction current = {};
        sigaction(kSignals[i], nullptr, &current);
        if (kSignals[i] == SIGPIPE || current.sa_handler == SIG_IGN) {
            // A command started with the signal ignored (in the background by a shell) keeps
            // ignoring it.
            action.sa_handler = SIG_IGN;
        } else {
            action.sa_handler = AskToStop;
            // Writes and waits go on after the handler; the one-shot handler leaves a second
            // signal its usual effect.
            action.sa_flags = SA_RESTART | SA_RESETHAND;
        }
        sigaction(kSignals[i], &action, &earlier[i]);
    }
}

StopSignal::~StopSignal() {
    for (int i = 0; i < 3; ++i) {
        sigaction(kSignals[i], &earlier[i], nullptr);
    }
}

int StopSignal::Received() {
    return received.load(std::memory_order_relaxed);
}

const char* StopSignal::Name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "a signal";
    }
}

}  // namespace orcactl
