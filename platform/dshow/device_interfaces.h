// Interfaces a capture device's filter and pins offer: the stream format, the video control
// (still trigger), the processing amplifier, and the property pages of the filter.
#pragma once

#include "platform/dshow/filter_interfaces.h"

using VIDEO_STREAM_CONFIG_CAPS = KS_VIDEO_STREAM_CONFIG_CAPS;

// On an output pin.
struct IAMStreamConfig : IUnknown {
    virtual HRESULT SetFormat(AM_MEDIA_TYPE* type) = 0;
    // The current format (or the preferred one before any is set), for DeleteMediaType.
    virtual HRESULT GetFormat(AM_MEDIA_TYPE** type) = 0;
    // `size`: bytes of the caps record GetStreamCaps writes (sizeof(VIDEO_STREAM_CONFIG_CAPS)).
    virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
    virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) = 0;
};

constexpr LONG VideoControlFlag_FlipHorizontal = 0x0001;
constexpr LONG VideoControlFlag_FlipVertical = 0x0002;
constexpr LONG VideoControlFlag_ExternalTriggerEnable = 0x0004;
constexpr LONG VideoControlFlag_Trigger = 0x0008;

// On the filter; each call names the pin it is about.
struct IAMVideoControl : IUnknown {
    virtual HRESULT GetCaps(IPin* pin, LONG* flags) = 0;
    virtual HRESULT SetMode(IPin* pin, LONG mode) = 0;
    virtual HRESULT GetMode(IPin* pin, LONG* mode) = 0;
    virtual HRESULT GetCurrentActualFrameRate(IPin* pin, LONGLONG* timePerFrame) = 0;
    virtual HRESULT GetMaxAvailableFrameRate(IPin* pin, LONG index, SIZE dimensions,
                                             LONGLONG* timePerFrame) = 0;
    // *list is a task-allocator array of *count frame times, which the caller frees.
    virtual HRESULT GetFrameRateList(IPin* pin, LONG index, SIZE dimensions, LONG* count,
                                     LONGLONG** list) = 0;
};

enum VideoProcAmpProperty : LONG {
    VideoProcAmp_Brightness = 0,
    VideoProcAmp_Contrast = 1,
    VideoProcAmp_Hue = 2,
    VideoProcAmp_Saturation = 3,
    VideoProcAmp_Sharpness = 4,
    VideoProcAmp_Gamma = 5,
    VideoProcAmp_ColorEnable = 6,
    VideoProcAmp_WhiteBalance = 7,
    VideoProcAmp_BacklightCompensation = 8,
    VideoProcAmp_Gain = 9,
};
constexpr LONG VideoProcAmp_Flags_Auto = 0x0001;
constexpr LONG VideoProcAmp_Flags_Manual = 0x0002;

struct IAMVideoProcAmp : IUnknown {
    virtual HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                             LONG* capsFlags) = 0;
    virtual HRESULT Set(LONG property, LONG value, LONG flags) = 0;
    virtual HRESULT Get(LONG property, LONG* value, LONG* flags) = 0;
};

// A counted array of GUIDs on the task allocator; the caller frees pElems.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

struct ISpecifyPropertyPages : IUnknown {
    virtual HRESULT GetPages(CAUUID* pages) = 0;
};
