// The plot widget: draws the samples a TPlotRecorder holds as curves, one
// colour per series, with axes, a legend and the value under the mouse.
//
// Who calls it: the plot panel owns the recorder (in a TPlotFeed) and this
// widget; when the recorder changed it calls ModelChanged(). Everything runs
// on the UI thread; the widget only reads the recorder. When another thread
// writes it (TPlotFeed), SetGuard gives the lock: the widget holds it shared
// while it reads the recorder (a paint's decimation, the read-out, a mouse
// step) and never while it draws.
//
// Drawing cost does not grow with the history: each paint asks the history
// for at most two points (min and max) per pixel column per series
// (TPlotHistory::Decimate) and the visible y range from its summaries, and
// draws those. Repaints after ModelChanged are coalesced to one per kFrameMs.
// A non-finite value (nan, inf) is a gap in its curve: two columns are joined
// unless samples lie between them that gave no point; a lone point is drawn
// as a dot.
//
// X axis: time, in seconds before now (the clock given with SetClock; by
// default the newest sample's time), or the sample number (SetAxis). While
// following, the newest sample is at the right edge. Pause() holds the
// picture still while the recorder goes on recording; so do a drag (pan) and
// a wheel turn away from the right edge (zoom around the mouse); a wheel turn
// at the right edge while following changes the span only; a double click
// (or Follow()) follows again. Ctrl+wheel zooms y and switches it to a
// manual range (SetManualY sets one), in which a drag also moves y up and
// down; SetAutoY goes back to auto-scaling.
// followingChanged tells the panel (its Pause button).
//
// Legend: one entry per series along the top (name from the recorder, "1",
// "2", ... for unnamed); a click hides or shows the series (hidden series are
// left out of the y range too). The value under the mouse: a vertical line
// and, for each shown series, its sample nearest to the mouse.
//
// Export: SaveCsv writes every recorded sample (plot/PlotCsv.h; times from
// the time origin, by default the earliest sample), SavePicture a PNG of the
// widget as shown. Both throw std::runtime_error with the user's text. The
// "Save ..." actions (AskSaveCsv, AskSavePicture) ask for the path through
// the path dialog (a QFileDialog unless a test sets its own), write, and
// return the error text ("" on success or when the user cancelled).
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "plot/PlotHistory.h"
#include "plotview/PlotViewport.h"

class TPlotRecorder;
class QPainter;

class TPlotWidget : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kFrameMs = 20;
    // Asked for a path to save to: (parent, caption, suggested name, filter)
    // -> path, or "" when cancelled.
    using TPathDialog =
        std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;

    explicit TPlotWidget(const TPlotRecorder& recorder, QWidget* parent = nullptr);
    // The lock another thread writes the recorder under (nullptr: none).
    void SetGuard(std::shared_mutex* guard) { FGuard = guard; }

    // The recorder took samples: repaint within kFrameMs (coalesced).
    void ModelChanged();
    // The time now on the recorder's clock (ms); while the time axis follows
    // with a clock set, the widget repaints every kClockFrameMs even without
    // samples. An empty function: the newest sample's time.
    void SetClock(std::function<TPlotTime()> clock);
    static constexpr int kClockFrameMs = 100;

    void SetAxis(TPlotAxis axis);
    TPlotAxis Axis() const { return FView.Axis(); }
    void SetSpan(double span);  // ms or samples
    double Span() const { return FView.Span(); }

    void Pause();
    void Follow();
    bool Following() const { return FView.Following(); }

    void SetAutoY();
    void SetManualY(double min, double max);
    bool AutoY() const { return FView.AutoY(); }

    void SetSeriesVisible(std::size_t series, bool visible);
    bool SeriesVisible(std::size_t series) const;

    // What is on screen now: x range (ms or sample numbers) and y range.
    TPlotXRange VisibleX() const;
    TPlotRange VisibleY() const;
    // The drawing area (inside the axes) and a legend entry (empty if none).
    QRect PlotArea() const;
    QRect LegendEntry(std::size_t series) const;
    // The read-out for the mouse at x (widget pixels): one line per shown
    // series with a sample, "name: value" (empty when outside the plot).
    std::vector<std::string> ValuesAt(int x) const;
    // Paints so far (for tests and the benchmark).
    std::uint64_t Frames() const { return FFrames; }

    // Times in the CSV count from here (default: the earliest sample).
    void SetTimeOrigin(std::optional<TPlotTime> origin) { FOrigin = origin; }
    std::size_t SaveCsv(const std::string& path) const;
    void SavePicture(const std::string& path);
    void SetPathDialog(TPathDialog dialog) { FPathDialog = std::move(dialog); }
    QString AskSaveCsv();
    QString AskSavePicture();

    // Colour of series i (the same in the legend, the curves and the read-out).
    static QColor SeriesColor(std::size_t series);

  signals:
    void followingChanged(bool following);
    void seriesVisibilityChanged(int series, bool visible);

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void wheelEvent(QWheelEvent*) override;

  private:
    // A curve as the paint draws it, taken from the history under the guard.
    struct TCurve {
        std::size_t Series = 0;
        std::vector<TPlotColumn> Columns;
    };
    // The guard held shared (nothing when there is none). The private members
    // below that read the recorder expect it held.
    std::shared_lock<std::shared_mutex> Hold() const;
    const TPlotHistory& History() const;
    std::string Name(std::size_t series) const;
    double Newest() const;    // the newest x: the time now or the sample number after the newest
    void Layout() const;      // legend entries and the plot area for the current size
    TPlotRange YNow() const;  // the y range on screen
    void DrawCurve(QPainter& p, const TCurve& curve, const TPlotRange& y, const QRect& area) const;
    void DrawAxes(QPainter& p, const TPlotXRange& x, const TPlotRange& y, const QRect& area,
                  double reference) const;
    void ReadOut(const QRect& area) const;  // the read-out's lines for the mouse at FMouseX
    void DrawReadOut(QPainter& p, const QRect& area) const;
    void SetFollowing(bool follow);
    void ClockTick();
    std::optional<TPlotRange> DataY(const TPlotXRange& x) const;

    const TPlotRecorder& FRecorder;
    std::shared_mutex* FGuard = nullptr;
    TPlotViewport FView;
    std::function<TPlotTime()> FClock;
    std::vector<bool> FHidden;
    std::optional<TPlotTime> FOrigin;
    TPathDialog FPathDialog;

    QTimer FFrameTimer;  // coalesces ModelChanged
    QTimer FClockTimer;
    QElapsedTimer FLastPaint;
    std::uint64_t FFrames = 0;

    // Layout, rebuilt when the size or the series change.
    mutable QRect FArea;
    mutable std::vector<QRect> FLegend;
    mutable std::vector<std::string> FLegendNames;
    mutable QSize FLayoutSize;

    // Mouse.
    int FMouseX = -1;
    bool FDragging = false;
    QPoint FDragLast;
    mutable std::vector<TCurve> FCurves;                       // this paint's curves
    mutable std::vector<std::pair<QString, QColor>> FReadOut;  // and read-out lines
};
