/*
 * Turns `prop` and `tune` command lines into requests on the camera's private property set and
 * prints what the driver answers. ParsePropCommand and ParseTuneCommand check the words and build
 * a PropCommand or TuneCommand. RunPropCommand then hands a PropCommand to GetProperty or
 * SetProperty, which reach filter.Property through GetItem and SetItem. User settings are first
 * checked by RefusedBeforeTheDriver and then set through SetSettingProperty. RunTuneCommand wraps
 * a TuneCommand in a TuningRecord whose reply buffer is sized by TuneReplyBytes and sends it as a
 * set of the tuning item.
 */
#include "tools/orcactl/property_commands.h"

#include <cstdio>
#include <cstring>
#include <ostream>

#include "driver/sensor/config_store.h"
#include "driver/sensor/property_sets.h"
#include "driver/sensor/tuning_record.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/status_text.h"
#include "tools/orcactl/arguments.h"
#include "tools/orcactl/output.h"
#include "tools/orcactl/sensor_commands.h"
#include "tools/orcactl/setting_ranges.h"

namespace orcactl {
namespace {

constexpr const char* kPropUsage =
    "usage: orcactl prop get ITEM [--default|--available] | orcactl prop set ITEM VALUE";
constexpr const char* kTuneUsage = "usage: orcactl tune COMMAND [ARG]";

// Item 0 is a 16-byte block whose settable word sits at kBlockWordOffset. Item 2 returns 3
// register bytes. Item 96 is the tuning item: ParsePropertyItem refuses it, so only RunTuneCommand
// reaches it.
constexpr std::uint32_t kItemBlock = 0;
constexpr std::uint32_t kItemRegister = 2;
constexpr std::uint32_t kItemTuning = 96;
// The driver answers availability with 0 or 1 and leaves the buffer as it was for the settings
// it has nothing to check: a word it cannot write tells "no answer" from a made-up 0.
constexpr std::uint32_t kNotAnswered = 0xFFFFFFFF;
// Every get buffer holds kBlockBytes, so the largest size GetItem asks for always fits.
constexpr std::uint32_t kBlockBytes = 16;
constexpr std::uint32_t kBlockWordOffset = 8;

// The value is written in uppercase hex, zero-padded to `digits`: Hex(0x1A, 4) gives "0x001A".
// Sixteen characters leave room for eight digits plus "0x" and the terminator.
std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%0*X", digits, value);
    return text;
}

// The range is half-open, and an item maps to the setting index item - kFirstSettingItem.
bool IsSettingItem(std::uint32_t item) {
    return item >= kFirstSettingItem && item < kFirstSettingItem + kUserSettingCount;
}

// Prints 16 bytes per row, each row led by its offset in four hex digits. With count 20 there are
// two rows: 0000 with 16 bytes and 0010 with 4. With count 0 nothing is printed.
void HexDump(std::ostream& out, const std::uint8_t* bytes, std::uint32_t count) {
    for (std::uint32_t row = 0; row < count; row += 16) {
        char line[16];
        std::snprintf(line, sizeof(line), "%04X:", row);
        out << "  " << line;
        for (std::uint32_t i = row; i < row + 16 && i < count; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof(byte), " %02X", bytes[i]);
            out << byte;
        }
        out << "\n";
    }
}

// Reads four bytes in host byte order through memcpy, so the bytes need no alignment. The caller
// must have four readable bytes at `bytes`.
std::uint32_t Word(const std::uint8_t* bytes) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

// Builds "<what> failed: <status text>" and returns Fail's exit code.
int Failed(const std::string& what, NTSTATUS status) {
    return Fail(what + " failed: " + kernel::StatusText(status));
}

// A get of `item` with the query word; `data` holds kBlockBytes.
NTSTATUS GetItem(streamclass::KsFilter& filter, std::uint32_t item, std::uint32_t query,
                 std::uint8_t* data, ULONG* returned) {
    // The query word (0, kQueryDefault or kQueryAvailable) travels in the first instance word; the
    // second is always 0.
    const std::uint32_t instance[2] = {query, 0};
    // Bytes the driver does not write read as 0 afterwards, also when it returns fewer bytes than
    // asked.
    std::memset(data, 0, kBlockBytes);
    // GetProperty and GetSettingProperty both compare the first word against kNotAnswered
    // afterwards to tell an unwritten answer.
    if (query == kQueryAvailable) {
        std::memcpy(data, &kNotAnswered, sizeof(kNotAnswered));
    }
    // Sizes asked for: 16 bytes for the block item, 3 for the register item, 4 for every other
    // item.
    const std::uint32_t size = item == kItemBlock ? kBlockBytes : item == kItemRegister ? 3 : 4;
    const KSPROPERTY property{PROPSETID_CameraExtension, item, KSPROPERTY_TYPE_GET};
    return filter.Property(property, instance, sizeof(instance), data, size, returned);
}

// For the block item, the value goes into a zeroed 16-byte block at offset 8, and every other byte
// stays 0. Every other item gets the value as 4 bytes. The returned byte count is not looked at.
NTSTATUS SetItem(streamclass::KsFilter& filter, std::uint32_t item, std::uint32_t value) {
    const std::uint32_t instance[2] = {0, 0};
    std::uint8_t data[kBlockBytes] = {};
    std::uint32_t size = 4;
    if (item == kItemBlock) {
        std::memcpy(data + kBlockWordOffset, &value, sizeof(value));
        size = kBlockBytes;
    } else {
        std::memcpy(data, &value, sizeof(value));
    }
    ULONG returned = 0;
    const KSPROPERTY property{PROPSETID_CameraExtension, item, KSPROPERTY_TYPE_SET};
    return filter.Property(property, instance, sizeof(instance), data, size, &returned);
}

// Picks the output by item and by how many bytes came back. The block item shows a version word at
// offset 0, a 16-bit device at offset 4 and a word at offset 8. The register item shows selector,
// register and value in bytes 0 to 2. Other items show one word, or a hex dump when fewer than 4
// bytes came back. It returns 0 whenever the get succeeded.
int GetProperty(streamclass::KsFilter& filter, const PropCommand& command, std::ostream& out) {
    std::uint8_t data[kBlockBytes];
    ULONG returned = 0;
    const NTSTATUS status = GetItem(filter, command.item, command.query, data, &returned);
    const char* what = command.query == kQueryDefault     ? " default"
                       : command.query == kQueryAvailable ? " available"
                                                          : "";
    if (!NT_SUCCESS(status)) {
        return Failed("reading " + command.name + what, status);
    }
    // Only a full 16-byte reply is decoded as the block; a shorter one falls through to the word
    // or dump branches.
    if (command.item == kItemBlock && returned >= kBlockBytes) {
        std::uint16_t product = 0;
        std::memcpy(&product, data + 4, sizeof(product));
        out << command.name << " = version " << Word(data) << ", device " << Hex(product, 4)
            << ", word " << Hex(Word(data + kBlockWordOffset), 8) << "\n";
    } else if (command.item == kItemRegister && returned >= 3) {
        out << "register " << Hex(data[1], 2) << " (selector " << unsigned{data[0]}
            << ") = " << Hex(data[2], 2) << "\n";
    } else if (returned >= 4 && command.query == kQueryAvailable && Word(data) == kNotAnswered) {
        out << command.name << " available: not reported by the driver\n";
    } else if (returned >= 4) {
        out << command.name << what << " = " << Word(data) << "\n";
    } else {
        out << command.name << what << ": " << returned << " bytes\n";
        HexDump(out, data, returned);
    }
    return 0;
}

// A setting item is range-checked by RefusedBeforeTheDriver before anything is sent. It fails with
// a setting-specific message. For example, item kFirstSettingItem + 2 becomes index 2. Any other
// item is sent as it is.
int SetProperty(streamclass::KsFilter& filter, const PropCommand& command, std::ostream& out) {
    if (IsSettingItem(command.item)) {
        const ULONG index = command.item - kFirstSettingItem;
        if (const auto refused = RefusedBeforeTheDriver(index, command.value)) {
            return Fail(*refused);
        }
        const NTSTATUS status = SetSettingProperty(filter, index, command.value);
        if (!NT_SUCCESS(status)) {
            return Fail(SettingFailure(index, command.value, status));
        }
    } else if (const NTSTATUS status = SetItem(filter, command.item, command.value);
               !NT_SUCCESS(status)) {
        return Failed("setting " + command.name + " to " + std::to_string(command.value), status);
    }
    out << command.name << " set to " << command.value << "\n";
    return 0;
}

}  // namespace

// Names are tried first, so a setting's name wins over the number parse. A number from 0 to
// 0xFFFFFFFF is accepted otherwise. A number inside the setting range still gets that setting's
// name. `name` is written only on success and `problem` only on failure.
std::optional<std::uint32_t> ParsePropertyItem(const std::string& text, std::string* name,
                                       std::string* problem) {
    if (const auto index = SettingIndex(text)) {
        *name = kernel::ToUtf8(kUserSettingNames[*index]);
        return kFirstSettingItem + *index;
    }
    const auto number = ParseNumber(text, 0xFFFFFFFFU);
    if (!number) {
        *problem = "unknown item " + Quoted(text) + ": an item number or a setting (" +
                   SettingNames() + ")";
        return std::nullopt;
    }
    // The tuning item carries a TuningRecord rather than a word, so `prop` refuses it and points
    // to `tune`.
    if (*number == kItemTuning) {
        *problem = "item 96 takes a tuning record: use 'orcactl tune COMMAND [ARG]'";
        return std::nullopt;
    }
    *name = IsSettingItem(*number) ? kernel::ToUtf8(kUserSettingNames[*number - kFirstSettingItem])
                                   : "item " + std::to_string(*number);
    return *number;
}

NTSTATUS SetSettingProperty(streamclass::KsFilter& filter, ULONG index, std::uint32_t value) {
    return SetItem(filter, kFirstSettingItem + index, value);
}

// `value` is reset first, so a failed get, a reply under 4 bytes or an unanswered availability
// query all leave it empty. The driver's status is returned in each of these cases.
NTSTATUS GetSettingProperty(streamclass::KsFilter& filter, ULONG index, std::uint32_t query,
                            std::optional<std::uint32_t>* value) {
    std::uint8_t data[kBlockBytes];
    ULONG returned = 0;
    const NTSTATUS status = GetItem(filter, kFirstSettingItem + index, query, data, &returned);
    value->reset();
    if (NT_SUCCESS(status) && returned >= 4 &&
        !(query == kQueryAvailable && Word(data) == kNotAnswered)) {
        *value = Word(data);
    }
    return status;
}

// command[0] is the command word and is skipped. The option flags may stand anywhere among the
// operands. The same flag twice is accepted, but mixing the two is refused. A lone "-" is kept as
// an operand because the option test needs at least two characters.
std::optional<PropCommand> ParsePropCommand(const std::vector<std::string>& command,
                                            std::string* problem) {
    PropCommand parsed;
    std::vector<std::string> operands;
    for (size_t i = 1; i < command.size(); ++i) {
        const std::string& word = command[i];
        if (word == "--default" || word == "--available") {
            const std::uint32_t query = word == "--default" ? kQueryDefault : kQueryAvailable;
            // A query of 0 means no flag has been seen yet.
            if (parsed.query != 0 && parsed.query != query) {
                *problem = "--default and --available exclude each other";
                return std::nullopt;
            }
            parsed.query = query;
        } else if (word.size() > 1 && word[0] == '-') {
            *problem = "unknown option " + Quoted(word) + " of prop (" + kPropUsage + ")";
            return std::nullopt;
        } else {
            operands.push_back(word);
        }
    }
    // Only "get ITEM" or "set ITEM VALUE" are accepted; for example "set brightness" with no value
    // gives the usage line.
    const bool get = operands.size() == 2 && operands[0] == "get";
    const bool set = operands.size() == 3 && operands[0] == "set";
    if (!get && !set) {
        *problem = kPropUsage;
        return std::nullopt;
    }
    parsed.set = set;
    const auto item = ParsePropertyItem(operands[1], &parsed.name, problem);
    if (!item) {
        return std::nullopt;
    }
    parsed.item = *item;
    // A query flag is only allowed on a get of a setting item.
    if (parsed.query != 0 && (set || !IsSettingItem(parsed.item))) {
        *problem =
            "--default and --available ask about a user setting (items 3 to 20), only with "
            "'prop get'";
        return std::nullopt;
    }
    if (set) {
        const auto value = ParseNumber(operands[2], 0xFFFFFFFFU);
        if (!value) {
            *problem = "value must be a number from " + RangeText(0, 0xFFFFFFFFU) + ", not " +
                       Quoted(operands[2]);
            return std::nullopt;
        }
        parsed.value = *value;
    }
    return parsed;
}

// Takes the command word plus one or two numbers. The argument stays 0 when it is left out.
std::optional<TuneCommand> ParseTuneCommand(const std::vector<std::string>& command,
                                            std::string* problem) {
    if (command.size() < 2 || command.size() > 3) {
        *problem = kTuneUsage;
        return std::nullopt;
    }
    TuneCommand parsed;
    const auto number = ParseNumber(command[1], 0xFFFFFFFFU);
    if (!number) {
        *problem = "COMMAND must be a number from " + RangeText(0, 0xFFFFFFFFU) + ", not " +
                   Quoted(command[1]);
        return std::nullopt;
    }
    parsed.command = *number;
    if (command.size() == 3) {
        const auto argument = ParseNumber(command[2], 0xFFFFFFFFU);
        if (!argument) {
            *problem = "ARG must be a number from " + RangeText(0, 0xFFFFFFFFU) + ", not " +
                       Quoted(command[2]);
            return std::nullopt;
        }
        parsed.argument = *argument;
    }
    return parsed;
}

// Commands not listed return 0, so they are sent with no reply buffer. The 1552 bytes for command
// 50 are 97 times 16.
std::uint32_t TuneReplyBytes(std::uint32_t command) {
    switch (command) {
        case 10:  // module code
        case 23:  // sensor type
        case 53:  // the current gains
            return 4;
        case 48:  // the last status packet's window statistics
            return 30;
        case 50:  // 97 block records
            return 1552;
        case 74:  // the grid record
            return 552;
        case 75:  // the class records
            return 240;
        default:
            return 0;
    }
}

int RunPropCommand(streamclass::KsFilter& filter, const PropCommand& command, std::ostream& out) {
    return command.set ? SetProperty(filter, command, out) : GetProperty(filter, command, out);
}

// `reply` has replyBytes bytes. The record carries a null buffer pointer when that is 0. The
// record itself is the property's data: a set of item 96 with no instance words.
int RunTuneCommand(streamclass::KsFilter& filter, const TuneCommand& command, std::ostream& out) {
    const std::uint32_t replyBytes = TuneReplyBytes(command.command);
    std::vector<std::uint8_t> reply(replyBytes);
    TuningRecord record{command.command, command.argument, replyBytes,
                        replyBytes != 0 ? reply.data() : nullptr};
    ULONG returned = 0;
    const KSPROPERTY property{PROPSETID_CameraExtension, 96, KSPROPERTY_TYPE_SET};
    const NTSTATUS status =
        filter.Property(property, nullptr, 0, &record, sizeof(record), &returned);
    const std::string name = "tune " + std::to_string(command.command);
    if (!NT_SUCCESS(status)) {
        return Failed(name, status);
    }
    // `bytes` may be null for commands with no reply. Commands 10, 23 and 53 read a word only
    // because TuneReplyBytes gives them 4 bytes, and the default branch touches `bytes` only when
    // replyBytes is nonzero.
    const std::uint8_t* bytes = reply.data();
    switch (command.command) {
        case 10:
            // The >0xFF test runs before the cast to UCHAR. Without it, a code such as 0x105 would
            // be cut to 5 and could name a module.
            out << name << ": module code " << Word(bytes)
                << (Word(bytes) > 0xFF || ModuleName(static_cast<UCHAR>(Word(bytes))) == nullptr
                        ? std::string(" (") + kNoModule + ")"
                        : std::string())
                << "\n";
            break;
        case 23:
            out << name << ": sensor type " << Word(bytes) << "\n";
            break;
        case 53: {
            // Each gain is one byte: 0x00204080 prints red 128, green 64 and blue 32.
            const std::uint32_t gains = Word(bytes);
            out << name << ": gains red " << (gains & 0xFF) << " green " << ((gains >> 8) & 0xFF)
                << " blue " << ((gains >> 16) & 0xFF) << "\n";
            break;
        }
        case 48:
            out << name << ": window statistics (status packet bytes 24 to 53)\n";
            HexDump(out, bytes, replyBytes);
            break;
        // This branch covers commands 50, 74 and 75 and every command that returns nothing.
        default:
            if (replyBytes == 0) {
                out << name << ": done\n";
            } else {
                out << name << ": " << replyBytes << " bytes\n";
                HexDump(out, bytes, replyBytes);
            }
            break;
    }
    return 0;
}

}  // namespace orcactl
