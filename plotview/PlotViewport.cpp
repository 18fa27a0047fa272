/*
 * Computes which x and y ranges a plot shows and how zooming and panning change them, and finds
 * round ticks for a range. The x range is stored as a right edge and a span; while following, the
 * caller's newest x replaces the stored edge. Hold freezes that edge, and Zoom and Pan go through
 * it before moving the edge. The y changes all end in SetManualY, which keeps the stored range
 * ordered and not empty.
 */
#include "plotview/PlotViewport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

void TPlotViewport::SetAxis(TPlotAxis axis) {
    if (axis == FAxis) return;
    FAxis = axis;
    FSpan = axis == TPlotAxis::Time ? kDefaultTimeSpan : kDefaultNumberSpan;
    FFollowing = true;
}

double TPlotViewport::MinSpan() const {
    return FAxis == TPlotAxis::Time ? kMinTimeSpan : kMinNumberSpan;
}

void TPlotViewport::SetSpan(double span) {
    // std::clamp would let a NaN through, and the span would stay NaN from then on.
    if (!std::isfinite(span)) return;
    FSpan = std::clamp(span, MinSpan(), kMaxSpan);
}

void TPlotViewport::Hold(double newest) {
    // A second Hold must not overwrite the edge and reference that the first one froze, or a
    // paused picture would jump to the newest sample.
    if (!FFollowing) return;
    FFollowing = false;
    FX1 = newest;
    FReference = newest;
}

TPlotXRange TPlotViewport::XRange(double newest) const {
    const double x1 = FFollowing ? newest : FX1;
    return {x1 - FSpan, x1};
}

void TPlotViewport::Zoom(double factor, double at, double newest) {
    // Written as a negation so that a NaN factor is refused too.
    if (!(factor > 0) || !std::isfinite(factor)) return;
    at = std::clamp(at, 0.0, 1.0);
    if (FFollowing && at >= 0.95) {  // at the right edge: stay on the newest sample
        SetSpan(FSpan * factor);
        return;
    }
    const TPlotXRange r = XRange(newest);
    Hold(newest);
    const double anchor = r.X0 + at * FSpan;
    SetSpan(FSpan * factor);
    // The point under the mouse keeps its place. From 0 to 10000 with at = 0.25 and factor 0.8,
    // the anchor is 2500, the span 8000 and the edge 8500, so the range starts at 500 and 2500 is
    // again a quarter in. FSpan is read back because SetSpan may have clamped it.
    FX1 = anchor + (1 - at) * FSpan;
}

void TPlotViewport::Pan(double fraction, double newest) {
    if (!std::isfinite(fraction)) return;
    Hold(newest);
    FX1 -= fraction * FSpan;
}

void TPlotViewport::SetManualY(double min, double max) {
    if (!std::isfinite(min) || !std::isfinite(max)) return;
    if (min > max) std::swap(min, max);
    if (min == max) {
        min -= 0.5;
        max += 0.5;
    }
    FAutoY = false;
    FYMin = min;
    FYMax = max;
}

TPlotRange TPlotViewport::YRange(std::optional<TPlotRange> data) const {
    if (!FAutoY) return {FYMin, FYMax};
    if (!data) return {0, 1};
    double lo = data->Min;
    double hi = data->Max;
    // A flat line needs some height to be drawn in: a constant 5 gives 4.5 to 5.5, a constant 0
    // gives -1 to 1.
    if (lo == hi) {
        const double d = lo == 0 ? 1 : std::fabs(lo) * 0.1;
        return {lo - d, hi + d};
    }
    const double margin = (hi - lo) * 0.05;
    if (!std::isfinite(margin)) return {lo, hi};  // a range as wide as doubles go
    return {lo - margin, hi + margin};
}

void TPlotViewport::ZoomY(double factor, double at, TPlotRange shown) {
    if (!(factor > 0) || !std::isfinite(factor)) return;
    at = std::clamp(at, 0.0, 1.0);
    const double anchor = shown.Min + at * (shown.Max - shown.Min);
    const double height = (shown.Max - shown.Min) * factor;
    // A height too close to zero is refused here; the two ends could become equal, and SetManualY
    // would then widen the range to 1 instead of zooming in.
    if (!(height > 1e-300) || !std::isfinite(height)) return;
    SetManualY(anchor - at * height, anchor + (1 - at) * height);
}

void TPlotViewport::PanY(double fraction, TPlotRange shown) {
    const double d = fraction * (shown.Max - shown.Min);
    if (!std::isfinite(d)) return;
    SetManualY(shown.Min - d, shown.Max - d);
}

namespace {

// The smallest of 1, 2 or 5 times a power of ten that is at least x (> 0).
double RoundStep(double x) {
    const double base = std::pow(10.0, std::floor(std::log10(x)));
    for (const double m : {1.0, 2.0, 5.0}) {
        // For x = 300 the base is 100 and the result 500; for 700 none of the three fits and it is
        // 1000. The small tolerance keeps a rounding error in x from skipping a step that fits
        // exactly.
        if (m * base >= x * (1 - 1e-12)) return m * base;
    }
    return 10 * base;
}

}  // namespace

std::vector<double> PlotTicks(double lo, double hi, int maxTicks) {
    std::vector<double> ticks;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo) || !std::isfinite(hi - lo))
        return ticks;
    maxTicks = std::max(maxTicks, 2);
    const double rough = (hi - lo) / maxTicks;
    if (!(rough > 0) || !std::isfinite(std::log10(rough))) return ticks;
    double step = RoundStep(rough);
    // Steps finer than the numbers can tell apart give no ticks.
    if (step <= std::max(std::fabs(lo), std::fabs(hi)) * 1e-13) return ticks;
    // Rounding can leave one too many: the next round step until they fit.
    for (;;) {
        // Ticks are counted as multiples of the step. From 0 to 10 with maxTicks 5, step 2 gives
        // six ticks, one too many; the next step, 5, gives 0, 5 and 10.
        const double first = std::ceil(lo / step);
        const double last = std::floor(hi / step);
        if (last - first + 1 <= maxTicks) {
            // Multiplying by the index avoids the error that would build up from adding the step
            // repeatedly.
            for (int i = 0; first + i <= last; ++i) ticks.push_back((first + i) * step);
            return ticks;
        }
        // The factor 1.5 leads to the next round step: 1 to 2, 2 to 5, 5 to 10. The loop ends
        // because the step grows and at least two ticks are allowed.
        step = RoundStep(step * 1.5);
    }
}

std::string PlotTickText(double value, double step) {
    char buf[48];
    if (std::fabs(value) < std::fabs(step) * 1e-9) return "0";
    const double mag = std::max(std::fabs(value), std::fabs(step));
    if (mag >= 1e7 || (mag < 1e-4 && mag > 0)) {
        std::snprintf(buf, sizeof buf, "%.3g", value);
        return buf;
    }
    int decimals = 0;
    // A step of 0.05 needs two decimals, as -log10 is about 1.3. The 1e-9 keeps a step of 0.1 at
    // one decimal if its logarithm comes out slightly above 1.
    if (step > 0 && step < 1)
        decimals = std::min(12, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string PlotValueText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.6g", value);
    return buf;
}
