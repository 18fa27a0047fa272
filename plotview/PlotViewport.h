// TPlotViewport: what part of a plot's history is on screen, and how the
// mouse moves it: the x range (following the newest sample, or held where the
// user left it), the y range (scaled to the visible data, or set by hand),
// and the round tick values and their texts for both axes.
//
// Who calls it: the plot widget (plotview/PlotWidget.h) on every paint, wheel
// turn and drag, with the newest x of the moment; tests drive it directly.
// Plain C++, no Qt, no clock of its own: "now" is always an argument.
//
// X. On the time axis x is milliseconds on the caller's clock and the ticks
// say seconds before the reference ("-5", "0"); on the number axis x is the
// sample number. While following, the right edge is the newest x given to
// XRange and the reference moves with it. Pause, a drag (Pan) and a zoom
// around a point away from the right edge stop following: the range stays
// where it is, and so does the reference, so the tick texts do not change
// under a still picture. Follow() goes back. A zoom while following keeps the
// right edge on the newest sample and changes only the span. The span stays
// within [MinSpan, MaxSpan] of the axis; switching the axis starts following
// with that axis' default span.
//
// Y. Auto: the visible data's range plus 5 % above and below (a flat line
// gets +-1, or +-10 % of its value; no data gives 0..1). Manual: the range
// given (a reversed one is put in order, an empty one widened by 1), also set
// by ZoomY and PanY, which start from the range on screen.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plot/PlotHistory.h"

struct TPlotXRange {
    double X0 = 0;
    double X1 = 1;
};

class TPlotViewport {
  public:
    static constexpr double kDefaultTimeSpan = 10000;    // ms
    static constexpr double kDefaultNumberSpan = 10000;  // samples
    static constexpr double kMinTimeSpan = 10;           // ms
    static constexpr double kMinNumberSpan = 4;          // samples
    static constexpr double kMaxSpan = 1e12;

    TPlotAxis Axis() const { return FAxis; }
    // Starts following with the axis' default span (no change for the same axis).
    void SetAxis(TPlotAxis axis);
    double Span() const { return FSpan; }
    void SetSpan(double span);  // clamped; keeps the right edge

    bool Following() const { return FFollowing; }
    void Follow() { FFollowing = true; }
    // Holds the range on screen as it is with this newest x.
    void Hold(double newest);

    // The x range on screen, given the newest x (the time now, or the
    // number after the newest sample).
    TPlotXRange XRange(double newest) const;
    // What the time axis counts back from (the newest x while following).
    double Reference(double newest) const { return FFollowing ? newest : FReference; }

    // factor < 1 zooms in; `at` is where the mouse is, 0 (left) .. 1 (right).
    void Zoom(double factor, double at, double newest);
    // Moves the picture by `fraction` of its width (a drag to the right, > 0,
    // shows older samples). Stops following.
    void Pan(double fraction, double newest);

    bool AutoY() const { return FAutoY; }
    void SetAutoY() { FAutoY = true; }
    void SetManualY(double min, double max);
    TPlotRange ManualY() const { return {FYMin, FYMax}; }
    // The y range on screen, given the visible data's range (none: no data).
    TPlotRange YRange(std::optional<TPlotRange> data) const;
    // Zoom and pan of y, from the range now on screen; both switch to manual.
    void ZoomY(double factor, double at, TPlotRange shown);  // at: 0 bottom .. 1 top
    void PanY(double fraction, TPlotRange shown);            // > 0 moves the picture up

  private:
    double MinSpan() const;

    TPlotAxis FAxis = TPlotAxis::Time;
    double FSpan = kDefaultTimeSpan;
    bool FFollowing = true;
    double FX1 = 0;  // right edge while held
    double FReference = 0;
    bool FAutoY = true;
    double FYMin = 0;
    double FYMax = 1;
};

// Round tick values (1, 2 or 5 times a power of ten apart) inside [lo, hi],
// at most maxTicks of them (at least 2 asked); empty for an empty or
// non-finite range.
std::vector<double> PlotTicks(double lo, double hi, int maxTicks);
// A tick's text, with as many decimals as the ticks' step needs ("0.25",
// "-5", "1e+06" for large ones) and "0" for a value within rounding of zero.
std::string PlotTickText(double value, double step);
// A sample's value as the mouse read-out shows it: up to 6 significant
// digits, "nan", "inf", "-inf".
std::string PlotValueText(double value);
