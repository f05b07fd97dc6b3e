// The built-in sensor records, one settings record and one configuration record per sensor type.
#pragma once

#include "coinstaller/config_layout.h"

namespace coinstaller {

const SensorSettings& BuiltinSettings(std::size_t sensor);
const SensorConfig& BuiltinConfig(std::size_t sensor);

}  // namespace coinstaller
