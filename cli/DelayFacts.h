// What kavlin-cli linktest says about a port's delays beyond the figures: the
// USB adapter's latency timer (sysfs, where the driver has one), a histogram
// of the answered probes' delays, and a warning when the delays sit on the
// timer's steps ("answers arrive in 16 ms steps: the adapter's latency timer").
//
// Plain functions over the link session's delay counts; the root is "/" on a
// running system, a fake tree in tests (plot/LatencyTimer.h).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "plot/DelayStats.h"

struct TDelayFacts {
    std::optional<int> LatencyTimerMs;  // none: no timer for this port
    std::string LatencyAdvice;          // LatencyTimerAdvice's words; "" without a timer
    TDelayHistogram Histogram;          // empty without answers
    TDelaySteps Steps = TDelaySteps::None;
    // The warning line: DelayStepsText, with the advice when there is a timer; "" none.
    std::string Warning() const;
};

// delays: delay (ms) -> answered probes (TLinkSession::Delays).
TDelayFacts DelayFactsOf(const std::string& port,
                         const std::map<std::int32_t, std::uint64_t>& delays,
                         const std::string& root = "/");

// Adds "latency_timer_ms" (only where known) and "histogram" {"edges_ms":
// [...], "counts": [...]} (empty arrays without answers) to a JSON object.
void AddDelayFacts(nlohmann::ordered_json& j, const TDelayFacts& f);
