// Copying the latest frame out of the sample grabber.
#include <chrono>
#include <new>
#include <thread>

#include "capturegraph/capture_graph.h"

HRESULT ReadCurrentFrame(std::vector<BYTE>* frame) {
    if (captureGraph.sampleGrabber == nullptr) {
        return E_POINTER;  // a data source that went on without a grabber has none to ask
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    LONG size = 0;
    HRESULT result = captureGraph.sampleGrabber->GetCurrentBuffer(&size, nullptr);
    if (SUCCEEDED(result) && size == 0) {
        // No sample has passed yet: once more, a little later.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        result = captureGraph.sampleGrabber->GetCurrentBuffer(&size, nullptr);
    }
    if (FAILED(result)) {
        return result;
    }
    if (size <= 0) {
        return E_FAIL;
    }
    try {
        frame->assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return captureGraph.sampleGrabber->GetCurrentBuffer(&size,
                                                        reinterpret_cast<LONG*>(frame->data()));
}
