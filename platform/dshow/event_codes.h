// Codes of the events a graph queues for its application (IMediaEvent) and that filters send
// to it (IMediaEventSink::Notify).
#pragma once

#include "platform/common/win_types.h"

constexpr LONG EC_COMPLETE = 0x01;    // every renderer has reached the end of its stream
constexpr LONG EC_USERABORT = 0x02;   // the user closed the video window
constexpr LONG EC_ERRORABORT = 0x03;  // param1: the HRESULT that stopped the stream
constexpr LONG EC_TIME = 0x04;
constexpr LONG EC_REPAINT = 0x05;
constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
constexpr LONG EC_PAUSED = 0x0E;
constexpr LONG EC_DEVICE_LOST = 0x1F;  // param2: 0 removed, 1 back
