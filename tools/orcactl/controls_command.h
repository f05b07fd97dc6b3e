// orcactl controls: every user setting with the values it takes, its default and its current
// value, one aligned line each, as camera tools on Linux list their controls:
//   Brightness    0..15   step 1  default 7   value 7
// The default and the value are the driver's answers through its private property set (the
// default from the sensor's default configuration); the range is the one the driver acts on
// (SettingRange: the driver refuses values outside it for Brightness, Contrast, Gamma and OpMode,
// and orcactl for the others). A setting the driver answers "not available" for is marked so.
#pragma once

#include <iosfwd>

#include "platform/streamclass/client.h"
#include "tools/devhost/camera_side.h"

namespace orcactl {

// Lists the controls of the started camera on `out`; the exit code.
int RunControls(streamclass::KsFilter& filter, devhost::CameraSide& camera, std::ostream& out);

}  // namespace orcactl
