// The Tap panel ("TapPanel", shown with "Tap"): the window sits between a
// device and its host program. Side A is the window's own port; side B is
// named here (a second adapter, tcp://HOST:PORT, rfc2217://HOST:PORT, or
// pty://PATH: a pseudo-terminal the host program opens instead of the
// device). "Start" joins them; every byte and modem line passes on and the
// received-data view shows both directions, each line with its direction
// ("A> " light blue from the device, "<B " yellow from the host) and each
// burst that follows the other direction with its turnaround ("+3.2 ms").
// "Gap (ms)" ends a burst after that much silence (empty: 3.5 character
// times at the line's rate). Under the buttons: bytes and bursts per
// direction, the longest turnaround, and a status line; "Save capture..."
// writes what was tapped as pcapng, which Wireshark opens.
//
// The panel owns its widgets, its tick timer and the tap (TTapRun,
// tap/TapRun.h: the logic; the panel only wires and draws). The window hands
// it the session of side A and the poster, and through the callbacks below
// the view's options, where view and log lines go, and its "Reconnect" box;
// it refuses its own writes while Running().
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/PortSession.h"
#include "tap/TapRun.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TTimer;

class TTapPanel : public QWidget {
  public:
    static constexpr int kWidth = 240;
    static constexpr int kTickMs = 20;

    TTapPanel(QWidget* parent, TPortSession& a, TPoster poster);
    ~TTapPanel() override;

    // ---- set by the window
    // Opens side A when it is closed (raising its error); true when open.
    std::function<bool()> OpenPort;
    // Why the tap cannot start now ("" when it can): the port is busy with
    // something else of the window's.
    std::function<std::string()> Busy;
    std::function<bool()> Reconnect;  // the window's "Reconnect" box
    std::function<unsigned()> BreakMs;
    // The view's spelling and width for the lines from now on.
    std::function<TTapView::TOptions()> ViewOptions;
    // A view line; and whether the view's last line is still the open tap line.
    std::function<void(const TTapViewLine&)> OnViewLine;
    std::function<bool()> ViewLineOpen;
    std::function<void(const std::string&)> OnLogLine;
    std::function<void(bool running)> OnRunningChanged;
    std::function<void()> OnSettingsChanged;  // the host changed A's line settings
    // The file to save the capture to, or nothing (by default a save dialog).
    std::function<std::optional<std::string>()> ChooseCaptureFile;

    void SetPortChoices(const std::vector<std::string>& names);
    bool Running() const { return FRun.Running(); }
    TTapRun& Run() { return FRun; }

    void StartClick();        // "Start" / "Stop" (raises why it cannot start)
    void SaveCaptureClick();  // "Save capture..." (raises the write error)
    void Tick();              // while running: the growing burst, the figures
    void ShowFigures();       // counters and status line
    void ReconnectChanged(bool on);
    void PanelHidden();  // hidden: a running tap stops
    void FitTexts();

    // Controls (object names in brackets).
    QComboBox* SideBBox = nullptr;       // side B's port name, editable (TapSideB)
    QLineEdit* GapEdit = nullptr;        // "Gap (ms):" (TapGap), empty: 3.5 characters
    QPushButton* StartButton = nullptr;  // "Start" / "Stop" (TapStart)
    QPushButton* SaveButton = nullptr;   // "Save capture..." (TapSaveCapture)
    QLabel* CountA = nullptr;            // bytes and bursts from A (TapCountA)
    QLabel* CountB = nullptr;            // from B (TapCountB)
    QLabel* LongestLabel = nullptr;      // "Longest turnaround: 3.2 ms" (TapLongest)
    QLabel* StatusLabel = nullptr;       // (TapStatus)

  private:
    void SyncRunning();
    TTapRun FRun;
    TTimer* FTick = nullptr;
    QLabel* FSideBLabel = nullptr;
    QLabel* FGapLabel = nullptr;
    QLabel* FMarkA = nullptr;
    QLabel* FMarkB = nullptr;
};
