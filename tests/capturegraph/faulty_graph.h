// The platform's filter graph and capture graph builder behind wrappers that pass every call on
// but the one a test makes fail, registered in their classes' place: how the capture graph's
// steps that the real objects never refuse are made to fail.
#pragma once

#include "platform/com/unknown.h"

namespace capturegraph_testing {

enum class FailingStep {
    None,
    SetFiltergraph,
    AddCaptureFilter,  // AddFilter of the filter named "Video Capture"
    RenderStream,
    PutOwner,
    Run,
};

// Puts the wrappers in place of CLSID_FilterGraph and CLSID_CaptureGraphBuilder2; `step` is
// refused with E_FAIL. The platform's classes come back with ksproxy::RegisterClasses().
void FailNext(FailingStep step);

}  // namespace capturegraph_testing
