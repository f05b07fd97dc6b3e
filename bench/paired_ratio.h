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
    // Every other round runs the measured side first, for sides whose runs are long enough that
    // what one leaves behind (caches, the scheduler's view of its threads) weighs on the next.
    bool alternateOrder = false;
};

// `reference` and `measured` each run once a round and return what that run cost, in any unit
// both share (their own timing leaves out what they do before and after the part measured).
template <typename Reference, typename Measured>
double MedianRatio(Reference reference, Measured measured, Rounds rounds) {
    std::vector<double> ratios;
    ratios.reserve(static_cast<std::size_t>(rounds.rounds));
    for (int round = 0; round < rounds.warmUp + rounds.rounds; ++round) {
        double referenceCost;
        double measuredCost;
        if (rounds.alternateOrder && round % 2 == 1) {
            measuredCost = measured();
            referenceCost = reference();
        } else {
            referenceCost = reference();
            measuredCost = measured();
        }
        if (round >= rounds.warmUp && referenceCost > 0) {
            ratios.push_back(measuredCost / referenceCost);
        }
    }
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    return ratios[ratios.size() / 2];
}

// The same with each run timed as a whole; `prepare` runs untimed before each measured run.
template <typename Reference, typename Prepare, typename Measured>
double PairedRatio(Reference reference, Prepare prepare, Measured measured, Rounds rounds) {
    using Clock = std::chrono::steady_clock;
    const auto timed = [](auto& run) {
        const auto start = Clock::now();
        run();
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    return MedianRatio([&] { return timed(reference); },
                       [&] {
                           prepare();
                           return timed(measured);
                       },
                       rounds);
}

}  // namespace bench
