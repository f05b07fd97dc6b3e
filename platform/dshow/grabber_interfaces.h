// The sample grabber's interface and the callback it calls for each sample.
#pragma once

#include "platform/dshow/filter_interfaces.h"

struct ISampleGrabberCB : IUnknown {
    virtual HRESULT SampleCB(double sampleTime, IMediaSample* sample) = 0;
    virtual HRESULT BufferCB(double sampleTime, BYTE* buffer, LONG length) = 0;
};

struct ISampleGrabber : IUnknown {
    // After one sample the grabber stops passing samples on and tells the graph EC_COMPLETE.
    virtual HRESULT SetOneShot(BOOL oneShot) = 0;
    // The type the input accepts; it may be partial (no format: any size).
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT SetBufferSamples(BOOL bufferThem) = 0;
    // With a null buffer: *size = bytes of the buffered sample (0 before one has passed). With a
    // buffer: copies the sample when *size holds it (E_OUTOFMEMORY otherwise).
    virtual HRESULT GetCurrentBuffer(LONG* size, LONG* buffer) = 0;
    virtual HRESULT GetCurrentSample(IMediaSample** sample) = 0;
    // whichMethod 0: SampleCB, 1: BufferCB; a null callback removes it.
    virtual HRESULT SetCallback(ISampleGrabberCB* callback, LONG whichMethod) = 0;
};
