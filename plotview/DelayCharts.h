// The link test drawn as two small charts over a TDelayStats
// (plot/DelayStats.h):
// - TDelayChart: each answered probe's round-trip delay (ms) over time, as a
//   dot (or, where many probes share a pixel column, a stroke from the
//   column's least to its largest delay), and each lost probe as a red mark
//   on the time axis. X is the whole test, in seconds before its newest
//   event; y runs from 0 to just above the largest delay shown.
// - TDelayHistogramChart: the delays' histogram (TDelayStats::Histogram, at
//   most kBuckets bars) with p50, p99 and the maximum as vertical lines
//   named at the top.
//
// Who calls them: TLinkTestCharts (plotview/LinkTestCharts.h), which owns
// both and repaints them when the link test has new results. They only read
// the statistics, on the UI thread; a paint costs at most two points per
// pixel column (TPlotHistory::Decimate), however long the test ran.
#pragma once

#include <QColor>
#include <QWidget>
#include <string>
#include <vector>

#include "plot/DelayStats.h"

class TDelayChart : public QWidget {
    Q_OBJECT
  public:
    explicit TDelayChart(const TDelayStats& stats, QWidget* parent = nullptr);

    // The drawing area, and the pixel column of a time on the timeline's clock
    // (as the last paint placed it).
    QRect PlotArea() const;
    double XOf(TPlotTime time) const;
    static QColor DelayColor() { return {80, 170, 255}; }
    static QColor LostColor() { return {255, 60, 60}; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    struct TView {
        double X0 = 0, X1 = 1;  // ms, [X0, X1)
        double YMax = 1;        // ms
    };
    TView View() const;

    const TDelayStats& FStats;
    mutable std::vector<TPlotColumn> FColumns;
};

class TDelayHistogramChart : public QWidget {
    Q_OBJECT
  public:
    static constexpr std::size_t kBuckets = 20;
    struct TMarker {
        std::string Name;  // "p50", "p99", "max"
        double Value = 0;  // ms
        QColor Color;
    };

    explicit TDelayHistogramChart(const TDelayStats& stats, QWidget* parent = nullptr);

    // The markers drawn now (none without answers).
    std::vector<TMarker> Markers() const;
    QRect PlotArea() const;
    // The pixel column of a delay (ms) on the histogram's x axis.
    double XOf(double ms) const;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    struct TRangeX {
        double X0 = 0, X1 = 1;
    };
    TRangeX RangeX(const TDelayHistogram& h) const;

    const TDelayStats& FStats;
};

// The summary as the charts and the panel show it: percentiles are counted
// in the statistics' rounding step, so one may come out a little above the
// exact maximum; they are shown as at most the maximum.
TDelaySummary ShownSummary(const TDelayStats& stats);

// "12.5 ms", "16 ms", "1200 ms": a delay as the charts and the panel write it.
std::string DelayMsText(double ms);
