// TDelayStats: the link test's round-trip delays as a chart wants them: a
// histogram, p50, p99 and max, the delays and losses over time, and whether
// the answers come in the steps of a USB adapter's latency timer.
//
// Who calls it: the link-test chart panel (later), from the link session's
// results: AddAnswer for every answered probe (its delay in milliseconds, as
// finely as the clock gives it), AddLost for every probe counted lost; both
// with the time of the event on the caller's clock. One thread; no Qt.
//
// Memory is bounded: delays are counted per distinct value in steps of the
// clock's resolution; when more than 4096 distinct values are held the step
// doubles (percentiles and the histogram then read to that step). The
// timeline keeps at most its history limit of events (TPlotHistory).
//
// Steps: with at least 20 answers, when three quarters of the delays lie
// within 1/16 of a step (and at least the resolution) of a whole, non-zero
// number of 16 ms steps, Steps() is Ms16; else the same for 1 ms steps
// (looked for only with a clock finer than 0.25 ms; the link test's
// millisecond tick cannot show them). With a clock of 1 ms or finer, delays
// spread evenly fall within those bands at most one time in five, so the
// rule does not fire on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plot/PlotHistory.h"

enum class TDelaySteps { None, Ms1, Ms16 };

// Buckets [Edges[i], Edges[i + 1]) with Counts[i] delays each; Edges has one
// more element than Counts; empty when there are no delays.
struct TDelayHistogram {
    std::vector<double> Edges;
    std::vector<std::uint64_t> Counts;
};

struct TDelaySummary {
    std::uint64_t Answered = 0;
    std::uint64_t Lost = 0;
    double P50 = 0;  // nearest rank; 0 without answers
    double P99 = 0;
    double Max = 0;
};

class TDelayStats {
  public:
    static constexpr std::size_t kMaxDistinct = 4096;
    static constexpr std::size_t kMinAnswersForSteps = 20;
    // Timeline series.
    static constexpr std::size_t kDelaySeries = 0;  // the delay (ms) at each answer
    static constexpr std::size_t kLostSeries = 1;   // 1 at each probe counted lost

    // resolutionMs: the step of the clock the delays are measured with (the
    // link test's tick: 1 ms).
    explicit TDelayStats(double resolutionMs = 1.0,
                         std::size_t timelineLimit = TPlotHistory::kDefaultLimit);

    void AddAnswer(TPlotTime now, double delayMs);  // a negative delay counts as 0
    void AddLost(TPlotTime now);
    void Clear();

    TDelaySummary Summary() const;
    // Nearest-rank percentile (0 < p <= 100) of the delays; none without answers.
    std::optional<double> Percentile(double p) const;
    // At most maxBuckets buckets of a round width (1, 2 or 5 times a power of
    // ten, at least the counting step) from a multiple of the width at or
    // below the smallest delay past the largest.
    TDelayHistogram Histogram(std::size_t maxBuckets = 20) const;
    TDelaySteps Steps() const;
    const TPlotHistory& Timeline() const { return FTimeline; }
    // The counting step now (the resolution, doubled as often as needed).
    double Quantum() const { return FQuantum; }

  private:
    double Key(double delay) const;
    void Coarsen();

    double FResolution;
    double FQuantum;
    std::map<std::int64_t, std::uint64_t> FCounts;  // delay / FQuantum (rounded) -> answers
    std::uint64_t FAnswered = 0;
    std::uint64_t FLost = 0;
    double FMax = 0;
    std::uint64_t FOnStep16 = 0;
    std::uint64_t FOnStep1 = 0;
    TPlotHistory FTimeline;
};

// "answers arrive in 16 ms steps: the adapter's latency timer" (and the 1 ms
// form); "" for None.
std::string DelayStepsText(TDelaySteps steps);
