// A fresh system root with the camera's device node; installing it runs ORCA2270.dll as Plug and
// Play runs it (loaded for the installation, unloaded afterwards).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pnp/pnp.h"
#include "platform/registry/winreg.h"
#include "tests/support/temp_root.h"

using Bytes = std::vector<std::uint8_t>;

class CoInstallerTest : public ::testing::Test {
  protected:
    CoInstallerTest();
    void TearDown() override;

    // Writes an override file into the Windows directory.
    void WriteIni(const std::string& name, const std::string& text);
    // Arrival of the camera: installs it with the co-installer (or none).
    pnp::InstallResult Install(bool withCoInstaller = true);

    // "DefaultConfig\<sensor>" of the camera's driver key.
    std::string SensorKey(const std::string& sensor) const;
    // A value's data and type; the test fails when it is missing.
    Bytes Value(const std::string& sensor, const std::string& name, DWORD* type = nullptr) const;
    DWORD Dword(const std::string& sensor, const std::string& name) const;
    // The names of a key's subkeys or values, in the store's order.
    std::vector<std::string> SubkeyNames(const std::string& key) const;
    std::vector<std::string> ValueNames(const std::string& key) const;

    testing_support::TempRoot root_;
    DEVICE_NODE node_;
    DEVICE_OBJECT device_{};
};

extern const char* const kSensors[14];
Bytes Le32(std::initializer_list<std::uint32_t> numbers);
