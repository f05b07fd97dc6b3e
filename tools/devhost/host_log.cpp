/*
 * Writes one prefixed line per call to std::clog, flushed by endl.
 */
#include "tools/devhost/host_log.h"

#include <iostream>

namespace devhost {

void Log(const std::string& line) {
    std::clog << "orca-devhost: " << line << std::endl;
}

}  // namespace devhost
