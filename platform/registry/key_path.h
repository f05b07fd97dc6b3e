// Key paths: names separated by backslashes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/ntstatus.h"

namespace registry::detail {

// Splits a path relative to an open key. An empty path names the key itself; one backslash after
// the last name is accepted. A leading backslash is STATUS_OBJECT_PATH_SYNTAX_BAD, an empty name
// (a doubled backslash) STATUS_OBJECT_NAME_INVALID.
NTSTATUS SplitRelativePath(std::u16string_view path, std::vector<std::u16string>* names);

// Splits an absolute object name "\Registry\Machine\..." into the names below "\Registry\Machine".
// A name that is not absolute or not below "\Registry" is STATUS_OBJECT_PATH_SYNTAX_BAD; the other
// parts of "\Registry" (the users' keys) are not kept here: STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS SplitMachinePath(std::u16string_view objectName, std::vector<std::u16string>* names);

}  // namespace registry::detail
