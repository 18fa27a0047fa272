/*
 * Feeds TDelayStats with made-up answers and losses and checks what it derives from them:
 * percentiles, histogram, step detection and the timeline. Answers enter as a time and a delay,
 * losses as a time alone, so losses are counted but do not shift the percentiles. The resolution
 * given to the constructor matters to both step detection and the counting step.
 */
#include <gtest/gtest.h>

#include <random>

#include "plot/DelayStats.h"

namespace {

// Without answers Percentile is empty while the summary shows 0. The delays go in from high to
// low, so the result cannot rest on arrival order. Of 100 values, 0.1 percent is rank 0.1, rounded
// up to 1, the smallest.
TEST(DelayStats, PercentilesByNearestRankAndMax) {
    TDelayStats s;
    EXPECT_FALSE(s.Percentile(50));
    EXPECT_EQ(s.Summary().P50, 0);
    for (int d = 100; d >= 1; --d) s.AddAnswer(d, d);
    s.AddLost(200);
    s.AddLost(300);
    const TDelaySummary sum = s.Summary();
    EXPECT_EQ(sum.Answered, 100u);
    EXPECT_EQ(sum.Lost, 2u);
    EXPECT_EQ(sum.P50, 50);
    EXPECT_EQ(sum.P99, 99);
    EXPECT_EQ(sum.Max, 100);
    EXPECT_EQ(s.Percentile(100), 100);
    EXPECT_EQ(s.Percentile(0.1), 1);
}

TEST(DelayStats, HistogramHasRoundEdgesAndEveryAnswer) {
    TDelayStats s;
    for (int d = 0; d < 100; ++d) s.AddAnswer(0, d);
    TDelayHistogram h = s.Histogram(10);
    ASSERT_EQ(h.Counts.size(), 10u);
    ASSERT_EQ(h.Edges.size(), 11u);
    EXPECT_EQ(h.Edges.front(), 0);
    EXPECT_EQ(h.Edges.back(), 100);
    for (const auto c : h.Counts) EXPECT_EQ(c, 10u);

    // Equal delays have no range to divide, so they share a single bin one counting step wide, 37
    // to 38.
    TDelayStats one;
    one.AddAnswer(0, 37);
    one.AddAnswer(0, 37);
    h = one.Histogram();
    ASSERT_EQ(h.Counts.size(), 1u);
    EXPECT_EQ(h.Edges, (std::vector<double>{37, 38}));
    EXPECT_EQ(h.Counts[0], 2u);

    TDelayStats wide;
    wide.AddAnswer(0, 3);
    wide.AddAnswer(0, 4001);
    h = wide.Histogram(20);
    EXPECT_LE(h.Counts.size(), 20u);
    EXPECT_LE(h.Edges.front(), 3);
    // The last edge must lie strictly above the largest delay, as a bin does not include its upper
    // edge.
    EXPECT_GT(h.Edges.back(), 4001);
    EXPECT_EQ(h.Counts.front() + h.Counts.back(), 2u);
    EXPECT_TRUE(TDelayStats().Histogram().Edges.empty());
}

struct TStepCase {
    const char* What;
    // Step of the clock that measured the delays, in ms. The same pattern shows 1 ms steps at
    // 0.001 but None at 1, where whole milliseconds come from the clock itself.
    double Resolution;
    std::vector<double> Pattern;  // repeated to 60 answers
    TDelaySteps Expected;
};

TEST(DelayStats, FindsTheSteps) {
    const TStepCase cases[] = {
        {"latency timer 16 ms", 1, {16, 17, 15, 16, 32, 31, 16, 48}, TDelaySteps::Ms16},
        {"a spread", 1, {3, 9, 14, 22, 27, 35, 40, 44, 51, 58, 61, 70}, TDelaySteps::None},
        {"fast adapter, millisecond clock", 1, {0, 1, 2, 1, 1, 0}, TDelaySteps::None},
        {"latency timer 1 ms, microsecond clock",
         0.001,
         {1.01, 2.0, 0.98, 3.03, 1.0},
         TDelaySteps::Ms1},
        {"same delays, millisecond clock", 1, {1.01, 2.0, 0.98, 3.03, 1.0}, TDelaySteps::None},
        {"a spread, microsecond clock", 0.001, {1.3, 2.5, 0.7, 3.4, 1.6, 2.2}, TDelaySteps::None},
    };
    for (const TStepCase& c : cases) {
        TDelayStats s(c.Resolution);
        for (int i = 0; s.Summary().Answered < 60; ++i) {
            s.AddAnswer(i, c.Pattern[static_cast<std::size_t>(i) % c.Pattern.size()]);
            // One answer short of the minimum, even a clear pattern must still give None.
            if (s.Summary().Answered == TDelayStats::kMinAnswersForSteps - 1) {
                EXPECT_EQ(s.Steps(), TDelaySteps::None) << c.What << ": too few answers";
            }
        }
        EXPECT_EQ(s.Steps(), c.Expected) << c.What;
    }
    EXPECT_EQ(DelayStepsText(TDelaySteps::Ms16),
              "answers arrive in 16 ms steps: the adapter's latency timer");
    EXPECT_EQ(DelayStepsText(TDelaySteps::Ms1),
              "answers arrive in 1 ms steps: the adapter's latency timer");
    EXPECT_EQ(DelayStepsText(TDelaySteps::None), "");
}

TEST(DelayStats, ManyDistinctDelaysCoarsenTheCountingStep) {
    TDelayStats s(0.001);
    std::mt19937 rng(5);
    // Delays fall on 0.001 steps from 0 to 9999.999, far more distinct values than the other tests
    // use. The fixed seed keeps the run repeatable.
    for (int i = 0; i < 200000; ++i) s.AddAnswer(i, (rng() % 10000000) / 1000.0);
    EXPECT_GT(s.Quantum(), 0.001);
    const double p50 = *s.Percentile(50);
    EXPECT_NEAR(p50, 5000, 50);
    EXPECT_NEAR(s.Summary().Max, 10000, 1);
}

TEST(DelayStats, TimelineHoldsDelaysAndLosses) {
    TDelayStats s(1, 3);
    s.AddAnswer(10, 5);
    s.AddLost(20);
    s.AddAnswer(30, -4);  // a negative delay counts as 0
    // Delays and losses are separate series, so index 1 of the delays is the answer at time 30,
    // not the loss at 20.
    const TPlotHistory& t = s.Timeline();
    ASSERT_EQ(t.Size(TDelayStats::kDelaySeries), 2u);
    EXPECT_EQ(t.Value(TDelayStats::kDelaySeries, 1), 0);
    EXPECT_EQ(t.Time(TDelayStats::kLostSeries, 0), 20);
    s.Clear();
    EXPECT_EQ(s.Timeline().SeriesCount(), 0u);
    EXPECT_EQ(s.Summary().Lost, 0u);
}

}  // namespace
