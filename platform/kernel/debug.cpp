#include "platform/kernel/debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

struct DebugOutput {
    std::mutex mutex;
    std::string text;
    bool echo = std::getenv("ORCA_DEBUG_OUTPUT") != nullptr;  // also print to stderr
};

DebugOutput& Output() {
    static DebugOutput output;
    return output;
}

}  // namespace

ULONG DbgPrint(const char* format, ...) {
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    DebugOutput& output = Output();
    std::lock_guard lock(output.mutex);
    output.text += buffer;
    if (output.echo) {
        std::fputs(buffer, stderr);
    }
    return length < 0 ? 0 : static_cast<ULONG>(length);
}

namespace kernel::debug {

std::string TakeOutput() {
    DebugOutput& output = Output();
    std::lock_guard lock(output.mutex);
    std::string text = std::move(output.text);
    output.text.clear();
    return text;
}

}  // namespace kernel::debug
