// What orcactl's DirectShow commands (devices, grab, ext) share: COM for the command's thread
// with the platform's classes, and the video input devices as the system device enumerator lists
// them.
#pragma once

#include <string>
#include <vector>

#include "platform/com/moniker.h"
#include "platform/dshow/filter_interfaces.h"

namespace orcactl {

// COM initialised on this thread, the built-in DirectShow classes and the device enumerator
// registered, for the life of the object.
class ComUse {
  public:
    ComUse();
    ~ComUse();
    ComUse(const ComUse&) = delete;
    ComUse& operator=(const ComUse&) = delete;
    HRESULT Result() const { return result_; }

  private:
    HRESULT result_;
};

struct VideoInput {
    std::string friendlyName;
    std::string devicePath;
    com::ComPtr<IMoniker> moniker;
};

// The video input category; an empty list when it has no device. A failure is a one-line reason
// in `error` with the HRESULT.
HRESULT ListVideoInputs(std::vector<VideoInput>* inputs, std::string* error);

// The capture filter of the first video input device; a failure is a one-line reason in
// `error`.
HRESULT BindFirstVideoInput(com::ComPtr<IBaseFilter>* filter, std::string* error);

}  // namespace orcactl
