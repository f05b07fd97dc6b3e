/*
 * Keeps red and blue lookup tables that scale each 8-bit value by its gain relative to green. They
 * are rebuilt only when a gain changes or a rebuild is forced, and are applied to every pixel of a
 * blue-green-red picture.
 */
#include "driver/pipeline/white_balance_internal.h"

namespace {

void BuildTable(Shared<UCHAR>* table, ULONG gain, ULONG green) {
    const ULONG divisor = green != 0 ? green : 1;
    for (ULONG x = 0; x < 256; ++x) {
        // Rounded division: gain 300, green 256 and x 100 give (128 + 30000) / 256 = 117; green 0
        // divides by 1 and results clamp at 255.
        const ULONG value = (divisor / 2 + x * gain) / divisor;
        table[x] = static_cast<UCHAR>(value < 255 ? value : 255);
    }
}

}  // namespace

void BuildPixelTables(WhiteBalanceState& state, ULONG red, ULONG green, ULONG blue, bool force) {
    const bool greenChanged = green != state.tableGains[1];
    // Green is the divisor of both tables, so a change in green rebuilds both.
    if (force || greenChanged || red != state.tableGains[0]) {
        BuildTable(state.redTable, red, green);
    }
    if (force || greenChanged || blue != state.tableGains[2]) {
        BuildTable(state.blueTable, blue, green);
    }
    state.tableGains[0] = red;
    state.tableGains[1] = green;
    state.tableGains[2] = blue;
}

void ApplyPixelTables(WhiteBalanceState& state, UCHAR* picture, ULONG pixels) {
    // One copy per frame: the tables may be rebuilt by a property request meanwhile.
    UCHAR red[256];
    UCHAR blue[256];
    for (ULONG x = 0; x < 256; ++x) {
        red[x] = state.redTable[x];
        blue[x] = state.blueTable[x];
    }
    for (ULONG i = 0; i < pixels; ++i, picture += 3) {
        picture[0] = blue[picture[0]];
        picture[2] = red[picture[2]];
    }
}
