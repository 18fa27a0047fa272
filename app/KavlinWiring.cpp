// Binds the controls' signals to the window's handlers. Every handler runs
// under Guard, so what it raises is shown and the program goes on.
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "app/DropDownComboBox.h"
#include "app/ErrorBox.h"
#include "app/FeaturesGroup.h"
#include "app/Kavlin.h"
#include "app/PortGroup.h"
#include "app/Views.h"
#include "terminal/InputView.h"

namespace {
// The window is the connection's context object, so Qt drops the connection when the window goes
// and the captured pointer is not used after that.
template <class Fn>
void OnClick(QPushButton* b, TKavlin* w, Fn fn) {
    QObject::connect(b, &QPushButton::clicked, w, [w, fn] { Guard([w, fn] { (w->*fn)(); }); });
}
}  // namespace

// Meant to run once, after the groups and views exist: a second run would merely replace the
// assigned functions, but would connect the Exit button again, and one click would then call
// Button5Click twice.
void TKavlin::ConnectHandlers() {
    FPortGroup->OnConnect = [this] { Button1Click(); };
    FPortGroup->OnNewWindow = [this] { Button7Click(); };
    FPortGroup->OnPicked = [this](int selector, int index) { ComComboBox1Change(selector, index); };
    OnClick(FFrame.ExitButton, this, &TKavlin::Button5Click);
    FFeatures->OnTester = [this] { ShowHideTester(); };
    FFeatures->OnAutosend = [this] { ShowHideAutosend(); };
    FFeatures->OnPlot = [this] { ShowHidePlot(); };
    FFeatures->OnTap = [this] { ShowHideTap(); };
    FFeatures->OnFrames = [this] { ShowHideFrames(); };

    FViews->OnClear = [this] { Memo1DblClick(); };
    // Unlike the other functions here, this one hands the handler's result back to its caller.
    FViews->OnKey = [this](unsigned char key) { return Memo2KeyPress(key); };
    ConnectSendHandlers();
    ConnectTimelineHandlers();
    ConnectComfortHandlers();
}
