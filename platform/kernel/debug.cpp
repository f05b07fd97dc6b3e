/*
 * Collects debug text in one process-wide buffer that keeps only its newest megabyte and, when the
 * environment variable is set, also goes to stderr. DbgPrint formats into a fixed stack buffer and
 * passes the text to Print. Print first appends it to each capture open on the calling thread,
 * innermost first, and then takes the buffer's mutex. Captures form a per-thread chain through
 * outer_, so they must end in the reverse order they began.
 */
#include "platform/kernel/debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// A long-running process prints for ever: only the newest text is kept.
constexpr std::size_t kKeptBytes = 1 << 20;

struct DebugOutput {
    std::mutex mutex;
    std::string text;
    bool echo = std::getenv("ORCA_DEBUG_OUTPUT") != nullptr;  // also print to stderr
};

DebugOutput& Output() {
    static DebugOutput output;
    return output;
}

thread_local kernel::debug::ScopedCapture* currentCapture = nullptr;

}  // namespace

ULONG DbgPrint(const char* format, ...) {
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    kernel::debug::Print(buffer);
    // This is vsnprintf's count, the length the whole text would have had, even when only its
    // first 511 characters were kept.
    return length < 0 ? 0 : static_cast<ULONG>(length);
}

namespace kernel::debug {

void Print(std::string_view text) {
    for (ScopedCapture* capture = currentCapture; capture != nullptr; capture = capture->outer_) {
        capture->text_ += text;
    }
    DebugOutput& output = Output();
    std::lock_guard lock(output.mutex);
    output.text += text;
    if (output.text.size() > kKeptBytes) {
        output.text.erase(0, output.text.size() - kKeptBytes);
    }
    if (output.echo) {
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
}

std::string TakeOutput() {
    DebugOutput& output = Output();
    std::lock_guard lock(output.mutex);
    std::string text = std::move(output.text);
    output.text.clear();
    return text;
}

ScopedCapture::ScopedCapture() : outer_(currentCapture) {
    currentCapture = this;
}

ScopedCapture::~ScopedCapture() {
    currentCapture = outer_;
}

}  // namespace kernel::debug
