// The Features group ("GroupBox2"): "Tester", "Autosend", "Plot", "Tap" and
// "Frames" show or hide their side panels. The buttons stand one under the
// other in the order of their places, kPitch apart where the group has the
// room; in a shorter group (the port column also holding the Virtual COM
// group at the window's default height) they close up, down to kMinPitch.
// The group asks for no height of its own: in a window made shorter still,
// the last row is cut rather than the groups above overlapped. The window
// does the showing (it keeps the rule for the window's width) through the
// callbacks.
#pragma once

#include <QGroupBox>
#include <functional>
#include <vector>

class QPushButton;

class TFeaturesGroup : public QGroupBox {
  public:
    static constexpr int kPitch = 24;
    static constexpr int kMinPitch = 20;

    explicit TFeaturesGroup(QWidget* parent);

    std::function<void()> OnTester;    // "Tester" clicked
    std::function<void()> OnAutosend;  // "Autosend" clicked
    std::function<void()> OnPlot;      // "Plot" clicked
    std::function<void()> OnTap;       // "Tap" clicked
    std::function<void()> OnFrames;    // "Frames" clicked

    // Controls (object names in brackets).
    QPushButton* TesterButton = nullptr;    // "&Tester" (Button10)
    QPushButton* AutosendButton = nullptr;  // "&Autosend" (Button13)
    QPushButton* PlotButton = nullptr;      // "P&lot" (PlotButton)
    QPushButton* TapButton = nullptr;       // "Tap" (TapButton)
    QPushButton* FramesButton = nullptr;    // "Fra&mes" (FramesButton)

  protected:
    void resizeEvent(QResizeEvent* e) override;

  private:
    std::vector<QPushButton*> FRows;  // the buttons, top to bottom
    int FTop = kPitch;                // the first row's top
};
