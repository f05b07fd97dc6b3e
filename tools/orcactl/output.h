// How orcactl reports: exit codes, one-line errors on stderr, and the words for registry and
// installation failures.
#pragma once

#include <string>
#include <string_view>

#include "platform/common/hresult.h"
#include "platform/registry/winerror.h"

namespace orcactl {

constexpr int kFailure = 1;
constexpr int kUsageError = 2;

// Prints "orcactl: MESSAGE" on stderr (control characters escaped) and returns `code`.
int Fail(const std::string& message, int code = kFailure);

// Prints an event of a running stream (a still, a recovery, an unplug) as a line of its own on
// stderr, written at once so that lines of other threads do not cut into it. On a terminal it
// first ends the progress line that is being rewritten in place.
void Note(const std::string& line);

// A user's argument quoted for a message: 'TEXT', cut after kShownArgumentLength characters
// with "..." so that an overlong argument does not flood the line.
constexpr std::size_t kShownArgumentLength = 40;
std::string Quoted(std::string_view text);

// The bounds of a range for a message, digits grouped: "1 to 1,000,000".
std::string RangeText(unsigned long long low, unsigned long long high);

// What a Win32 error of the registry or of an installation means, for people: "the registry is
// damaged ...", "... (error 5)".
std::string ErrorText(LONG error);

// An HRESULT as COM programs show it: "0x80040154".
std::string HresultText(HRESULT result);

}  // namespace orcactl
