// The working configuration table: the fourteen sensors' records as they will be written, taken
// from the override files of the Windows directory where these name the sensor and from the
// built-in defaults otherwise. It lives as long as the module is loaded.
#pragma once

#include "coinstaller/config_layout.h"

namespace coinstaller {

struct WorkingTable {
    SensorSettings settings[kSensorCount];
    SensorConfig configs[kSensorCount];
    bool fromFile[kSensorCount] = {};
};

WorkingTable& TheWorkingTable();

// Fills the entries of every sensor that no override file has supplied yet: from
// "orca2270a.ini", else from "orca2270b.ini", else from the built-in defaults. A value of a file
// that is not taken as written is reported, by file, section and key, as a debug string.
void BuildWorkingTable(WorkingTable& table);

}  // namespace coinstaller
