// AM_MEDIA_TYPE: the type of the data on a pin connection. Its format block (and pUnk, unused
// here) are owned by the record; blocks and records handed across an interface come from the
// task allocator, so whichever module receives them can free them.
#pragma once

#include "platform/com/unknown.h"
#include "platform/streamclass/ksmedia.h"

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};

using VIDEOINFOHEADER = KS_VIDEOINFOHEADER;
using BITMAPINFOHEADER = KS_BITMAPINFOHEADER;

// Frees the format block and pUnk of `type`, leaving the record itself (and its GUIDs) in place.
void FreeMediaType(AM_MEDIA_TYPE& type);
// Frees the format block and the record, which came from CreateMediaType or the task allocator.
void DeleteMediaType(AM_MEDIA_TYPE* type);
// A deep copy into `target`, whose old contents are not freed; E_OUTOFMEMORY leaves it zeroed.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// A deep copy on the task allocator, or nullptr.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);

namespace dshow {

// Whether `type` is within `partial`: GUID_NULL in the partial type's major type, subtype or
// format type accepts any value there.
bool MediaTypeMatchesPartial(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE& partial);
// Whether the two types are the same, format block included.
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);
// The video-info header of a FORMAT_VideoInfo type whose block is large enough, or nullptr.
const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& type);

}  // namespace dshow
