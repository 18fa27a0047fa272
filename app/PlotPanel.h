// The Plot panel ("PlotPanel", shown with "Plot"): the numbers the device
// prints, drawn as live curves. Every received line that holds numbers
// becomes one sample per series (plot/PlotParser.h); the plot widget
// (plotview/PlotWidget.h) draws them with its legend (a click hides or shows
// a series), zoom, pan and the value under the mouse.
//
// The plot's own help (legend clicks, wheel, drag, double click) is its
// accessible description, not a tooltip that would cover the curves.
//
// Controls under the plot: "Pause" / "Resume" (the picture holds still, the
// samples go on being recorded), "Clear" (forgets samples and series), the
// x axis as "Time" (seconds before now) or "Samples" (sample number), "Auto
// Y" (off: the y range on screen stays as it is), the y range "Y from" ...
// "to" (shows the range on screen; a number typed into either, then Return,
// sets a manual range and clears "Auto Y"; a text that is not a number is
// refused with its message and the range kept), "Save CSV..." (every
// recorded sample, "time_s,<name1>,<name2>,...", written in the background:
// the button waits until the file is done, a failure is shown then),
// "Save picture..." (a PNG of the plot as shown) and a status line (series
// and samples held, lines skipped, what was not plotted, the history's drop
// notice).
//
// The panel owns its widgets, the recorder on its own thread (TPlotFeed:
// parser and history) and its session consumer. The window subscribes
// Consumer() to the port session once. While the panel is shown each
// received chunk is copied to the feed with its session time (no parsing on
// the UI thread, so the received-data view keeps its speed), a receive gap
// and a close go with it. While it is hidden nothing is recorded: the
// consumer only notes whether bytes went by and whether the last of them
// ended a line, so that when the panel is shown again a line whose start it
// did not see is skipped whole instead of read as a line of its own. The redraw tick (kRedrawMs)
// tells the plot widget and the status line when the feed changed the recorder, at most once per
// tick however many chunks arrived.
#pragma once

#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "plot/PlotFeed.h"
#include "session/SessionConsumer.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TPlotWidget;
class TTimer;

class TPlotPanel : public QWidget {
  public:
    static constexpr int kWidth = 400;
    static constexpr int kRedrawMs = 25;

    // history: samples kept per series. clock: now on the session's clock
    // (ms), the time axis' "now".
    TPlotPanel(QWidget* parent, std::size_t history, std::function<TPlotTime()> clock);
    ~TPlotPanel() override;

    // Set by the window or a test: the file to save to, or nothing when
    // cancelled. By default a save dialog.
    std::function<std::optional<std::string>()> ChooseCsvFile;
    std::function<std::optional<std::string>()> ChoosePictureFile;

    // What the window subscribes to its port session.
    TSessionConsumer& Consumer() { return FConsumer; }
    // The panel was shown or hidden: it records and the redraw tick runs
    // while it is shown.
    void PanelShown(bool shown);
    // The fit-texts pass: buttons hold their captions, a row's controls move
    // right where a caption grew.
    void FitTexts();

    // The recorder on its thread: read it holding Feed().Lock() shared.
    TPlotFeed& Feed() { return FFeed; }
    const TPlotFeed& Feed() const { return FFeed; }
    TPlotWidget& Plot() const { return *FPlot; }
    // Samples kept per series (the settings file's history).
    void SetHistoryLimit(std::size_t limit);
    std::size_t HistoryLimit() const { return FFeed.Limit(); }

    void PauseClick();        // "Pause" / "Resume"
    void ClearClick();        // "Clear"
    void AxisChanged();       // "Time" / "Samples"
    void AutoYClicked();      // "Auto Y"
    void YRangeTyped();       // Return in "Y from" or "to" (raises for a text not a number)
    void SaveCsvClick();      // "Save CSV..." (the write error is shown when it is done)
    void SavePictureClick();  // "Save picture..." (raises the write error)
    void Redraw();            // the redraw tick: plot and status line, when samples came
    // The status line's text now.
    std::string StatusText() const;
    // A CSV file is being written.
    bool Saving() const { return FSaving; }

    // Controls (object names in brackets).
    QWidget* ControlArea = nullptr;            // under the plot (PlotControls)
    QPushButton* PauseButton = nullptr;        // "Pause" / "Resume" (PlotPause)
    QPushButton* ClearButton = nullptr;        // "Clear" (PlotClear)
    QRadioButton* TimeAxis = nullptr;          // "Time" (PlotTimeAxis)
    QRadioButton* SampleAxis = nullptr;        // "Samples" (PlotSampleAxis)
    QCheckBox* AutoYBox = nullptr;             // "Auto Y" (PlotAutoY)
    QLineEdit* YMinEdit = nullptr;             // "Y from" (PlotYMin)
    QLineEdit* YMaxEdit = nullptr;             // "to" (PlotYMax)
    QPushButton* SaveCsvButton = nullptr;      // "Save CSV..." (PlotSaveCsv)
    QPushButton* SavePictureButton = nullptr;  // "Save picture..." (PlotSavePicture)
    QLabel* StatusLabel = nullptr;             // (PlotStatus)

  private:
    class TConsumer : public TSessionConsumer {
      public:
        explicit TConsumer(TPlotPanel& panel) : FPanel(panel) {}
        void OnChunk(std::string_view bytes, TSessionTime now) override;
        void OnEvent(const TSessionEvent& event) override;
        // Shown again: the feed is told how the stream went on meanwhile.
        void Show(bool shown);

      private:
        TPlotPanel& FPanel;
        bool FShown = false;
        bool FMissed = false;    // hidden: bytes or a break went by unrecorded
        bool FLineOpen = false;  // hidden: the last of them left a line open
    };
    void SyncPauseButton();
    void SyncYRange();  // the y fields show the range on screen, unless being edited
    void SaveDone(std::size_t rows, const std::string& error);
    QLabel* FAxisLabel = nullptr;
    QLabel* FYLabel = nullptr;
    QLabel* FYToLabel = nullptr;

    TPlotFeed FFeed;
    TConsumer FConsumer{*this};
    TPlotWidget* FPlot = nullptr;
    TTimer* FRedraw = nullptr;
    std::uint64_t FChanges = 0;  // the feed's changes the last redraw tick saw
    bool FChanged = false;       // a change of our own since the last redraw tick
    std::string FDropNotice;     // the history's drop notice, once it was given
    bool FSaving = false;
    std::string FSavingPath;
};
