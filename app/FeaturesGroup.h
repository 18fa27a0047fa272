// The Features group ("GroupBox2"): "Tester", "Autosend", "Plot" and "Tap"
// show or hide their side panels. The window does the showing (it keeps the
// rule for the window's width) through the callbacks.
#pragma once

#include <QGroupBox>
#include <functional>

class QPushButton;

class TFeaturesGroup : public QGroupBox {
  public:
    explicit TFeaturesGroup(QWidget* parent);

    std::function<void()> OnTester;    // "Tester" clicked
    std::function<void()> OnAutosend;  // "Autosend" clicked
    std::function<void()> OnPlot;      // "Plot" clicked
    std::function<void()> OnTap;       // "Tap" clicked

    // Controls (object names in brackets).
    QPushButton* TesterButton = nullptr;    // "&Tester" (Button10)
    QPushButton* AutosendButton = nullptr;  // "&Autosend" (Button13)
    QPushButton* PlotButton = nullptr;      // "P&lot" (PlotButton)
    QPushButton* TapButton = nullptr;       // "Tap" (TapButton)
};
