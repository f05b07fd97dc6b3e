// Debug output. The package writes no log; what DbgPrint and OutputDebugString print is kept in a
// buffer that tests read (its newest part only, as a debugger's window keeps).
#pragma once

#include <string>
#include <string_view>

#include "platform/kernel/types.h"

ULONG DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace kernel::debug {

// Adds text to the debug output.
void Print(std::string_view text);

// Everything printed since the last call, and clears it.
std::string TakeOutput();

// While it lives, what the constructing thread prints is also kept here: the installer keeps
// what a co-installer, which runs on its thread, had to say.
class ScopedCapture {
  public:
    ScopedCapture();
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    const std::string& Text() const { return text_; }

  private:
    friend void Print(std::string_view text);
    std::string text_;
    ScopedCapture* outer_;
};

}  // namespace kernel::debug
