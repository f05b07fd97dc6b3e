// The device host's log: one line per fact, on its standard error (which `host start` sends to
// "<root>/run/devhost.log").
#pragma once

#include <string>

namespace devhost {

void Log(const std::string& line);

}  // namespace devhost
