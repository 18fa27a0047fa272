// TLinkTestCharts: the link test's results as the Tester panel shows them:
// the delay chart and the histogram (plotview/DelayCharts.h) side by side,
// a line of figures ("120 answered, 2 lost; p50 16 ms, p99 32 ms, max
// 33 ms"), the sentence about latency-timer steps when the delays show them
// (DelayStepsText) and, for a USB serial adapter whose driver has one, its
// latency timer and how to lower it (plot/LatencyTimer.h).
//
// Who calls it: the Tester panel owns the TDelayStats, adds each answer and
// loss to it and calls ModelChanged (repaints are coalesced to one per
// kFrameMs); it calls SetPort when the port opens, which reads the timer
// once (a file read; never in a loop). UI thread only.
#pragma once

#include <QTimer>
#include <QWidget>
#include <string>

#include "plot/DelayStats.h"

class QLabel;
class TDelayChart;
class TDelayHistogramChart;

class TLinkTestCharts : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kFrameMs = 50;

    explicit TLinkTestCharts(const TDelayStats& stats, QWidget* parent = nullptr);

    void ModelChanged();
    // The port the test runs on ("/dev/ttyUSB0", a by-id link, "tcp://...");
    // root is "/" but for tests (a fake sysfs tree).
    void SetPort(const std::string& port, const std::string& root = "/");

    TDelayChart& DelayChart() { return *FDelay; }
    TDelayHistogramChart& Histogram() { return *FHistogram; }
    // The texts shown now ("" when hidden).
    QString SummaryText() const;
    QString StepsText() const;
    QString LatencyText() const;

  private:
    void Refresh();

    const TDelayStats& FStats;
    TDelayChart* FDelay;
    TDelayHistogramChart* FHistogram;
    QLabel* FSummary;
    QLabel* FSteps;
    QLabel* FLatency;
    QTimer FFrameTimer;
};
