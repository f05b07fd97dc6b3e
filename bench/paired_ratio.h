// A measured operation against a reference, in alternation: one reference run, one measured run,
// round after round, and the median of the rounds' ratios. Drifts in the machine's speed (a busy
// neighbour, a change of clock) then touch both sides of each ratio alike, which two benchmarks
// run seconds apart do not.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

struct Rounds {
    int warmUp = 3;
    int rounds = 21;
};

// `prepare` runs untimed before each measured run.
template <typename Reference, typename Prepare, typename Measured>
double PairedRatio(Reference reference, Prepare prepare, Measured measured, Rounds rounds) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    ratios.reserve(static_cast<std::size_t>(rounds.rounds));
    for (int round = 0; round < rounds.warmUp + rounds.rounds; ++round) {
        const auto referenceStart = Clock::now();
        reference();
        benchmark::ClobberMemory();
        const auto referenceEnd = Clock::now();
        prepare();
        const auto measuredStart = Clock::now();
        measured();
        benchmark::ClobberMemory();
        const auto measuredEnd = Clock::now();
        const double referenceTime =
            std::chrono::duration<double>(referenceEnd - referenceStart).count();
        if (round >= rounds.warmUp && referenceTime > 0) {
            ratios.push_back(std::chrono::duration<double>(measuredEnd - measuredStart).count() /
                             referenceTime);
        }
    }
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    return ratios[ratios.size() / 2];
}

}  // namespace bench
