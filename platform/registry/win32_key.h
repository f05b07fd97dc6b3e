// A key of the Win32 view that closes itself, and reading a string value from one: what the
// user-mode stand-ins that keep their state in the registry share.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/winreg.h"

namespace registry {

class Key {
  public:
    Key() = default;
    ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // `path` below HKEY_LOCAL_MACHINE; Create makes the missing keys of the path.
    LONG Open(const std::string& path);
    LONG Create(const std::string& path);
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

// A REG_SZ or REG_EXPAND_SZ value (not expanded); false when it is missing or of another type.
bool ReadString(HKEY key, const char* name, std::string* text);

// The names of the subkeys of `key`, in the registry's order.
std::vector<std::string> SubkeyNames(HKEY key);

}  // namespace registry
