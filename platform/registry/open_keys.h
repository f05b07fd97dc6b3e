// The keys that are open, in both views. A kernel handle and an HKEY carry only a token into this
// table, never a pointer to it, so a closed or made-up handle is recognised and never read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/types.h"
#include "platform/registry/store.h"

namespace registry::detail {

enum class KeyView { Kernel, Win32 };

struct OpenKey {
    KeyId id;
    ACCESS_MASK access;
    Epoch epoch;
    KeyView view;
};

using KeyToken = std::uintptr_t;

// Never 0, and never one of the values of the predefined HKEYs.
KeyToken AddOpenKey(const OpenKey& key);
// False when the token is not open in `view`.
bool FindOpenKey(KeyToken token, KeyView view, OpenKey* key);
bool RemoveOpenKey(KeyToken token, KeyView view);
std::size_t OpenKeyCount(KeyView view);

}  // namespace registry::detail
