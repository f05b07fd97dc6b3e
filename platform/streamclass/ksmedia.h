// Video layouts of kernel streaming: bitmap and video-info headers, video formats and data
// ranges, the frame information behind a video stream header, and the video property and event
// sets (dropped frames, processing amplifier, still-image trigger).
#pragma once

#include "platform/common/win_types.h"
#include "platform/streamclass/ks.h"

// ---------------------------------------------------------------------------------------------
// Video formats

struct KS_BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // negative: rows top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(KS_BITMAPINFOHEADER) == 40);

constexpr DWORD KS_BI_RGB = 0;
constexpr DWORD KS_BI_BITFIELDS = 3;

struct KS_VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;  // 100-ns units
    KS_BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(KS_VIDEOINFOHEADER) == 88);

struct KS_DATAFORMAT_VIDEOINFOHEADER {
    KSDATAFORMAT DataFormat;
    KS_VIDEOINFOHEADER VideoInfoHeader;
};
static_assert(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) == 152);

// What sizes, crops and frame intervals a video data range covers.
struct KS_VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    LONGLONG MinFrameInterval;
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
};
static_assert(sizeof(KS_VIDEO_STREAM_CONFIG_CAPS) == 128);

struct KS_DATARANGE_VIDEO {
    KSDATARANGE DataRange;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG StreamDescriptionFlags;  // KS_VIDEOSTREAM_*
    ULONG MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_VIDEOINFOHEADER VideoInfoHeader;
};
static_assert(sizeof(KS_DATARANGE_VIDEO) == 296);

// Stream description flags of a video data range.
constexpr ULONG KS_VIDEOSTREAM_PREVIEW = 0x0001;
constexpr ULONG KS_VIDEOSTREAM_CAPTURE = 0x0002;
constexpr ULONG KS_VIDEOSTREAM_STILL = 0x1000;

// ---------------------------------------------------------------------------------------------
// Frame information: the media-specific part behind the stream header of a video read.

struct KS_FRAME_INFO {
    ULONG ExtendedHeaderSize;  // written by the client: bytes of this record
    DWORD dwFrameFlags;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    HANDLE hDirectDraw;
    HANDLE hSurfaceHandle;
    RECT DirectDrawRect;
    DWORD Reserved1;
    DWORD Reserved2;
    DWORD Reserved3;
    DWORD Reserved4;
};
static_assert(sizeof(KS_FRAME_INFO) == 72);

constexpr DWORD KS_VIDEO_FLAG_FRAME = 0x0000;
constexpr DWORD KS_VIDEO_FLAG_FIELD1 = 0x0001;
constexpr DWORD KS_VIDEO_FLAG_FIELD2 = 0x0002;
constexpr DWORD KS_VIDEO_FLAG_I_FRAME = 0x0000;
constexpr DWORD KS_VIDEO_FLAG_P_FRAME = 0x0010;
constexpr DWORD KS_VIDEO_FLAG_B_FRAME = 0x0020;

// ---------------------------------------------------------------------------------------------
// Video property and event sets

constexpr ULONG KSPROPERTY_DROPPEDFRAMES_CURRENT = 0;

struct KSPROPERTY_DROPPEDFRAMES_CURRENT_S {
    KSPROPERTY Property;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    ULONG AverageFrameSize;
};
static_assert(sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S) == 48);

constexpr ULONG KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS = 0;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_CONTRAST = 1;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_HUE = 2;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_SATURATION = 3;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_SHARPNESS = 4;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_GAMMA = 5;

constexpr ULONG KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO = 0x0001;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL = 0x0002;

// The video control set: what a pin can be told (flip, the still trigger) and the mode it is in.
constexpr ULONG KSPROPERTY_VIDEOCONTROL_CAPS = 0;
constexpr ULONG KSPROPERTY_VIDEOCONTROL_MODE = 3;

struct KSPROPERTY_VIDEOCONTROL_CAPS_S {
    KSPROPERTY Property;
    ULONG StreamIndex;
    ULONG VideoControlCaps;  // KS_VideoControlFlag_*
};
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S) == 32);

struct KSPROPERTY_VIDEOCONTROL_MODE_S {
    KSPROPERTY Property;
    ULONG StreamIndex;
    LONG Mode;  // KS_VideoControlFlag_*
};
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S) == 32);

struct KSPROPERTY_VIDEOPROCAMP_S {
    KSPROPERTY Property;
    LONG Value;
    ULONG Flags;
    ULONG Capabilities;
};
static_assert(sizeof(KSPROPERTY_VIDEOPROCAMP_S) == 40);

// The one event of the still-image trigger set: an external trigger (the camera's button).
constexpr ULONG KSEVENT_VIDCAPTOSTI_EXT_TRIGGER = 0;

// ---------------------------------------------------------------------------------------------
// Identifiers

inline constexpr GUID KSDATAFORMAT_TYPE_VIDEO = {
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_RGB24 = {
    0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_RGB565 = {
    0xE436EB7B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_UYVY = {
    0x59565955, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_MJPG = {
    0x47504A4D, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_SPECIFIER_VIDEOINFO = {
    0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

inline constexpr GUID PINNAME_VIDEO_CAPTURE = {
    0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID PINNAME_VIDEO_STILL = {
    0xFB6C428A, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID KSCATEGORY_VIDEO = {
    0x6994AD05, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

inline constexpr GUID PROPSETID_VIDCAP_DROPPEDFRAMES = {
    0xC6E13344, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr GUID PROPSETID_VIDCAP_VIDEOPROCAMP = {
    0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr GUID PROPSETID_VIDCAP_VIDEOCONTROL = {
    0x6A2E0670, 0x28E4, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr GUID KSEVENTSETID_VIDCAPTOSTI = {
    0xDB47DE20, 0xF628, 0x11D1, {0xBA, 0x41, 0x00, 0xA0, 0xC9, 0x0D, 0x2B, 0x05}};
