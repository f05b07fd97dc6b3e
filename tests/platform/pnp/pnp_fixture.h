// A fresh system root and hand-made physical devices for the Plug and Play tests.
#pragma once

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "platform/pnp/pnp.h"
#include "platform/pnp/setupapi.h"
#include "platform/registry/winreg.h"
#include "tests/support/temp_root.h"

class PnpTest : public ::testing::Test {
  protected:
    void TearDown() override;

    // A physical device object with its device node, removed (no longer present) at the end.
    DEVICE_OBJECT* NewDevice(const std::string& instanceId, const std::string& hardwareId);

    static pnp::PackageManifest Manifest(std::vector<std::string> coInstallers);

    // A value of a key below HKEY_LOCAL_MACHINE; ERROR_FILE_NOT_FOUND and friends when missing.
    static LONG ReadDword(const std::string& key, const char* name, DWORD* value);
    static bool KeyExists(const std::string& key);

    testing_support::TempRoot root_;

  private:
    struct Device {
        DEVICE_NODE node;
        DEVICE_OBJECT object;
    };
    std::list<Device> devices_;
};

constexpr const char* kImageClass = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
