/*
 * Checks the arithmetic of the plot's visible range and of its axis ticks, with no widget
 * involved. The newest position is passed into the calls, so a test moves time on by passing a
 * larger number. While following, the range ends at that number; once held, it stays put and the
 * number no longer matters. The y range is either worked out from the data handed in or set by
 * hand, and zooming or panning y turns the first into the second.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "plotview/PlotViewport.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The default span is 10000, so a newest position of 50000 shows 40000 to 50000.
TEST(PlotViewport, FollowsTheNewestUntilHeldAndKeepsItsReferenceWhileHeld) {
    TPlotViewport v;
    EXPECT_TRUE(v.Following());
    EXPECT_EQ(v.XRange(50000).X0, 40000);
    EXPECT_EQ(v.XRange(50000).X1, 50000);
    EXPECT_EQ(v.Reference(50000), 50000);

    v.Hold(50000);
    EXPECT_FALSE(v.Following());
    EXPECT_EQ(v.XRange(90000).X1, 50000);  // time went on; the picture did not
    EXPECT_EQ(v.Reference(90000), 50000);
    v.Hold(90000);  // already held: no change
    EXPECT_EQ(v.XRange(90000).X1, 50000);

    v.Follow();
    EXPECT_EQ(v.XRange(90000).X1, 90000);
    EXPECT_EQ(v.Reference(90000), 90000);
}

TEST(PlotViewport, ZoomKeepsThePointUnderTheMouseAndTheRightEdgeWhileFollowing) {
    TPlotViewport v;
    // Zooming at fraction 1.0 leaves the right edge in place, so following can go on; the span
    // goes from 10000 to 5000.
    v.Zoom(0.5, 1.0, 50000);  // at the right edge: span only
    EXPECT_TRUE(v.Following());
    EXPECT_EQ(v.Span(), 5000);
    EXPECT_EQ(v.XRange(60000).X1, 60000);

    // The view is 55000 to 60000, so a quarter in is 56250. With a span of 2500 it becomes 55625
    // to 58125, which no longer ends at the newest, hence the hold.
    v.Zoom(0.5, 0.25, 60000);  // a quarter in: 56250 stays under the mouse
    EXPECT_FALSE(v.Following());
    const TPlotXRange r = v.XRange(99999);
    EXPECT_DOUBLE_EQ(r.X1 - r.X0, 2500);
    EXPECT_DOUBLE_EQ(r.X0 + 0.25 * 2500, 56250);

    v.Zoom(1e-9, 0.5, 0);  // clamped to the smallest span
    EXPECT_EQ(v.Span(), TPlotViewport::kMinTimeSpan);
    v.Zoom(1e30, 0.5, 0);
    EXPECT_EQ(v.Span(), TPlotViewport::kMaxSpan);
    const double span = v.Span();
    // Factors that are not a number, zero or negative leave the span as it was.
    v.Zoom(kNan, 0.5, 0);
    v.Zoom(0, 0.5, 0);
    v.Zoom(-2, 0.5, 0);
    EXPECT_EQ(v.Span(), span);
}

TEST(PlotViewport, PanHoldsAndMovesByAFractionOfTheSpan) {
    TPlotViewport v;
    // A tenth of the span of 10000 moves the right edge from 50000 to 49000; the pan by -0.3 then
    // adds 3000 to the held edge, not to the newest position.
    v.Pan(0.1, 50000);  // dragged right: older samples come into sight
    EXPECT_FALSE(v.Following());
    EXPECT_EQ(v.XRange(70000).X1, 49000);
    v.Pan(-0.3, 70000);
    EXPECT_EQ(v.XRange(70000).X1, 52000);
    v.Pan(kInf, 70000);
    EXPECT_EQ(v.XRange(70000).X1, 52000);
}

TEST(PlotViewport, AnAxisSwitchFollowsWithThatAxisSpan) {
    TPlotViewport v;
    v.Pan(0.5, 1000);
    v.SetAxis(TPlotAxis::Number);
    EXPECT_TRUE(v.Following());
    EXPECT_EQ(v.Span(), TPlotViewport::kDefaultNumberSpan);
    v.SetSpan(1);
    EXPECT_EQ(v.Span(), TPlotViewport::kMinNumberSpan);
    // Setting the axis already in use must not bring back the default span.
    v.SetAxis(TPlotAxis::Number);  // the same: kept
    EXPECT_EQ(v.Span(), TPlotViewport::kMinNumberSpan);
}

// What is printed when a case fails; Data without a value stands for nothing to scale to.
struct TYCase {
    const char* What;
    std::optional<TPlotRange> Data;
    double Min, Max;
};

class PlotViewportAutoY : public ::testing::TestWithParam<TYCase> {};

TEST_P(PlotViewportAutoY, GivesTheDataRangeWithAMargin) {
    const TYCase& c = GetParam();
    TPlotViewport v;
    const TPlotRange r = v.YRange(c.Data);
    EXPECT_DOUBLE_EQ(r.Min, c.Min) << c.What;
    EXPECT_DOUBLE_EQ(r.Max, c.Max) << c.What;
}

// Flat at zero needs a fixed margin of 1, as 10 % of 0 is nothing. In the last case the width,
// 3.4e308, overflows a double, so the range comes back without a margin.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlotViewportAutoY,
    ::testing::Values(TYCase{"no data", std::nullopt, 0, 1},
                      TYCase{"a range: 5 % each side", TPlotRange{0, 10}, -0.5, 10.5},
                      TYCase{"flat at zero", TPlotRange{0, 0}, -1, 1},
                      TYCase{"flat elsewhere: 10 %", TPlotRange{-20, -20}, -22, -18},
                      TYCase{"as wide as doubles go", TPlotRange{-1.7e308, 1.7e308}, -1.7e308,
                             1.7e308}));

TEST(PlotViewport, ManualYIsOrderedAndZoomAndPanStartFromTheRangeShown) {
    TPlotViewport v;
    v.SetManualY(10, -10);
    EXPECT_FALSE(v.AutoY());
    EXPECT_EQ(v.YRange(TPlotRange{0, 1}).Min, -10);
    EXPECT_EQ(v.YRange(TPlotRange{0, 1}).Max, 10);
    // Equal ends would give a range of no height, so half a unit is added on each side.
    v.SetManualY(3, 3);
    EXPECT_EQ(v.ManualY().Min, 2.5);
    EXPECT_EQ(v.ManualY().Max, 3.5);
    v.SetManualY(kNan, 1);  // ignored
    EXPECT_EQ(v.ManualY().Min, 2.5);

    v.SetAutoY();
    v.ZoomY(0.5, 0.5, TPlotRange{0, 100});  // around the middle
    EXPECT_EQ(v.ManualY().Min, 25);
    EXPECT_EQ(v.ManualY().Max, 75);
    // The bottom, 25, stays and the height doubles from 50 to 100, giving 25 to 125. The pan after
    // it moves both ends down by a tenth of 100.
    v.ZoomY(2, 0.0, v.ManualY());  // around the bottom
    EXPECT_EQ(v.ManualY().Min, 25);
    EXPECT_EQ(v.ManualY().Max, 125);
    v.PanY(0.1, v.ManualY());  // the picture moves up: smaller values come in
    EXPECT_EQ(v.ManualY().Min, 15);
    EXPECT_EQ(v.ManualY().Max, 115);
}

TEST(PlotTicks, AreRoundInsideTheRangeAndNoMoreThanAsked) {
    // Steps of 2 would need six ticks, one more than asked for, so the step is 5.
    EXPECT_EQ(PlotTicks(0, 10, 5), (std::vector<double>{0, 5, 10}));
    EXPECT_EQ(PlotTicks(-10, 0.5, 11),
              (std::vector<double>{-10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0}));
    EXPECT_EQ(PlotTicks(0.013, 0.07, 3), (std::vector<double>{0.02, 0.04, 0.06}));
    EXPECT_TRUE(PlotTicks(1, 1, 5).empty());
    EXPECT_TRUE(PlotTicks(2, 1, 5).empty());
    EXPECT_TRUE(PlotTicks(kNan, 1, 5).empty());
    EXPECT_TRUE(PlotTicks(-kInf, 1, 5).empty());
    EXPECT_TRUE(PlotTicks(-1.7e308, 1.7e308, 5).empty());  // width not finite
    // Near 1e12 neighbouring doubles are about 0.00012 apart, too coarse for even steps within
    // 0.001.
    EXPECT_TRUE(PlotTicks(1e12, 1e12 + 1e-3, 5).empty());  // steps below the numbers' precision

    std::mt19937 rng(7);
    std::uniform_real_distribution<double> exponent(-12, 12);
    for (int i = 0; i < 2000; ++i) {
        const double lo = (rng() % 2 ? -1 : 1) * std::pow(10, exponent(rng));
        const double hi = lo + std::pow(10, exponent(rng));
        if (!(hi > lo)) continue;
        const int most = 2 + static_cast<int>(rng() % 12);
        const auto t = PlotTicks(lo, hi, most);
        ASSERT_LE(static_cast<int>(t.size()), most) << lo << " " << hi;
        for (const double x : t) {
            // The slack has to widen the range for either sign: a positive lower end is scaled
            // down, a negative one is scaled away from zero.
            ASSERT_GE(x, lo * (1 + (lo > 0 ? -1e-12 : 1e-12)));
            ASSERT_LE(x, hi * (1 + (hi > 0 ? 1e-12 : -1e-12)));
        }
    }
}

TEST(PlotTicks, TextsHaveTheDecimalsTheStepNeeds) {
    EXPECT_EQ(PlotTickText(0.25, 0.05), "0.25");
    EXPECT_EQ(PlotTickText(-5, 1), "-5");
    // The step sets the decimals, so whole values on an axis of half steps keep their ".0".
    EXPECT_EQ(PlotTickText(-5, 0.5), "-5.0");
    EXPECT_EQ(PlotTickText(3e-17, 0.1), "0");  // a sum of steps that missed zero
    EXPECT_EQ(PlotTickText(2e7, 1e7), "2e+07");
    EXPECT_EQ(PlotTickText(5e-6, 1e-6), "5e-06");
    EXPECT_EQ(PlotValueText(21.5), "21.5");
    EXPECT_EQ(PlotValueText(1.0 / 3), "0.333333");
    EXPECT_EQ(PlotValueText(kNan), "nan");
    EXPECT_EQ(PlotValueText(-kInf), "-inf");
}

}  // namespace
