// The Tester panel ("Panel4", shown with "Tester"): the link test of this
// window's port. "Test Server" holds "Echo" (the window writes back what it
// receives: the far end of a link test running elsewhere); "Test Client"
// starts and stops a link test and shows its figures, refreshed by the
// statistics tick, which also sends the next probe; the slider sets the tick.
//
// The panel owns its widgets, the tick timer and the link test. The window
// hands it the port (a TLinkPort over the session), feeds it the received
// bytes and opens the port for it (OpenPort).
//
// "Charts" (a check box in the test client group, off by default) shows the
// test's delay chart and histogram in a window of their own
// (plotview/LinkTestCharts.h), fed with every answer and every probe counted
// lost, emptied when a test starts.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "linktest/LinkSession.h"
#include "plot/DelayStats.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class TLamp;
class TLinkTestCharts;
class TTimer;

class TTesterPanel : public QWidget {
  public:
    TTesterPanel(QWidget* parent, TLinkPort port);
    ~TTesterPanel() override;

    // Set by the window: opens a closed port (raising its error); true when
    // the port is open afterwards.
    std::function<bool()> OpenPort;
    // Set by the window: runs after each statistics tick.
    std::function<void()> OnTick;
    // Set by the window: the port's name, given to the charts when a test starts.
    std::function<std::string()> PortName;

    TLinkSession& Link() { return *FLink; }
    bool Echo() const;
    TTimer* TickTimer() const { return FTick; }
    const TDelayStats& DelayStats() const { return FStats; }

    void StartClick();   // "Start" / "Stop"
    void Tick();         // the statistics tick: figures, then the next probe
    void RateChanged();  // the slider moved: the tick's interval and its label
    void PanelHidden();  // the panel was hidden: Echo off, a running test stops

    // Controls (object names in brackets).
    QGroupBox* ServerGroup = nullptr;    // "Test Server" (GroupBox3)
    QCheckBox* EchoBox = nullptr;        // "Echo" (CheckBox4)
    QGroupBox* ClientGroup = nullptr;    // "Test Client" (GroupBox4)
    TLamp* RunningLamp = nullptr;        // (Shape2)
    QPushButton* StartButton = nullptr;  // "Start" / "Stop" (Button6)
    QLabel* OutFigure = nullptr;         // packets out (Label9)
    QLabel* InFigure = nullptr;          // packets in (Label10)
    QLabel* LostFigure = nullptr;        // lost (Label16)
    QLabel* DelayFigure = nullptr;       // delay (Label18)
    QLabel* ErrorFigure = nullptr;       // the last error (Label11)
    TLamp* ProbeLamp = nullptr;          // a probe came back in the last tick (Shape3)
    QLabel* IntervalLabel = nullptr;     // "Interval = 50 ms" (Label8)
    QSlider* RateSlider = nullptr;       // (TrackBar1)
    QCheckBox* ChartsBox = nullptr;      // "Charts" (ChartsBox)
    TLinkTestCharts* Charts = nullptr;   // the charts' own window (LinkTestCharts)

  private:
    std::unique_ptr<TLinkSession> FLink;
    TDelayStats FStats;
    QElapsedTimer FSince;     // the charts' clock
    TTimer* FTick = nullptr;  // (Timer1)
};
