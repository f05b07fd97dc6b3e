/*
 * Parses `ext get|set ITEM [VALUE]`, binds the first video input and asks its filter for
 * ICameraExtension. It then reads the item or writes the value. Items that map to a user setting
 * are range-checked by orcactl before the driver is called. Failures end with one message and a
 * nonzero exit code.
 */
#include "tools/orcactl/ext_command.h"

#include "driver/sensor/config_store.h"
#include "proppage/camera_extension.h"
#include "tools/orcactl/arguments.h"
#include "tools/orcactl/output.h"
#include "tools/orcactl/property_commands.h"
#include "tools/orcactl/setting_ranges.h"
#include "tools/orcactl/video_inputs.h"

namespace orcactl {
namespace {

constexpr const char* kExtUsage = "usage: orcactl ext get ITEM | orcactl ext set ITEM VALUE";

// Items from kFirstSettingItem onwards map to setting indexes 0 to kUserSettingCount-1; for
// example, kFirstSettingItem+2 gives setting 2. Other items have no setting.
std::optional<ULONG> SettingOf(std::uint32_t item) {
    if (item >= kFirstSettingItem && item < kFirstSettingItem + kUserSettingCount) {
        return item - kFirstSettingItem;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ExtRequest> ParseExtCommand(const std::vector<std::string>& command,
                                          std::string* problem) {
    // command[0] is "ext", so get needs exactly three words and set exactly four.
    const bool get = command.size() == 3 && command[1] == "get";
    const bool set = command.size() == 4 && command[1] == "set";
    if (!get && !set) {
        *problem = kExtUsage;
        return std::nullopt;
    }
    ExtRequest request;
    request.set = set;
    const auto item = ParsePropertyItem(command[2], &request.name, problem);
    if (!item) {
        return std::nullopt;
    }
    request.item = *item;
    if (set) {
        // Here any 32-bit value is accepted; per-setting limits are checked later, in
        // RunExtCommand.
        const auto value = ParseNumber(command[3], 0xFFFFFFFFU);
        if (!value) {
            *problem = "value must be a number from " + RangeText(0, 0xFFFFFFFFU) + ", not " +
                       Quoted(command[3]);
            return std::nullopt;
        }
        request.value = *value;
    }
    return request;
}

int RunExtCommand(const ExtRequest& request, std::ostream& out) {
    com::ComPtr<IBaseFilter> filter;
    std::string error;
    if (FAILED(BindFirstVideoInput(&filter, &error))) {
        return Fail(error);
    }
    com::ComPtr<ICameraExtension> extension;
    if (const HRESULT result = filter.As(IID_ICameraExtension, &extension); FAILED(result)) {
        // A missing interface gets its own message, which points to registering orca2270.ax.
        if (result == E_NOINTERFACE) {
            return Fail(
                "orca2270.ax is not registered: the camera's filter has no ICameraExtension "
                "(register it with 'orcactl regsvr PATH/orca2270.ax')");
        }
        return Fail("asking the camera's filter for ICameraExtension failed: " +
                    HresultText(result));
    }
    const std::optional<ULONG> setting = SettingOf(request.item);
    // A get prints "NAME = VALUE" on `out`.
    if (!request.set) {
        DWORD value = 0;
        if (const HRESULT result = extension->GetValue(request.item, &value); FAILED(result)) {
            return Fail("reading " + request.name + " through ICameraExtension failed: " +
                        HresultText(result));
        }
        out << request.name << " = " << value << "\n";
        return 0;
    }
    // Only items that map to a setting pass through RefusedBeforeTheDriver; other items go
    // straight to SetValue.
    if (setting) {
        if (const auto refused = RefusedBeforeTheDriver(*setting, request.value)) {
            return Fail(*refused);
        }
    }
    // For a setting, the failure message also gives the setting's range.
    if (const HRESULT result = extension->SetValue(request.item, request.value); FAILED(result)) {
        return Fail("setting " + request.name + " to " + std::to_string(request.value) +
                    " through ICameraExtension failed: " + HresultText(result) +
                    (setting ? " (" + SettingRangeText(*setting) + ")" : std::string()));
    }
    out << request.name << " set to " << request.value << "\n";
    return 0;
}

}  // namespace orcactl
