/*
 * Turns override-file text into what the installer writes. ParseBytes splits a value into
 * separated numeric tokens and stores the low byte of each, using supplied bytes when too few are
 * given. SettingValue checks a setting's text against 32 bits and against the ranges the driver
 * accepts. Each function collects its deviations as one message joined by "; ". ParseBytes
 * replaces the caller's string and SettingValue clears it first, so one string can be reused
 * across keys.
 */
#include "coinstaller/value_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "coinstaller/config_layout.h"

namespace coinstaller {
namespace {

constexpr const char* kSeparators = " ,;\t";

// The settings the driver refuses outside their tables, with their largest value. A refused
// setting stops the driver's apply of the loaded settings, and then none of them counts as loaded.
struct SettingRange {
    const char* name;
    // Inclusive upper bound; the lower bound is 0 for every entry.
    std::int64_t largest;
};
constexpr SettingRange kRefusedOutside[] = {
    {"Brightness", 15}, {"Contrast", 15}, {"Gamma", 15}, {"OpMode", 3}};

void Add(std::string* problems, const std::string& problem) {
    if (problems != nullptr) {
        *problems += problems->empty() ? problem : "; " + problem;
    }
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// One token as the loader converts it. What in it does not fit goes to `problems`, and to
// `written` the byte that is written for it when the value is taken.
std::uint8_t TokenByte(const std::string& token, std::string* problems, std::string* written) {
    // errno is cleared so that an ERANGE seen below can only come from this strtoul call.
    errno = 0;
    char* end = nullptr;
    // Base 0 follows C notation: "08" stops at the 8 because of the octal prefix, and is reported
    // as no number.
    const unsigned long number = std::strtoul(token.c_str(), &end, 0);
    const auto byte = static_cast<std::uint8_t>(number & 0xFF);
    if (end == token.c_str() || *end != '\0') {
        Add(problems, Quoted(token) + " is not a number");
        Add(written, Quoted(token) + " as 00");
    } else if (errno == ERANGE || number > 0xFF || token.front() == '-') {
        Add(problems, Quoted(token) + " does not fit a byte");
        char stored[8];
        std::snprintf(stored, sizeof(stored), "%02X", byte);
        Add(written, Quoted(token) + " as " + stored);
    }
    return byte;
}

}  // namespace

bool ParseBytes(std::string_view text, std::uint8_t* out, std::size_t count,
                const std::uint8_t* fallback, std::string* problems) {
    std::string found;
    std::string written;
    std::size_t stored = 0;
    std::size_t tokens = 0;
    std::size_t position = 0;
    // Every token is counted, but only the first count are converted, so a bad token past the end
    // goes unreported.
    while (position < text.size()) {
        const std::size_t start = text.find_first_not_of(kSeparators, position);
        if (start == std::string_view::npos) {
            break;
        }
        std::size_t end = text.find_first_of(kSeparators, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        ++tokens;
        if (stored < count) {
            out[stored++] =
                TokenByte(std::string(text.substr(start, end - start)), &found, &written);
        }
        position = end;
    }
    if (tokens > count) {
        Add(&found, std::to_string(tokens) + " numbers for " + std::to_string(count) +
                        " bytes (the rest is ignored)");
    }
    // Parsed means at least count tokens. An empty text has no tokens, so it fails, takes the
    // fallback and adds no message: a missing key quietly gets the built-in bytes.
    const bool parsed = stored == count;
    if (parsed && !written.empty()) {
        found += " (written: " + written + ")";
    }
    // Example: count 3 with text "1,2" fails. With a fallback, all three bytes (the two parsed
    // ones included) are replaced, and "2 of 3 bytes given" is added.
    if (!parsed) {
        if (fallback != nullptr) {
            std::memcpy(out, fallback, count);
        }
        if (tokens > 0) {
            Add(&found, std::to_string(tokens) + " of " + std::to_string(count) + " bytes given" +
                            (fallback != nullptr ? " (the built-in bytes are written)" : ""));
        }
    }
    if (problems != nullptr) {
        *problems = std::move(found);
    }
    return parsed;
}

std::int32_t SettingValue(std::size_t index, std::string_view text, UINT read,
                          std::string* problems) {
    // A read of -1 marks a missing key and becomes 0. `problems` is written without a null check,
    // so it must be given.
    const std::int32_t value = read != static_cast<UINT>(-1) ? static_cast<std::int32_t>(read) : 0;
    problems->clear();
    if (text.empty()) {
        return value;
    }
    // GetPrivateProfileInt's reading: an optional sign, then decimal digits.
    std::size_t position = text.front() == '-' || text.front() == '+' ? 1 : 0;
    const bool negative = text.front() == '-';
    // Marks where the digits should begin, so a lone sign or text such as "abc" has none.
    const std::size_t digits = position;
    std::int64_t number = 0;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
        // The clamp at 2^40 keeps number * 10 + 9 inside 64 bits however many digits follow, while
        // staying above every 32-bit value.
        number =
            std::min<std::int64_t>(number * 10 + (text[position] - '0'), std::int64_t{1} << 40);
    }
    if (position == digits) {
        Add(problems, Quoted(text) + " is not a number (0 is written)");
        return 0;
    }
    number = negative ? -number : number;
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
        Add(problems, Quoted(text) + " does not fit 32 bits (0 is written)");
        return 0;
    }
    if (position < text.size()) {
        Add(problems, "the text after " + std::string(text.substr(0, position)) + " is ignored");
    }
    // The range test uses `value`, the number as read, not `number`. For example, Brightness "20"
    // is above 15 and writes 0.
    for (const SettingRange& range : kRefusedOutside) {
        if (std::strcmp(range.name, kSettingNames[index]) == 0 &&
            (value < 0 || value > range.largest)) {
            Add(problems, std::to_string(value) + " is outside 0 to " +
                              std::to_string(range.largest) + " (0 is written)");
            return 0;
        }
    }
    return value;
}

}  // namespace coinstaller
