/*
 * Picks a string by id: an entry in the exact language wins at once, else the en-US entry of that
 * id, else an empty string. Entries are scanned in order, so the first exact match counts, and the
 * last en-US entry seen is the one kept.
 */
#include "platform/win32/string_table.h"

#include "platform/kernel/rtl.h"
#include "platform/win32/ui_language.h"

namespace win32 {

std::u16string LoadStringResource(std::span<const StringResource> table, UINT id,
                                  LANGID language) {
    const StringResource* english = nullptr;
    for (const StringResource& entry : table) {
        if (entry.id != id) {
            continue;
        }
        if (entry.language == language) {
            return kernel::ToUtf16(entry.text);
        }
        if (entry.language == kLanguageEnglishUs) {
            english = &entry;
        }
    }
    return english != nullptr ? kernel::ToUtf16(english->text) : std::u16string();
}

}  // namespace win32
