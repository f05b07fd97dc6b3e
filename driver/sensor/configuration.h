// The sensor configuration block: the tuning values of the detected sensor type, read value by
// value from the device's "DefaultConfig\<name>" key. Every value has a fixed slot; multi-byte
// numbers are little-endian on the wire and stored as such (the driver runs little-endian).
#pragma once

#include <cstddef>

#include "platform/kernel/types.h"

// Configuration state bits (CameraContext::configState).
constexpr ULONG kBlockLoaded = 0x01;
constexpr ULONG kSettingsLoaded = 0x02;

constexpr ULONG kConfigurationValueCount = 141;
constexpr ULONG kNoiseTableCount = 63;
constexpr ULONG kMaxRegisterPairs = 80;

struct SensorConfiguration {
    UCHAR MasterMode;
    UCHAR MirrorFlip[2];  // the sensor's mirror/flip register; its shadow once a module runs
    UCHAR I2c[3];         // bridge registers 0x61, 0x65, 0x60: bus address, speed, command
    UCHAR ColorCorrection[10];
    UCHAR RgbGammaN0[9];
    UCHAR RgbGammaN1[9];
    UCHAR BulbColorCorrection[10];
    UCHAR BulbRgbGammaN0[9];
    UCHAR BulbRgbGammaN1[9];
    UCHAR FrameRate[8];  // one (a, b) pair per operating mode
    UCHAR Crt[5];        // Brightness, Contrast, Gamma, Saturation, Sharpness presets
    UCHAR Lcd[5];
    UCHAR HopeAverage[2];
    UCHAR SHighBound;
    UCHAR nBaseGain;
    ULONG MinimumGain;
    ULONG NormalMaximumGain[3];
    ULONG LowLightMaximumGain;
    UCHAR ComDct[9];
    UCHAR BLFlag;
    UCHAR BLValue[2];
    ULONG nAWBCalType;
    ULONG nAWBConvergeRatio;
    ULONG nAWBStableRadius;
    ULONG nAWBStableHoleNu;
    ULONG nAWBSetGainPerNFrames;
    ULONG nAWBStateNu;
    ULONG nAWBChangeClip;
    ULONG KVNTTemp[4][14];
    UCHAR NoiseFlag;
    UCHAR Noise[kNoiseTableCount][10];  // Noise00 .. Noise68: [format index * 9 + situation]
    UCHAR ResFlag;                      // 0 to 6: the picture size the video pin offers first
    UCHAR SStepAdd[5];
    UCHAR SGainAdd[5];
    UCHAR SStepReduce[5];
    UCHAR SGainReduce[5];
    UCHAR GS0[26];
    UCHAR GS1[22];
    UCHAR GS2[22];
    ULONG MinG0[26];
    ULONG MaxG0[26];
    ULONG MinG1[22];
    ULONG MaxG1[22];
    ULONG MinG2[22];
    ULONG MaxG2[22];
    UCHAR DataSumPar[4];
    UCHAR ODAEGFlag[2];
    UCHAR GAMMA[16][17];
    UCHAR VGATOCIFQCIFFlag;  // nonzero: 352 x 288 and 176 x 144 pictures are made from 640 x 480
    UCHAR BackLightWeight[9];
    UCHAR NormalWeight[9];
    UCHAR AWBGetSetSet[3];
    UCHAR AWBStop[2];
    UCHAR GainTest[3];
    UCHAR nCPUMHz[30];
    UCHAR AWBBiasR;
    UCHAR AWBBiasB;
    ULONG nJpegFlag;  // JPEG decoder options; bit 2: fast colour path
    UCHAR SN4417GainOption;
    UCHAR RegCnt;
    UCHAR Reg[2 * kMaxRegisterPairs];  // (register, value) pairs written at start-up
};

// One value of the block: its registry name and its slot.
struct ConfigurationValue {
    const char16_t* name;
    ULONG offset;
    ULONG length;
};

// The 141 values in block order, the order they are read in.
extern const ConfigurationValue kConfigurationValues[kConfigurationValueCount];
