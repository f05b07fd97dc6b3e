/*
 * Renders registry keys as text: a "[path]" line for each key, one "name TYPE data" line per
 * value, then its subkeys depth-first. Dump parses a root name and a relative path, walks to the
 * key inside one read transaction, and writes to the stream only once the whole text is built.
 * Printable escapes control bytes and malformed UTF-8 so that every item stays on one line.
 */
#include "platform/registry/dump.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/registry/key_path.h"
#include "platform/registry/key_tree.h"
#include "platform/registry/text.h"
#include "platform/registry/win32_keys.h"

using namespace registry::detail;

namespace registry {
namespace {

// Only ASCII lowercase is folded, so the second argument must already be uppercase.
bool SameRootName(std::string_view given, std::string_view upperCase) {
    if (given.size() != upperCase.size()) {
        return false;
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
        char c = given[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != upperCase[i]) {
            return false;
        }
    }
    return true;
}

// For example, {0x0A, 0xFF} becomes "0A FF", and empty data becomes an empty string.
std::string Hex(const std::vector<std::uint8_t>& data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : data) {
        if (!text.empty()) {
            text += ' ';
        }
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// The strings of a multi-string end at the first empty one (the list's double terminator).
std::string MultiString(const std::u16string& data) {
    std::string text;
    std::size_t start = 0;
    bool first = true;
    while (start < data.size()) {
        std::size_t end = data.find(u'\0', start);
        if (end == std::u16string::npos) {
            end = data.size();
        }
        // For example, u"a\0b\0\0c" shows as "a\0b"; the empty string stops the list before "c".
        if (end == start) {
            break;
        }
        if (!first) {
            text += "\\0";
        }
        text += Printable(Utf16ToUtf8(std::u16string_view(data).substr(start, end - start)));
        first = false;
        start = end + 1;
    }
    return text;
}

// An unnamed (default) value is shown as "@".
void FormatValue(const ValueRecord& value, std::string* out) {
    std::string type;
    std::string data;
    switch (value.type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            type = value.type == REG_SZ ? "REG_SZ" : "REG_EXPAND_SZ";
            std::u16string text = BytesToUtf16(value.data.data(), value.data.size());
            // The string is cut at its first NUL, so a stored terminator is not shown.
            data = Printable(Utf16ToUtf8(std::u16string_view(text).substr(0, text.find(u'\0'))));
            break;
        }
        case REG_MULTI_SZ:
            type = "REG_MULTI_SZ";
            data = MultiString(BytesToUtf16(value.data.data(), value.data.size()));
            break;
        case REG_DWORD:
            type = "REG_DWORD";
            // A 4-byte REG_DWORD is decoded little-endian, for example bytes 01 02 00 00 give 513.
            // Any other length is shown as hex.
            if (value.data.size() == 4) {
                std::uint32_t number = value.data[0] | (value.data[1] << 8) |
                                       (value.data[2] << 16) |
                                       (static_cast<std::uint32_t>(value.data[3]) << 24);
                data = std::to_string(number);
            } else {
                data = Hex(value.data);
            }
            break;
        case REG_BINARY:
            type = "REG_BINARY";
            data = Hex(value.data);
            break;
        case REG_NONE:
            type = "REG_NONE";
            data = Hex(value.data);
            break;
        default: {
            char name[24];
            // An unknown type is shown by its number, for example type 11 becomes "hex(b)".
            std::snprintf(name, sizeof(name), "hex(%x)", static_cast<unsigned>(value.type));
            type = name;
            data = Hex(value.data);
            break;
        }
    }
    *out += value.name.empty() ? "@" : Printable(value.name);
    *out += ' ';
    *out += type;
    // Empty data leaves no trailing space after the type.
    if (!data.empty()) {
        *out += ' ';
        *out += data;
    }
    *out += '\n';
}

// Values are printed even when listing the subkeys failed. The recursion stops at the first
// failing subkey, and that status is returned.
NTSTATUS DumpKey(sqlite3* db, KeyId key, const std::string& path, std::string* out) {
    // Appended piece by piece: "[" + text builds a temporary that GCC 12 at -O3 wrongly reports
    // as an overlapping copy.
    *out += '[';
    *out += Printable(path);
    *out += "]\n";
    std::vector<ValueRecord> values;
    std::vector<SubkeyRecord> subkeys;
    NTSTATUS status = ListValues(db, key, &values);
    if (NT_SUCCESS(status)) {
        status = ListSubkeys(db, key, &subkeys);
    }
    for (const ValueRecord& value : values) {
        FormatValue(value, out);
    }
    for (const SubkeyRecord& subkey : subkeys) {
        if (!NT_SUCCESS(status)) {
            break;
        }
        status = DumpKey(db, subkey.id, path + "\\" + subkey.name, out);
    }
    return status;
}

}  // namespace

// Checks the tree from the machine root in one read transaction and reports the outcome as a Win32
// error.
LONG CheckStore() {
    return Win32Error(ReadTransaction(kAnyEpoch, [](Transaction& transaction) {
        return CheckKey(transaction.db, kMachineRoot);
    }));
}

std::string Printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char escaped[8];
        if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
            shown += escaped;
            ++i;
            continue;
        }
        if (byte < 0x80) {
            shown += static_cast<char>(byte);
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        std::size_t length = byte >= 0xC2 && byte <= 0xDF   ? 2
                             : byte >= 0xE0 && byte <= 0xEF ? 3
                             : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                            : 0;
        for (std::size_t k = 1; k < length; ++k) {
            // A truncated sequence or a byte that is not 10xxxxxx drops back to escaping only the
            // lead byte. The next byte is then examined on its own.
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                length = 0;
            }
        }
        if (length == 0) {
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
            shown += escaped;
            ++i;
            continue;
        }
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (byte == 0xC2 && second >= 0x80 && second <= 0x9F) {
            std::snprintf(escaped, sizeof(escaped), "\\u%04X", second);
            shown += escaped;
        } else {
            shown.append(text.substr(i, length));
        }
        i += length;
    }
    return shown;
}

namespace {

// Dumps the key reached from the machine root (or the classes root) through `names`.
NTSTATUS DumpFrom(sqlite3* db, bool classes, const std::vector<std::u16string>& names,
                  std::string* text) {
    KeyId current = 0;
    // The classes flag picks the classes view as the starting key instead of the machine root.
    NTSTATUS found = KeyIdOf(db, Win32Key{kMachineRoot, 0, kAnyEpoch, classes}, &current);
    std::string path = classes ? "HKCR" : "HKLM";
    for (const std::u16string& name : names) {
        if (!NT_SUCCESS(found)) {
            break;
        }
        std::string stored;
        // The stored name is used in the path, so the output shows each key's stored spelling
        // rather than the caller's.
        found = FindSubkey(db, current, MakeName(name), &current, &stored);
        path += "\\" + stored;
    }
    return NT_SUCCESS(found) ? DumpKey(db, current, path, text) : found;
}

}  // namespace

// For example, "" dumps the whole machine key, "HKLM" dumps the same from its root, and "hkcr\x"
// dumps x under the classes root.
LONG Dump(std::ostream& out, std::string_view key) {
    std::string_view root = key.substr(0, key.find('\\'));
    std::string_view rest =
        root.size() < key.size() ? key.substr(root.size() + 1) : std::string_view();
    bool classes = false;
    if (SameRootName(root, "HKCR") || SameRootName(root, "HKEY_CLASSES_ROOT")) {
        classes = true;
    } else if (!root.empty() && !SameRootName(root, "HKLM") &&
               !SameRootName(root, "HKEY_LOCAL_MACHINE")) {
        return ERROR_INVALID_PARAMETER;
    }
    // An empty root with a non-empty key means the key began with a backslash.
    if (root.empty() && !key.empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<std::u16string> names;
    NTSTATUS status = SplitRelativePath(Utf8ToUtf16(rest), &names);
    if (!NT_SUCCESS(status)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string text;
    status = ReadTransaction(kAnyEpoch, [&](Transaction& transaction) {
        NTSTATUS found = DumpFrom(transaction.db, classes, names, &text);
        // The whole registry is the machine key; the classes root is a view of its
        // SOFTWARE\Classes, shown under its own name too once something lives there.
        if (NT_SUCCESS(found) && key.empty()) {
            std::string classesText;
            found = DumpFrom(transaction.db, true, {}, &classesText);
            // Text that is just the header line means the classes root is empty, so it is left
            // out.
            if (NT_SUCCESS(found) && classesText != "[HKCR]\n") {
                text += classesText;
            }
        }
        return found;
    });
    // A missing or deleted key is reported as ERROR_FILE_NOT_FOUND rather than through the generic
    // translation.
    if (status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_KEY_DELETED) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (!NT_SUCCESS(status)) {
        return Win32Error(status);
    }
    // Text reaches the stream only after the transaction succeeded, so a failed dump writes
    // nothing.
    out << text;
    return ERROR_SUCCESS;
}

}  // namespace registry
