/*
 * Turns a link test's delay counts and its port's latency timer into a histogram, step detection,
 * a warning line and JSON fields.
 */
#include "cli/DelayFacts.h"

#include "plot/LatencyTimer.h"

std::string TDelayFacts::Warning() const {
    std::string text = DelayStepsText(Steps);
    // Advice alone makes no warning: without steps in the delays the result stays empty, even
    // where the timer is known.
    if (text.empty()) return text;
    if (!LatencyAdvice.empty()) text += " (" + LatencyAdvice + ")";
    return text;
}

TDelayFacts DelayFactsOf(const std::string& port,
                         const std::map<std::int32_t, std::uint64_t>& delays,
                         const std::string& root) {
    TDelayFacts f;
    f.LatencyTimerMs = ReadLatencyTimer(port, root);
    if (f.LatencyTimerMs)
        f.LatencyAdvice = LatencyTimerAdvice(LatencyTimerTty(port, root), *f.LatencyTimerMs);
    TDelayStats stats(1.0, 1000);  // its timeline is not looked at here: kept small
    for (const auto& [delay, count] : delays) {
        // Replays the counts one answer at a time, so {16: 3} becomes three AddAnswer(0, 16)
        // calls.
        for (std::uint64_t i = 0; i < count; ++i) stats.AddAnswer(0, delay);
    }
    f.Histogram = stats.Histogram();
    f.Steps = stats.Steps();
    return f;
}

void AddDelayFacts(nlohmann::ordered_json& j, const TDelayFacts& f) {
    if (f.LatencyTimerMs) j["latency_timer_ms"] = *f.LatencyTimerMs;
    j["histogram"] = {{"edges_ms", f.Histogram.Edges}, {"counts", f.Histogram.Counts}};
}
