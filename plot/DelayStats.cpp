/*
 * Counts delays in an ordered map keyed by multiples of FQuantum, from which percentiles and the
 * histogram are read by walking the keys upward. When the map grows too large, Coarsen merges keys
 * and doubles FQuantum, so a key has meaning only together with the current quantum. The maximum
 * and the step counters are taken from the delay before it is rounded to a key, so coarsening
 * leaves them exact.
 */
#include "plot/DelayStats.h"

#include <algorithm>
#include <cmath>

namespace {

// Whether d lies on a whole, non-zero number of steps (within tolerance).
bool OnStep(double d, double step, double tolerance) {
    // With a step of 16 and a tolerance of 1, a delay of 33 gives k = 2 and passes, while 5 gives
    // k = 0 and fails.
    const double k = std::round(d / step);
    return k >= 1 && std::fabs(d - k * step) <= tolerance;
}

double Tolerance(double step, double resolution) {
    return std::max(resolution, step / 16);
}

// The smallest of 1, 2, 5 times a power of ten that is at least x (> 0).
double RoundWidth(double x) {
    // For x = 30 the base is 10 and the result 50. The small slack below keeps rounding error from
    // pushing an exact width up to the next one.
    const double base = std::pow(10.0, std::floor(std::log10(x)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * base >= x * (1 - 1e-12)) return m * base;
    }
    return 10 * base;
}

}  // namespace

TDelayStats::TDelayStats(double resolutionMs, std::size_t timelineLimit)
    : FResolution(resolutionMs > 0 && std::isfinite(resolutionMs) ? resolutionMs : 1.0),
      FQuantum(FResolution),
      FTimeline(timelineLimit) {}

void TDelayStats::Clear() {
    FQuantum = FResolution;
    FCounts.clear();
    FAnswered = FLost = FOnStep16 = FOnStep1 = 0;
    FMax = 0;
    FTimeline.Clear();
}

double TDelayStats::Key(double delay) const {
    return std::round(delay / FQuantum);
}

void TDelayStats::AddAnswer(TPlotTime now, double delayMs) {
    if (!(delayMs > 0)) delayMs = 0;  // also NaN
    // Infinity has to become finite, as it cannot be cast to an integer key.
    if (!std::isfinite(delayMs)) delayMs = 1e12;
    ++FAnswered;
    FMax = std::max(FMax, delayMs);
    if (OnStep(delayMs, 16, Tolerance(16, FResolution))) ++FOnStep16;
    if (OnStep(delayMs, 1, Tolerance(1, FResolution))) ++FOnStep1;
    ++FCounts[static_cast<std::int64_t>(Key(delayMs))];
    if (FCounts.size() > kMaxDistinct) Coarsen();
    FTimeline.Add(kDelaySeries, now, delayMs);
}

void TDelayStats::AddLost(TPlotTime now) {
    ++FLost;
    FTimeline.Add(kLostSeries, now, 1);
}

void TDelayStats::Coarsen() {
    // Shrinking to half the limit leaves room for new values, so merging does not recur at each
    // one. Keys 3 and 4 both become 2.
    while (FCounts.size() > kMaxDistinct / 2) {
        std::map<std::int64_t, std::uint64_t> coarser;
        for (const auto& [key, count] : FCounts) {
            coarser[static_cast<std::int64_t>(std::round(static_cast<double>(key) / 2))] += count;
        }
        FCounts.swap(coarser);
        FQuantum *= 2;
    }
}

std::optional<double> TDelayStats::Percentile(double p) const {
    if (FAnswered == 0) return std::nullopt;
    const double exact = std::clamp(p, 0.0, 100.0) / 100 * static_cast<double>(FAnswered);
    // Five answers at p = 50 give 2.5, so rank 3; the floor of 1 makes p = 0 return the smallest
    // delay.
    const auto rank = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(exact)));
    std::uint64_t seen = 0;
    for (const auto& [key, count] : FCounts) {
        seen += count;
        if (seen >= rank) return static_cast<double>(key) * FQuantum;
    }
    return static_cast<double>(FCounts.rbegin()->first) * FQuantum;
}

TDelaySummary TDelayStats::Summary() const {
    TDelaySummary s;
    s.Answered = FAnswered;
    s.Lost = FLost;
    s.P50 = Percentile(50).value_or(0);
    s.P99 = Percentile(99).value_or(0);
    s.Max = FMax;
    return s;
}

TDelayHistogram TDelayStats::Histogram(std::size_t maxBuckets) const {
    TDelayHistogram h;
    if (FCounts.empty()) return h;
    maxBuckets = std::max<std::size_t>(maxBuckets, 1);
    const double lo = static_cast<double>(FCounts.begin()->first) * FQuantum;
    const double hi = static_cast<double>(FCounts.rbegin()->first) * FQuantum;
    // A width below FQuantum would leave gaps between the counted values. Delays from 3 to 47 in
    // 20 buckets ask for 2.2 and get 5.
    double width = RoundWidth(std::max((hi - lo) / static_cast<double>(maxBuckets), FQuantum));
    double start = 0;
    std::size_t buckets = 0;
    for (;;) {
        start = std::floor(lo / width) * width;
        buckets = static_cast<std::size_t>(std::floor((hi - start) / width)) + 1;
        if (buckets <= maxBuckets) break;
        // Aligning the start down can cost an extra bucket. The factor 1.5 moves 1 to 2, 2 to 5
        // and 5 to 10.
        width = RoundWidth(width * 1.5);  // the next round width
    }
    for (std::size_t i = 0; i <= buckets; ++i)
        h.Edges.push_back(start + width * static_cast<double>(i));
    h.Counts.assign(buckets, 0);
    for (const auto& [key, count] : FCounts) {
        const double v = static_cast<double>(key) * FQuantum;
        auto i = static_cast<std::size_t>(std::max(0.0, std::floor((v - start) / width)));
        h.Counts[std::min(i, buckets - 1)] += count;
    }
    return h;
}

TDelaySteps TDelayStats::Steps() const {
    if (FAnswered < kMinAnswersForSteps) return TDelaySteps::None;
    const auto mostly = [this](std::uint64_t on) { return on * 4 >= FAnswered * 3; };
    // The 16 ms test goes first because multiples of 16 are whole milliseconds too.
    if (mostly(FOnStep16)) return TDelaySteps::Ms16;
    // With a 1 ms clock the tolerance would be a full step, so nearly every delay would match.
    if (FResolution * 4 <= 1.0 && mostly(FOnStep1)) return TDelaySteps::Ms1;
    return TDelaySteps::None;
}

std::string DelayStepsText(TDelaySteps steps) {
    switch (steps) {
        case TDelaySteps::Ms16:
            return "answers arrive in 16 ms steps: the adapter's latency timer";
        case TDelaySteps::Ms1:
            return "answers arrive in 1 ms steps: the adapter's latency timer";
        case TDelaySteps::None:
            break;
    }
    return "";
}
