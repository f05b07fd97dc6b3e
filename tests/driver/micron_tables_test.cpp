// Module 0's exposure tables, every entry, against the published tuning of the sensor: (first
// timing value, second timing value, integration rows) per flicker mode.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/sensor/sensor_module.h"
#include "driver/sensor/sensor_modules.h"

namespace {

// One tuning-sheet entry, in the order it is written: "51/11/128" gives first 51, second 11,
// integration 128.
struct Triple {
    ULONG first;
    ULONG second;
    ULONG integration;
};

// "a/b/c; a/b/c; ..." as written in the sensor's tuning sheet.
std::vector<Triple> Parse(const std::string& text) {
    // Splits on ';' and reads each item with stream extraction, which skips the leading space
    // after each separator.
    std::vector<Triple> entries;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ';')) {
        Triple t{};
        char slash1 = 0;
        char slash2 = 0;
        std::istringstream one(item);
        one >> t.first >> slash1 >> t.second >> slash2 >> t.integration;
        // A malformed entry is reported but still appended, so the count check below also sees it.
        EXPECT_TRUE(one && slash1 == '/' && slash2 == '/') << "bad entry '" << item << "'";
        entries.push_back(t);
    }
    return entries;
}

const char* const kFlicker1 =
    "51/11/128; 51/11/256; 51/11/384; 51/11/512; 23/208/512; 23/403/512; 23/403/512; "
    "23/598/512; 23/598/512; 23/793/512; 23/793/512; 23/793/512; 23/989/512; 23/831/625; "
    "23/991/625; 23/991/625; 23/831/750; 23/836/810; 23/731/1000; 23/731/1200; 23/731/1400; "
    "23/731/1600";
// Mode 0's table is these four entries followed by all of mode 1's, 26 in all.
const char* const kFlicker0Head = "51/11/8; 51/11/16; 51/11/32; 51/11/64";
const char* const kFlicker2 =
    "37/25/150; 37/25/300; 37/25/450; 55/113/544; 55/113/544; 55/334/544; 55/334/544; "
    "55/334/544; 55/334/544; 55/555/544; 55/555/544; 55/555/544; 55/775/544; 55/996/544; "
    "55/762/784; 55/762/784; 55/762/784; 55/915/784; 55/763/940; 55/1019/940; 55/933/1128; "
    "55/1004/1354";

TEST(MicronTablesTest, EveryEntryOfEveryFlickerModeIsTheSensorsTuning) {
    // Builds that 26-entry list by appending mode 1 after the head.
    std::vector<Triple> mode0 = Parse(kFlicker0Head);
    const std::vector<Triple> mode1 = Parse(kFlicker1);
    mode0.insert(mode0.end(), mode1.begin(), mode1.end());
    const std::vector<Triple> expected[3] = {mode0, mode1, Parse(kFlicker2)};
    for (ULONG mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(::testing::Message() << "flicker mode " << mode);
        const ExposureTable table = ModuleExposureTable(kModuleMicron, mode);
        // Asserted before the loop so a short table stops this check instead of indexing past the
        // end of the expected list.
        ASSERT_EQ(table.count, expected[mode].size());
        for (ULONG i = 0; i < table.count; ++i) {
            const ExposureEntry& entry = table.entries[i];
            EXPECT_EQ(entry.first, expected[mode][i].first) << "entry " << i;
            EXPECT_EQ(entry.second, expected[mode][i].second) << "entry " << i;
            EXPECT_EQ(entry.integration, expected[mode][i].integration) << "entry " << i;
            // Set to 1 in every entry of every mode, so it is not listed in the sheet strings.
            EXPECT_EQ(entry.bridge09, 1U) << "entry " << i;
        }
    }
}

}  // namespace
