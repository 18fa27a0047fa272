// The window as a tap between its device and a host program: the Tap panel
// wired to the window's session, views, log and settings. While a tap runs
// the port carries the host's bytes: the window's own writes are refused
// (typed keys are dropped as during a transfer), the receive view and a text
// log show the tap's lines instead of the port's bytes, and the transfer
// panel does not listen (a ZMODEM start passing through is the host's).
#include <QCheckBox>

#include "app/AutosendPanel.h"
#include "app/Kavlin.h"
#include "app/PortGroup.h"
#include "app/SendBar.h"
#include "app/TapPanel.h"
#include "app/TesterPanel.h"
#include "app/TransferPanel.h"
#include "app/Views.h"
#include "base/TimeOfDay.h"

namespace {

TRxLineKind ViewKind(TTapViewLine::TKind kind) {
    switch (kind) {
        case TTapViewLine::TKind::FromA:
            return TRxLineKind::TapFromA;
        case TTapViewLine::TKind::FromB:
            return TRxLineKind::TapFromB;
        case TTapViewLine::TKind::Note:
            break;
    }
    return TRxLineKind::TapNote;
}

}  // namespace

bool TKavlin::TapRunning() const {
    return FTapPanel && FTapPanel->Running();
}

void TKavlin::BuildTap() {
    TTapPanel& tap = *FTapPanel;
    tap.OpenPort = [this] { return AutoConnect(); };
    tap.Busy = [this]() -> std::string {
        const char* what = FileSending()                        ? "stop the file being sent"
                           : TransferRunning()                  ? "stop the file transfer"
                           : FTester->Link().Running()          ? "stop the link test"
                           : FAutosendPanel->Engine().Running() ? "stop the script"
                           : FTester->Echo()                    ? "clear Echo"
                                                                : nullptr;
        if (!what) return {};
        return std::string("The tap needs the port to itself: ") + what + " first.";
    };
    tap.Reconnect = [this] { return FPortGroup->ReconnectBox->isChecked(); };
    tap.BreakMs = [this] { return BreakMs; };
    tap.ViewOptions = [this] {
        TTapView::TOptions o;
        o.Hex = FSendBar->HexView();
        o.ControlChars = FSendBar->ControlChars();
        // The receive view's wrap rule.
        o.Columns = static_cast<std::size_t>(std::max(0, (FViews->InputWidth() - 30) / 7));
        o.ZoneOffsetUs = LocalUtcOffsetMs() * 1000;
        return o;
    };
    tap.OnViewLine = [this](const TTapViewLine& line) {
        FRxView.AddTapLine(ViewKind(line.Kind), line.Text,
                           line.TimeUs ? static_cast<TRxTime>(*line.TimeUs) : kNoTime, line.Open);
        FViews->Refresh();
    };
    tap.ViewLineOpen = [this] { return FRxView.TapLineOpen(); };
    tap.OnLogLine = [this](const std::string& line) {
        if (!FLog.Active()) return;
        FLog.Line(line);
        CheckLog();
    };
    tap.OnRunningChanged = [this](bool running) { TapRunningChanged(running); };
    tap.OnSettingsChanged = [this] { RefreshSelectors(); };
    // The host's side follows the "Reconnect" box as the window's own port does.
    connect(FPortGroup->ReconnectBox, &QCheckBox::toggled, FTapPanel,
            [this](bool on) { FTapPanel->ReconnectChanged(on); });
}

void TKavlin::TapRunningChanged(bool running) {
    // The transfer panel listens for a ZMODEM start only while no tap runs.
    if (running) {
        FSession->Unsubscribe(FTransfer);
    } else {
        FSession->Subscribe(FTransfer);
    }
}

void TKavlin::ShowHideTap() {
    TogglePanel(FTapPanel);
    if (FTapPanel->isHidden()) {
        FTapPanel->PanelHidden();
        return;
    }
    std::vector<std::string> names;
    for (const TPortInfo& p : FPorts) names.push_back(p.Name);
    FTapPanel->SetPortChoices(names);
}
