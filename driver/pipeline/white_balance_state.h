// The white-balance loop's record, one per device inside the camera context. Property requests
// (the WhiteBalance setting, the tuning item) change it while the processing thread runs the loop,
// so every field is a Shared value: each access is one relaxed atomic load or store, which is what
// a plain 32-bit field is on the camera's original platform, and no lock is taken.
#pragma once

#include <atomic>
#include <type_traits>

#include "platform/kernel/types.h"

template <typename T>
class Shared {
  public:
    Shared() = default;
    Shared(const Shared&) = default;
    // Copying one shared value into another is a load and a store: write it out (T(other)).
    Shared& operator=(const Shared&) = delete;
    operator T() const {
        return std::atomic_ref<T>(const_cast<T&>(value_)).load(std::memory_order_relaxed);
    }
    Shared& operator=(T value) {
        std::atomic_ref<T>(value_).store(value, std::memory_order_relaxed);
        return *this;
    }

  private:
    T value_;
};
static_assert(sizeof(Shared<ULONG>) == 4 && sizeof(Shared<UCHAR>) == 1);
static_assert(std::is_trivially_copyable_v<Shared<ULONG>>);

constexpr ULONG kWbMaxBlocks = 96;  // the per-block tables; larger grids are not measured
constexpr ULONG kWbClasses = 4;
constexpr ULONG kWbWindows = 9;
constexpr ULONG kWbNoClass = 4;

// Class codes of the per-block class byte.
constexpr UCHAR kWbClassOutsideBand = 5;
constexpr UCHAR kWbClassBright = 6;
constexpr UCHAR kWbClassCellFirst = 8;  // 8 to 11: member of colour cell 0 to 3
constexpr UCHAR kWbClassUnsorted = 12;
constexpr UCHAR kWbBoosted = 0x80;

// Per-block flag bits.
constexpr UCHAR kWbFlagRedClip = 0x10;
constexpr UCHAR kWbFlagBright = 0x20;
constexpr UCHAR kWbFlagBlueClip = 0x40;

// Decision result flags.
constexpr ULONG kWbClipWeak = 1U << 1;
constexpr ULONG kWbClipStrong = 1U << 2;
constexpr ULONG kWbClipChanging = 1U << 3;
constexpr ULONG kWbTooDark = 1U << 29;
constexpr ULONG kWbForceStep = 1U << 30;
constexpr ULONG kWbStop = 1U << 31;

// Estimator option bits.
constexpr ULONG kWbColourCells = 1;
constexpr ULONG kWbBrightBoost = 2;

// One illuminant class: q0 to q13 from the configuration and the slope computed from them.
struct IlluminantClass {
    Shared<LONG> q[14];
    Shared<LONG> slope;
};
static_assert(sizeof(IlluminantClass) == 60);

struct BlockRecord {
    Shared<ULONG> red;
    Shared<ULONG> green;
    Shared<ULONG> blue;
    Shared<ULONG> count;
};

struct ClassSummary {
    Shared<ULONG> count;
    Shared<ULONG> red;
    Shared<ULONG> green;
    Shared<ULONG> blue;
};

// The block grid record, returned as it stands by tuning command 74.
struct BlockGrid {
    Shared<ULONG> width;
    Shared<ULONG> height;
    Shared<ULONG> lowLevel;
    Shared<ULONG> highLevel;
    Shared<ULONG> blockWidth;
    Shared<ULONG> blockHeight;
    Shared<ULONG> columns;
    Shared<ULONG> rows;
    Shared<ULONG> left;
    Shared<ULONG> top;
    Shared<ULONG> stepX;
    Shared<ULONG> stepY;
    Shared<ULONG> ceiling;
    Shared<ULONG> topPercent;
    Shared<ULONG> bottomPercent;
    Shared<ULONG> spare15;
    Shared<ULONG> minimumClassSize;
    Shared<ULONG> spare100;
    Shared<ULONG> spare5;
    Shared<ULONG> newRed;
    Shared<ULONG> newBlue;
    Shared<ULONG> currentClass;
    Shared<ULONG> average[4];  // red, green, green, blue of the last estimate
    Shared<ULONG> resultClass;
    Shared<ULONG> classRadius;
    Shared<ULONG> boostPercent;
    Shared<ULONG> boostWeight;
    Shared<ULONG> classWeight[kWbClasses];
    Shared<ULONG> spare0;
    Shared<ULONG> finalRedWeight;
    Shared<ULONG> finalBlueWeight;
    ClassSummary classes[12];  // 0-3 classes, 4 none, 6 bright, 8-11 colour cells
    Shared<ULONG> cellClass[4];
    Shared<UCHAR> blockClass[kWbMaxBlocks];
    Shared<UCHAR> blockFlag[kWbMaxBlocks];
    Shared<ULONG> spareTail;
};
static_assert(sizeof(BlockGrid) == 552);

// What each statistics pass leaves for the next.
struct WhiteBalanceHistory {
    Shared<ULONG> frameAverage[3];  // as measured, before any normalisation
    Shared<ULONG> average[3];       // red, green, blue
    Shared<ULONG> previousAverage[3];
    Shared<ULONG> normalised[3];
    Shared<ULONG> previousNormalised[3];
    Shared<ULONG> gains[3];
    Shared<ULONG> clippedRed;
    Shared<ULONG> clippedBlue;
    Shared<ULONG> previousClippedRed;
    Shared<ULONG> previousClippedBlue;
};

// The colour cells of one estimate: a 32 x 32 grid over the balancing gains. Each estimate takes
// its own from pool, so two cameras never count into each other's cells and the device extension
// stays within its registered size.
struct ColourCells {
    UCHAR count[1024];
    USHORT sumRed[1024];
    USHORT sumBlue[1024];
};

struct WhiteBalanceState {
    Shared<ULONG> mode;   // 0 to 8
    Shared<ULONG> state;  // 0, 2 or 3
    Shared<ULONG> current[3];
    Shared<ULONG> target[3];
    Shared<ULONG> step[3];
    Shared<ULONG> tableGains[3];
    Shared<ULONG> gainsActive;
    Shared<ULONG> appliedGains[3];  // last written to the bridge's gain registers

    Shared<ULONG> convergeRatio;
    Shared<ULONG> stableRadius;
    Shared<ULONG> holeCount;
    Shared<ULONG> setGainPeriod;  // N
    Shared<ULONG> stateCountSlot;
    Shared<ULONG> changeClipSlot;
    Shared<ULONG> holeCounter;
    Shared<ULONG> freeTake;
    Shared<ULONG> rate;
    Shared<ULONG> settleCountdown;
    Shared<ULONG> noResultCountdown;
    Shared<ULONG> noResultReload;
    Shared<ULONG> changeRadius;
    Shared<ULONG> changeLimit;
    Shared<ULONG> bonusBase;
    Shared<ULONG> countdownReload;
    Shared<ULONG> stepClip;
    Shared<ULONG> clipPercentA;
    Shared<ULONG> clipPercentV;
    Shared<ULONG> clipPercentVMinimum;
    Shared<ULONG> clipPercentW;
    Shared<ULONG> blockClipPercent;
    Shared<ULONG> thresholdOffset;
    Shared<ULONG> sourceFlipLimit;
    Shared<ULONG> modeSwitching;
    Shared<ULONG> alternateMode;
    Shared<ULONG> estimatorOptions;
    Shared<ULONG> lastClass;
    Shared<ULONG> flipCount;
    Shared<ULONG> sourceIsWindows;
    Shared<ULONG> overlayMask;
    Shared<ULONG> overlayCells;
    Shared<ULONG> rateBase;
    Shared<ULONG> inertValues[8];  // tuning values the loop keeps but does not use

    // The clip detector's findings for the decision.
    Shared<ULONG> flaggedRed;
    Shared<ULONG> flaggedBlue;
    Shared<ULONG> recordedRed;
    Shared<ULONG> recordedBlue;
    Shared<ULONG> measuredBlocks;  // blocks of the last pass

    BlockGrid grid;
    IlluminantClass classes[kWbClasses];
    BlockRecord blocks[kWbMaxBlocks + 1];  // the record after the last block: current gains
    WhiteBalanceHistory history;
    Shared<UCHAR> redTable[256];
    Shared<UCHAR> blueTable[256];
};
