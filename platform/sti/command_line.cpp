/*
 * Splits a registered command line into words, builds the two words the service appends for an
 * event, and reads them back from a program's arguments. SplitCommandLine makes a single pass over
 * the characters and keeps one word in progress until a blank outside quotes ends it.
 * LaunchArguments and ParseLaunchArguments share the two prefixes, so what one writes the other
 * recognizes. When reading, the prefixes are matched in any case.
 */
#include "platform/sti/command_line.h"

#include <strings.h>

#include "platform/kernel/rtl.h"

namespace sti {

namespace {

constexpr std::string_view kDevicePrefix = "/StiDevice:";
constexpr std::string_view kEventPrefix = "/StiEvent:";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The rest of `word` after `prefix` (compared without regard to case), if it starts with it.
std::optional<std::string> After(const std::string& word, std::string_view prefix) {
    if (word.size() < prefix.size() ||
        ::strncasecmp(word.c_str(), prefix.data(), prefix.size()) != 0) {
        return std::nullopt;
    }
    return word.substr(prefix.size());
}

}  // namespace

std::optional<std::vector<std::string>> SplitCommandLine(std::string_view line,
                                                         std::string* error) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (IsBlank(c)) {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
            continue;
        }
        // A word starts at any non-blank character, including a quote. So `""` still yields one
        // empty word, and `a"b c"d` yields the single word "ab cd".
        inWord = true;
        if (c == '\\') {
            // A backslash at the very end stands for itself.
            word += i + 1 < line.size() ? line[++i] : c;
        } else if (c == '\'' || c == '"') {
            const std::size_t opened = i;
            for (++i; i < line.size() && line[i] != c; ++i) {
                if (c == '"' && line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    ++i;
                }
                word += line[i];
            }
            // The inner loop reached the end of the line without the closing quote. The position
            // reported is 1-based and points at the opening quote: `ab "c` reports character 4.
            if (i == line.size()) {
                *error = std::string("unterminated ") + c + " quote at character " +
                         std::to_string(opened + 1);
                return std::nullopt;
            }
        } else {
            word += c;
        }
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    // An empty or all-blank line has no program to start, so it is an error.
    if (words.empty()) {
        *error = "the command line names no program";
        return std::nullopt;
    }
    return words;
}

std::vector<std::string> LaunchArguments(const std::string& deviceName, const GUID& event) {
    return {std::string(kDevicePrefix) + deviceName,
            std::string(kEventPrefix) + kernel::GuidToString(event)};
}

std::optional<LaunchInformation> ParseLaunchArguments(const std::vector<std::string>& arguments) {
    std::optional<std::string> device;
    std::optional<std::string> event;
    for (const std::string& word : arguments) {
        // The first word with each prefix wins, and later ones are ignored. A second /StiDevice:
        // word is then tested against the event prefix, where it does not match.
        if (auto name = After(word, kDevicePrefix); name && !device) {
            device = std::move(name);
        } else if (auto guid = After(word, kEventPrefix); guid && !event) {
            event = std::move(guid);
        }
    }
    LaunchInformation information;
    // An empty device name, or an event text that is not a GUID, counts as not launched for an
    // event.
    if (!device || device->empty() || !event || !kernel::ParseGuid(*event, &information.event)) {
        return std::nullopt;
    }
    information.deviceName = std::move(*device);
    return information;
}

}  // namespace sti
