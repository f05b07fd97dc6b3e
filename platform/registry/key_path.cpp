/*
 * Splits backslash-separated key paths into lists of names. The absolute form is split as a
 * relative path after its leading backslash, then its first two names are checked with a
 * case-insensitive comparison and removed.
 */
#include "platform/registry/key_path.h"

#include "platform/registry/text.h"

namespace registry::detail {
namespace {

// Only `name` is folded before the comparison, so `upperCase` must already be in folded form.
bool SameName(std::u16string_view name, std::u16string_view upperCase) {
    return FoldCase(name) == upperCase;
}

}  // namespace

NTSTATUS SplitRelativePath(std::u16string_view path, std::vector<std::u16string>* names) {
    names->clear();
    if (path.empty()) {
        return STATUS_SUCCESS;
    }
    if (path.front() == u'\\') {
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    // Only one trailing backslash is dropped. For "A\B\\" this leaves "A\B\"; after "A" and "B"
    // the remaining name is empty, so the result is STATUS_OBJECT_NAME_INVALID.
    if (path.back() == u'\\') {
        path.remove_suffix(1);
    }
    for (;;) {
        std::size_t end = path.find(u'\\');
        std::u16string_view name = path.substr(0, end);
        if (name.empty()) {
            return STATUS_OBJECT_NAME_INVALID;
        }
        names->emplace_back(name);
        if (end == std::u16string_view::npos) {
            return STATUS_SUCCESS;
        }
        path.remove_prefix(end + 1);
    }
}

NTSTATUS SplitMachinePath(std::u16string_view objectName, std::vector<std::u16string>* names) {
    names->clear();
    if (objectName.empty() || objectName.front() != u'\\') {
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    std::vector<std::u16string> all;
    NTSTATUS status = SplitRelativePath(objectName.substr(1), &all);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (all.empty() || !SameName(all[0], u"REGISTRY")) {
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    if (all.size() < 2 || !SameName(all[1], u"MACHINE")) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // "\Registry\Machine\Software" gives {"Software"}, while "\Registry\Machine" alone gives an
    // empty list, which names the machine key itself.
    names->assign(all.begin() + 2, all.end());
    return STATUS_SUCCESS;
}

}  // namespace registry::detail
