// The Plot panel ("PlotPanel", shown with "Plot"): the numbers the device
// prints, drawn as live curves. Every received line that holds numbers
// becomes one sample per series (plot/PlotParser.h); the plot widget
// (plotview/PlotWidget.h) draws them with its legend (a click hides or shows
// a series), zoom, pan and the value under the mouse.
//
// Controls under the plot: "Pause" / "Resume" (the picture holds still, the
// samples go on being recorded), "Clear" (forgets samples and series), the
// x axis as "Time" (seconds before now) or "Samples" (sample number), "Auto
// Y" (off: the y range on screen stays as it is), "Save CSV..." (every
// recorded sample, "time_s,<name1>,<name2>,..."), "Save picture..." (a PNG
// of the plot as shown) and a status line (series and samples held, lines
// skipped, the history's drop notice).
//
// The panel owns its widgets, the recorder (parser and history) and its
// session consumer. The window subscribes Consumer() to the port session
// while the panel is shown; each received chunk is parsed with its session
// time at once (bounded work per chunk, no drawing). The redraw tick
// (kRedrawMs) tells the plot widget and the status line about new samples,
// at most once per tick however many chunks arrived.
#pragma once

#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "plot/PlotRecorder.h"
#include "session/SessionConsumer.h"

class QCheckBox;
class QLabel;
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
    // The panel was shown or hidden: the redraw tick runs while it is shown.
    void PanelShown(bool shown);
    // The fit-texts pass: buttons hold their captions, a row's controls move
    // right where a caption grew.
    void FitTexts();

    TPlotRecorder& Recorder() { return FRecorder; }
    const TPlotRecorder& Recorder() const { return FRecorder; }
    TPlotWidget& Plot() const { return *FPlot; }
    // Samples kept per series (the settings file's history).
    void SetHistoryLimit(std::size_t limit);
    std::size_t HistoryLimit() const { return FRecorder.History().Limit(); }

    void PauseClick();        // "Pause" / "Resume"
    void ClearClick();        // "Clear"
    void AxisChanged();       // "Time" / "Samples"
    void AutoYClicked();      // "Auto Y"
    void SaveCsvClick();      // "Save CSV..." (raises the write error)
    void SavePictureClick();  // "Save picture..." (raises the write error)
    void Redraw();            // the redraw tick: plot and status line, when samples came
    // The status line's text now.
    std::string StatusText() const;

    // Controls (object names in brackets).
    QWidget* ControlArea = nullptr;            // under the plot (PlotControls)
    QPushButton* PauseButton = nullptr;        // "Pause" / "Resume" (PlotPause)
    QPushButton* ClearButton = nullptr;        // "Clear" (PlotClear)
    QRadioButton* TimeAxis = nullptr;          // "Time" (PlotTimeAxis)
    QRadioButton* SampleAxis = nullptr;        // "Samples" (PlotSampleAxis)
    QCheckBox* AutoYBox = nullptr;             // "Auto Y" (PlotAutoY)
    QPushButton* SaveCsvButton = nullptr;      // "Save CSV..." (PlotSaveCsv)
    QPushButton* SavePictureButton = nullptr;  // "Save picture..." (PlotSavePicture)
    QLabel* StatusLabel = nullptr;             // (PlotStatus)

  private:
    class TConsumer : public TSessionConsumer {
      public:
        explicit TConsumer(TPlotPanel& panel) : FPanel(panel) {}
        void OnChunk(std::string_view bytes, TSessionTime now) override;

      private:
        TPlotPanel& FPanel;
    };
    void SyncPauseButton();
    QLabel* FAxisLabel = nullptr;

    TPlotRecorder FRecorder;
    TConsumer FConsumer{*this};
    TPlotWidget* FPlot = nullptr;
    TTimer* FRedraw = nullptr;
    bool FChanged = false;    // samples or counts came since the last redraw tick
    std::string FDropNotice;  // the history's drop notice, once it was given
};
