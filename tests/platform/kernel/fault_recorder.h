// Records kernel faults instead of aborting, for tests of the fault checks themselves.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/fault.h"

namespace kernel::testing {

class FaultRecorder {
  public:
    FaultRecorder() {
        previous_ = kernel::SetFaultHandler(
            [this](const std::string& message) { messages.push_back(message); });
    }
    ~FaultRecorder() { kernel::SetFaultHandler(std::move(previous_)); }
    FaultRecorder(const FaultRecorder&) = delete;
    FaultRecorder& operator=(const FaultRecorder&) = delete;

    std::vector<std::string> messages;

  private:
    kernel::FaultHandler previous_;
};

}  // namespace kernel::testing
