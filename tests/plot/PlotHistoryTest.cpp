/*
 * Checks a sample store that keeps a bounded run of time and value pairs per series and can reduce
 * an x range to one min/max entry per column. Samples go in through Add, hand-picked or from
 * generators with fixed seeds. For the larger views, Decimate's answer has to equal that of
 * BruteForce, a slow reference that looks at each kept sample; the small cases spell out their
 * answers. Sample numbers keep counting when old samples are dropped, and ranges are half open: x0
 * belongs to them, x1 does not.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "plot/PlotHistory.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Per column min/max by looking at every kept sample: what Decimate must give.
std::vector<TPlotColumn> BruteForce(const TPlotHistory& h, std::size_t series, TPlotAxis axis,
                                    double x0, double x1, int width) {
    std::vector<TPlotColumn> cols;
    const double step = (x1 - x0) / width;
    // Column boundaries as Decimate defines them: the first sample at or after
    // each boundary x.
    auto x = [&](std::uint64_t n) {
        return axis == TPlotAxis::Number ? static_cast<double>(n)
                                         : static_cast<double>(h.Time(series, n));
    };
    std::vector<int> nonFinite;  // columns after the last point holding a NaN or infinity
    for (std::uint64_t n = h.Begin(series); n < h.End(series); ++n) {
        const double xn = x(n);
        if (xn < x0 || xn >= x1) continue;
        // Goes up as long as xn has reached the next boundary: with 0 to 9 over 3 columns, sample
        // 3 lands in column 1. Stopping at width - 1 keeps a rounded last boundary from giving a
        // column too many.
        int c = 0;
        while (c + 1 < width && xn >= x0 + step * (c + 1)) ++c;
        const double v = h.Value(series, n);
        if (!std::isfinite(v)) {
            // Non-finite samples before the first point are not noted, so the first entry never
            // has a break; neither are those sharing the last point's column.
            if (!cols.empty() && cols.back().Column != c) nonFinite.push_back(c);
            continue;
        }
        if (cols.empty() || cols.back().Column != c) {
            // A break when a column between the last point and this one held
            // only non-finite samples.
            const bool gap =
                std::any_of(nonFinite.begin(), nonFinite.end(), [c](int k) { return k < c; });
            nonFinite.clear();
            // In 1, 2, NaN, 3 at one sample per column, the NaN notes column 2, and 3 opens column
            // 3 with a break, as 2 < 3.
            cols.push_back({c, v, v, gap});
        } else {
            cols.back().Min = std::min(cols.back().Min, v);
            cols.back().Max = std::max(cols.back().Max, v);
        }
    }
    return cols;
}

void FillRandom(TPlotHistory& h, std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    TPlotTime t = 1000;
    for (std::size_t i = 0; i < n; ++i) {
        t += static_cast<TPlotTime>(rng() % 3);  // several samples may share a time
        // The cast to int comes before the subtraction, so values run from -10000/7 to 10000/7
        // instead of wrapping round as unsigned.
        double v = static_cast<double>(static_cast<int>(rng() % 20001) - 10000) / 7;
        if (rng() % 97 == 0) v = kNaN;
        if (rng() % 89 == 0) v = (rng() & 1) ? kInf : -kInf;
        h.Add(0, t, v);
    }
}

TEST(PlotHistory, KeepsSamplesInOrderAndTimesNeverGoBack) {
    TPlotHistory h;
    // Adding to series 2 first also brings series 0 and 1 into being, empty, which is why
    // SeriesCount is 3.
    h.Add(2, 100, 1.5);
    h.Add(2, 90, 2.5);  // an earlier time is stored as the last one
    h.Add(2, 200, kNaN);
    EXPECT_EQ(h.SeriesCount(), 3u);
    EXPECT_EQ(h.Size(0), 0u);
    ASSERT_EQ(h.Size(2), 3u);
    EXPECT_EQ(h.Time(2, 1), 100);
    EXPECT_EQ(h.Value(2, 1), 2.5);
    EXPECT_TRUE(std::isnan(h.Value(2, 2)));
    h.Add(TPlotHistory::kMaxSeries, 0, 1);  // ignored
    EXPECT_EQ(h.SeriesCount(), 3u);
}

TEST(PlotHistory, TimesFarApartKeepTheirValue) {
    TPlotHistory h;
    // The steps between neighbours go from 1 to far beyond 32 bits, so a store that kept only
    // small time offsets would fail here.
    const TPlotTime times[] = {std::numeric_limits<TPlotTime>::min() + 5,
                               -1,
                               0,
                               (TPlotTime{1} << 32) - 1,
                               TPlotTime{1} << 40,
                               std::numeric_limits<TPlotTime>::max()};
    for (const TPlotTime t : times) h.Add(0, t, 1);
    for (std::size_t i = 0; i < std::size(times); ++i) EXPECT_EQ(h.Time(0, i), times[i]) << i;
    // 0.5 lies just after the time 0 of sample 2, so the answer is sample 3.
    EXPECT_EQ(h.FirstAtOrAfter(0, 0.5), 3u);
}

TEST(PlotHistory, DropsOldestAtTheLimitAndSaysSoOnce) {
    TPlotHistory h(10);
    // 25 samples at a limit of 10 leave numbers 15 to 24.
    for (int i = 0; i < 25; ++i) h.Add(0, i, i);
    EXPECT_EQ(h.Begin(0), 15u);
    EXPECT_EQ(h.End(0), 25u);
    EXPECT_EQ(h.Value(0, 15), 15);
    EXPECT_EQ(h.Dropped(), 15u);
    EXPECT_TRUE(h.TakeDropNotice());
    EXPECT_FALSE(h.TakeDropNotice());
    h.Add(0, 30, 30);
    EXPECT_FALSE(h.TakeDropNotice());
    EXPECT_EQ(h.DropNoticeText(), "Plot history full: oldest samples dropped (10 per series)");

    // The values kept are then 22, 23, 24 and the 30 just added.
    h.SetLimit(4);  // a smaller limit drops at once
    EXPECT_EQ(h.Size(0), 4u);
    EXPECT_EQ(h.Value(0, h.Begin(0)), 22);
    h.Clear();
    EXPECT_EQ(h.SeriesCount(), 0u);
    // Clear leaves the limit of 4 in force, so the fifth sample drops one.
    for (int i = 0; i < 5; ++i) h.Add(0, i, i);
    EXPECT_TRUE(h.TakeDropNotice());  // after Clear it is said again
}

struct TView {
    TPlotAxis Axis;
    int Width;
    double X0, X1;
};

TEST(PlotHistory, DecimationKeepsMinAndMaxOfEveryColumn) {
    TPlotHistory h;
    FillRandom(h, 70000, 1);
    const double tEnd = static_cast<double>(h.Time(0, h.End(0) - 1));
    // The views include starts before the first sample, an end past the last, columns narrower
    // than a sample, and one that ends at 1000, where the times only begin, so its answer is
    // empty.
    const TView views[] = {
        {TPlotAxis::Number, 800, 0, 70000},     {TPlotAxis::Number, 1000, 12345.5, 12400},
        {TPlotAxis::Number, 7, -50, 100},       {TPlotAxis::Number, 300, 69990, 80000},
        {TPlotAxis::Time, 640, 1000, tEnd + 1}, {TPlotAxis::Time, 1920, 20000.3, 20100.7},
        {TPlotAxis::Time, 1, 3000, 60000},      {TPlotAxis::Time, 10, 0, 1000},
    };
    std::vector<TPlotColumn> cols;
    for (const TView& v : views) {
        h.Decimate(0, v.Axis, v.X0, v.X1, v.Width, cols);
        EXPECT_EQ(cols, BruteForce(h, 0, v.Axis, v.X0, v.X1, v.Width))
            << v.X0 << ".." << v.X1 << " over " << v.Width;
        for (std::size_t i = 1; i < cols.size(); ++i) {
            EXPECT_LT(cols[i - 1].Column, cols[i].Column);  // one entry, two points per column
        }
    }
}

TEST(PlotHistory, DecimationAfterDropsStartsMidGroup) {
    // 23457 samples at a limit of 5001 leave 18456 onwards. That is 2072 past a multiple of 4096,
    // so the oldest group of that size is only partly kept.
    TPlotHistory h(5001);
    FillRandom(h, 23457, 2);
    std::vector<TPlotColumn> cols;
    h.Decimate(0, TPlotAxis::Number, 0, 30000, 37, cols);
    EXPECT_EQ(cols, BruteForce(h, 0, TPlotAxis::Number, 0, 30000, 37));
    // Leaves out just the oldest kept sample and gives each of the other 5000 its own column.
    h.Decimate(0, TPlotAxis::Number, 18457, 23457, 5000, cols);
    EXPECT_EQ(cols, BruteForce(h, 0, TPlotAxis::Number, 18457, 23457, 5000));
}

TEST(PlotHistory, DecimationByTimeOfBurstsAndPauses) {
    // Column edges are searched for from where the last column's width puts
    // them: bursts of equal times and long pauses between must not mislead.
    TPlotHistory h;
    std::mt19937 rng(6);
    TPlotTime t = 0;
    for (int i = 0; i < 40000; ++i) {
        const unsigned r = static_cast<unsigned>(rng() % 100);
        if (r < 3)
            t += static_cast<TPlotTime>(rng() % 5000);  // a pause
        else if (r < 60)
            t += 1;  // else a burst at one time
        h.Add(0, t, static_cast<double>(static_cast<int>(rng() % 2001) - 1000));
    }
    const double end = static_cast<double>(t) + 1;
    std::vector<TPlotColumn> cols;
    // The second view starts before the samples and ends well past them; the last has columns only
    // 1.78 wide, 8900 over 5000.
    for (const TView& v :
         {TView{TPlotAxis::Time, 1000, 0, end}, TView{TPlotAxis::Time, 37, -500, end + 9000},
          TView{TPlotAxis::Time, 640, end / 3, end / 2}, TView{TPlotAxis::Time, 5000, 100, 9000}}) {
        h.Decimate(0, v.Axis, v.X0, v.X1, v.Width, cols);
        EXPECT_EQ(cols, BruteForce(h, 0, v.Axis, v.X0, v.X1, v.Width))
            << v.X0 << ".." << v.X1 << " over " << v.Width;
    }
}

TEST(PlotHistory, DecimationOverLargeGroupsAfterManyDrops) {
    // Columns of tens of thousands of samples use the groups of 4096 and
    // 65536; the oldest 800 k samples were dropped one by one.
    TPlotHistory h(300001);
    FillRandom(h, 1100000, 4);
    ASSERT_EQ(h.Size(0), 300001u);
    std::vector<TPlotColumn> cols;
    // With 300021 numbers in view, 3 columns take about 100007 each and 64 about 4688, so the
    // group sizes that can fit differ with the width.
    for (const int width : {3, 7, 64}) {
        const double x0 = static_cast<double>(h.Begin(0)) - 10;
        const double x1 = static_cast<double>(h.End(0)) + 10;
        h.Decimate(0, TPlotAxis::Number, x0, x1, width, cols);
        EXPECT_EQ(cols, BruteForce(h, 0, TPlotAxis::Number, x0, x1, width)) << width;
    }
    const auto y = h.YRange(0, TPlotAxis::Number, 0, 2e6);
    ASSERT_TRUE(y);
    // One column over the whole history has to agree with YRange, which leaves out non-finite
    // samples in the same way.
    h.Decimate(0, TPlotAxis::Number, 0, 2e6, 1, cols);
    ASSERT_EQ(cols.size(), 1u);
    EXPECT_EQ(cols[0].Min, y->Min);
    EXPECT_EQ(cols[0].Max, y->Max);
}

// The steps of a drawing do not grow with the history: a whole-history view
// of 2 M samples costs about what one of 20 k samples costs.
TEST(PlotHistory, DecimationCostDoesNotGrowWithHistory) {
    std::vector<TPlotColumn> cols;
    std::size_t costs[2] = {};
    const std::size_t sizes[2] = {20000, 2000000};
    for (int i = 0; i < 2; ++i) {
        TPlotHistory h(sizes[i]);
        for (std::size_t n = 0; n < sizes[i]; ++n) {
            h.Add(0, static_cast<TPlotTime>(n), std::sin(static_cast<double>(n) * 0.001));
        }
        h.Decimate(0, TPlotAxis::Time, 0, static_cast<double>(sizes[i]), 1000, cols);
        costs[i] = h.LastCost();
        EXPECT_EQ(cols.size(), 1000u);
        EXPECT_LE(costs[i], 1000u * 256) << sizes[i];
    }
    // A hundred times the samples, 2000 per column against 20, may cost at most three times as
    // much.
    EXPECT_LE(costs[1], costs[0] * 3);
}

TEST(PlotHistory, YRangeIgnoresNaNAndInfinities) {
    TPlotHistory h;
    const double values[] = {kNaN, 3, kInf, -2, -kInf, 7, kNaN};
    for (int i = 0; i < 7; ++i) h.Add(0, TPlotTime{i} * 10, values[i]);
    const auto all = h.YRange(0, TPlotAxis::Time, 0, 100);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->Min, -2);
    EXPECT_EQ(all->Max, 7);
    const auto part = h.YRange(0, TPlotAxis::Number, 1, 3);  // samples 1 and 2
    ASSERT_TRUE(part);
    EXPECT_EQ(part->Min, 3);
    EXPECT_EQ(part->Max, 3);
    // Sample 2 is the infinity, so there is no finite value to report and the result is empty, as
    // it is for a range past the last time or a series that does not exist.
    EXPECT_FALSE(h.YRange(0, TPlotAxis::Number, 2, 3));  // only an infinity
    EXPECT_FALSE(h.YRange(0, TPlotAxis::Time, 200, 300));
    EXPECT_FALSE(h.YRange(5, TPlotAxis::Time, 0, 100));
}

TEST(PlotHistory, DecimationBreaksTheCurveWhereOnlyNonFiniteSamplesLie) {
    TPlotHistory h;
    const double values[] = {1, 2, kNaN, 3, kInf, kNaN, 4, kNaN, 5};
    for (int i = 0; i < 9; ++i) h.Add(0, i, values[i]);
    std::vector<TPlotColumn> cols;
    // One sample to a column: the points 3, 4 and 5 each follow a column with only NaN or
    // infinity, so they carry a break; 2 follows a point directly.
    h.Decimate(0, TPlotAxis::Number, 0, 9, 9, cols);
    EXPECT_EQ(cols, (std::vector<TPlotColumn>{{0, 1, 1, false},
                                              {1, 2, 2, false},
                                              {3, 3, 3, true},
                                              {6, 4, 4, true},
                                              {8, 5, 5, true}}));
    // Three samples a column: a NaN beside a finite value breaks nothing.
    h.Decimate(0, TPlotAxis::Number, 0, 9, 3, cols);
    EXPECT_EQ(cols, (std::vector<TPlotColumn>{{0, 1, 2}, {1, 3, 3}, {2, 4, 5}}));
    // Empty columns between two points are no break either.
    h.Decimate(0, TPlotAxis::Number, 0, 9, 90, cols);
    // Ten columns to a sample: the empty ones between 1 and 2 do not break the curve, the NaN's
    // column between 2 and 3 does.
    ASSERT_EQ(cols.size(), 5u);
    EXPECT_FALSE(cols[1].Break);
    EXPECT_TRUE(cols[2].Break);
}

TEST(PlotHistory, NearestSampleToAnX) {
    TPlotHistory h;
    h.Add(0, 100, 1);
    h.Add(0, 110, 2);
    h.Add(0, 110, 3);
    h.Add(0, 130, 4);
    EXPECT_FALSE(h.Nearest(1, TPlotAxis::Time, 0));
    const auto at = [&](TPlotAxis axis, double x) { return h.Nearest(0, axis, x)->Number; };
    EXPECT_EQ(at(TPlotAxis::Time, -5), 0u);
    EXPECT_EQ(at(TPlotAxis::Time, 104.9), 0u);
    EXPECT_EQ(at(TPlotAxis::Time, 105), 0u);  // a tie: the earlier
    EXPECT_EQ(at(TPlotAxis::Time, 111), 1u);  // of equal times, the first
    EXPECT_EQ(at(TPlotAxis::Time, 121), 3u);
    EXPECT_EQ(at(TPlotAxis::Time, 1e9), 3u);
    EXPECT_EQ(at(TPlotAxis::Number, 1.5), 1u);
    EXPECT_EQ(at(TPlotAxis::Number, 1.6), 2u);
    EXPECT_EQ(at(TPlotAxis::Number, 99), 3u);
    const auto s = h.Nearest(0, TPlotAxis::Time, 129);
    EXPECT_EQ(s->Time, 130);
    EXPECT_EQ(s->Value, 4);

    TPlotHistory dropped(2);
    for (int i = 0; i < 6; ++i) dropped.Add(0, i, i);
    // Only samples 4 and 5 are kept, so an x on the dropped side gives the oldest kept one.
    EXPECT_EQ(dropped.Nearest(0, TPlotAxis::Number, 0)->Number, 4u);
    EXPECT_EQ(dropped.Nearest(0, TPlotAxis::Time, 0)->Value, 4);
}

TEST(PlotHistory, DegenerateViewsGiveNothing) {
    TPlotHistory h;
    FillRandom(h, 100, 3);
    // Starts with an entry in it, so that a Decimate which returned early without clearing the
    // vector would be noticed.
    std::vector<TPlotColumn> cols{{1, 2, 3}};
    h.Decimate(0, TPlotAxis::Number, 10, 10, 100, cols);
    EXPECT_TRUE(cols.empty());
    h.Decimate(0, TPlotAxis::Number, 0, 100, 0, cols);
    EXPECT_TRUE(cols.empty());
    h.Decimate(0, TPlotAxis::Number, kNaN, 100, 10, cols);
    EXPECT_TRUE(cols.empty());
    // Infinite bounds leave no finite column width to divide the view by, so the answer is empty
    // as for a NaN bound.
    h.Decimate(0, TPlotAxis::Time, -kInf, kInf, 10, cols);
    EXPECT_TRUE(cols.empty());
    h.Decimate(3, TPlotAxis::Time, 0, 100, 10, cols);
    EXPECT_TRUE(cols.empty());
}

}  // namespace
