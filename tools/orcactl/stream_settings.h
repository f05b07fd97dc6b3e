// orcactl stream --set NAME=VALUE: user settings the capture is made with. They are applied
// through the driver's private property set once the video pin has started the camera (its
// start-up writes the sensor's registers afresh) and before the stream runs, so that every frame
// counted or saved has them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/streamclass/client.h"

namespace orcactl {

struct StreamSetting {
    ULONG index;  // the user setting, 0 to 17
    ULONG value;
};

// NAME=VALUE, NAME as `setting` and `prop` take it (any case). A usage error sets `error`.
std::optional<StreamSetting> ParseStreamSetting(std::string_view text, std::string* error);

// Applies the settings in order and reads them back from the driver. Prints
// "settings for this capture: Brightness 3, Mirror 1 (read back from the driver)" on stderr and
// returns 0, or prints why one was refused and returns 1.
int ApplyStreamSettings(streamclass::KsFilter& filter, const std::vector<StreamSetting>& settings);

}  // namespace orcactl
