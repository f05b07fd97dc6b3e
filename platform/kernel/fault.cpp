/*
 * Keeps one process-wide fault handler behind a mutex; ReportFault copies it under the lock and
 * calls it after unlocking, so a handler may itself call SetFaultHandler or ReportFault, and with
 * no handler installed it prints the message and aborts.
 */
#include "platform/kernel/fault.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kernel {
namespace {

std::mutex& HandlerMutex() {
    static std::mutex mutex;
    return mutex;
}

FaultHandler& Handler() {
    static FaultHandler handler;
    return handler;
}

}  // namespace

void ReportFault(const std::string& message) {
    FaultHandler handler;
    {
        std::lock_guard lock(HandlerMutex());
        handler = Handler();
    }
    if (handler) {
        handler(message);
        return;
    }
    std::fprintf(stderr, "kernel fault: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

FaultHandler SetFaultHandler(FaultHandler handler) {
    std::lock_guard lock(HandlerMutex());
    FaultHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

}  // namespace kernel
