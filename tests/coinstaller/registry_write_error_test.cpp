// The co-installer when the registry refuses a value: this program puts its own RegSetValueEx in
// front of the registry's (the program exports it, so the loaded ORCA2270.dll binds to it), and
// that one refuses one chosen write.

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "coinstaller_fixture.h"
#include "tests/support/registry_set_value.h"

namespace {

constexpr LONG kRefusal = ERROR_WRITE_PROTECT;

// The value name to refuse and which of its writes (counted from 0; -1: none).
const char* refusedName = "";
std::atomic<int> refuseAt{-1};
std::atomic<int> seen{0};

using testing_support::RegistrySetValue;
using testing_support::SetValueFunction;

}  // namespace

LONG RegSetValueEx(HKEY hKey, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD cbData) {
    if (valueName != nullptr && std::strcmp(valueName, refusedName) == 0 && refuseAt >= 0 &&
        seen++ == refuseAt) {
        return kRefusal;
    }
    const SetValueFunction real = RegistrySetValue();
    return real != nullptr ? real(hKey, valueName, reserved, type, data, cbData)
                           : ERROR_CALL_NOT_IMPLEMENTED;
}

namespace {

struct Refusal {
    const char* name;
    int occurrence;
    const char* sensor;   // whose write is refused
    size_t valuesBefore;  // that sensor's values written before the refused one
    const char* lastWritten;
    std::vector<std::string> sensorKeys;  // in name order
};

class RegistryWriteErrorTest : public CoInstallerTest {
  protected:
    void InstallRefusing(const Refusal& c) {
        ASSERT_NE(RegistrySetValue(), nullptr) << "the registry's own function is not found";
        refusedName = c.name;
        refuseAt = c.occurrence;
        seen = 0;
        const pnp::InstallResult result = Install();
        refuseAt = -1;
        EXPECT_EQ(result.error, kRefusal) << result.detail;
        EXPECT_FALSE(result.installed);

        // The sensors before it stay written, whole.
        for (int sensor = 0; sensor < c.occurrence; ++sensor) {
            EXPECT_EQ(ValueNames(SensorKey(kSensors[sensor])).size(), 19U + 141U)
                << kSensors[sensor];
        }
        // Its own values stop right before the refused one.
        const std::vector<std::string> names = ValueNames(SensorKey(c.sensor));
        ASSERT_EQ(names.size(), c.valuesBefore);
        EXPECT_EQ(names.back(), c.lastWritten);
        // No sensor after it is begun.
        const std::string sensorKey = SensorKey("");
        EXPECT_EQ(SubkeyNames(sensorKey.substr(0, sensorKey.size() - 1)), c.sensorKeys);
        // Every key the writer opened is closed again (the fixture checks at its end).
    }
};

TEST_F(RegistryWriteErrorTest, ARefusedBinaryValueEndsTheInstallationWithItsError) {
    InstallRefusing({"Noise37", 3, "P41K", 19 + 67, "Noise36", {"MICRON", "P41J", "P41K", "R74"}});
}

TEST_F(RegistryWriteErrorTest, ARefusedSettingEndsTheInstallationWithItsError) {
    InstallRefusing({"Gamma", 1, "R74", 6, "Contrast", {"MICRON", "R74"}});
}

}  // namespace
