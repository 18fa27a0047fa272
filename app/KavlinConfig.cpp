// Settings: the window's values to and from the settings file.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <variant>

#include "app/AutosendPanel.h"
#include "app/ErrorBox.h"
#include "app/Kavlin.h"
#include "app/PlotPanel.h"
#include "app/PortGroup.h"
#include "app/SendBar.h"
#include "app/TapPanel.h"
#include "app/TesterPanel.h"
#include "app/TimelineBar.h"
#include "app/TransferPanel.h"
#include "app/ViewMenu.h"
#include "app/Views.h"
#include "serial/ComSettings.h"
#include "settings/Config.h"
#include "settings/ProgramPath.h"

namespace {

// A stored text and the control that shows it.
struct TTextBinding {
    std::variant<QLineEdit*, QComboBox*> Control;
    std::string TProgramValues::*Value;
};

std::string TextOf(const TTextBinding& b) {
    if (auto* e = std::get_if<QLineEdit*>(&b.Control)) return ToBytes((*e)->text());
    return ToBytes(std::get<QComboBox*>(b.Control)->currentText());
}

void SetTextOf(const TTextBinding& b, const std::string& text) {
    const QString t = QString::fromLatin1(text);
    if (auto* e = std::get_if<QLineEdit*>(&b.Control)) {
        (*e)->setText(t);
    } else {
        // Also a text the box's list does not hold.
        std::get<QComboBox*>(b.Control)->setEditText(t);
    }
}

}  // namespace

void TKavlin::RefreshSelectors() {
    const TComSettings& s = Port().Settings();
    ShowPortSettings();
    FPortGroup->SelectSettings(s);
}

// The stored texts and check boxes with the controls that show them.
static std::vector<TTextBinding> TextBindings(const TKavlin& w) {
    using V = TProgramValues;
    const TAutosendPanel& a = w.AutosendPanel();
    const TSendBar& m = w.Sends();
    return {{m.MacroText[0], &V::Makro1Text},
            {m.MacroLineEnd[0], &V::Makro1End},
            {m.MacroText[1], &V::Makro2Text},
            {m.MacroLineEnd[1], &V::Makro2End},
            {m.MacroText[2], &V::Makro3Text},
            {m.MacroLineEnd[2], &V::Makro3End},
            {m.MacroText[3], &V::Makro4Text},
            {m.MacroLineEnd[3], &V::Makro4End},
            {a.FileLineEndBox, &V::FileLineEnd},
            {a.QuestionLineEndBox, &V::QuestionLineEnd},
            {a.AnswerLineEndBox, &V::AnswerLineEnd},
            {a.RetryLineEndBox, &V::RetryLineEnd},
            {a.IntervalEdit, &V::Interval},
            {a.QuestionEdit, &V::Question},
            {a.AnswerEdit, &V::Answer},
            {a.TestIntervalEdit, &V::TestIntervalText},
            {a.RetryCountEdit, &V::RetryCount},
            {a.RetryAnswerEdit, &V::RetryAnswer},
            {w.TapPanel().SideBBox, &V::TapSideB},
            {w.TapPanel().GapEdit, &V::TapGapMs}};
}

static std::vector<std::pair<QCheckBox*, bool TProgramValues::*>> CheckBindings(const TKavlin& w) {
    return {{w.Tester().EchoBox, &TProgramValues::Echo},
            {w.Sends().HexViewBox, &TProgramValues::ShowHEX},
            {w.Sends().ControlCharsBox, &TProgramValues::ShowControlChars},
            {w.PortGroup().ReconnectBox, &TProgramValues::Reconnect},
            {w.Timeline().TimestampsBox, &TProgramValues::Timestamps},
            {w.Timeline().EventsBox, &TProgramValues::ShowEvents},
            {w.Timeline().SentBox, &TProgramValues::ShowSent}};
}

void TKavlin::LoadConfig() {
    TComSettings port = Port().Settings();
    TProgramValues v;
    const std::string path = SettingsFile();
    LoadConfigFile(path, port, v);
    LoadSendHistory(FSendBar->History(), TIniFile(path));
    Port().SetSettings(port);
    RefreshSelectors();

    for (const auto& b : TextBindings(*this)) SetTextOf(b, v.*(b.Value));
    for (const auto& [box, value] : CheckBindings(*this)) box->setChecked(v.*value);
    Tester().RateSlider->setValue(v.TestInterval);
    FShowReconnectEvents = v.ShowReconnectEvents;
    FHistoryLimit = v.HistoryLimit;
    FRxView.SetHistoryLimit(static_cast<std::size_t>(v.HistoryLimit));
    FRxView.SetAnsiColors(v.AnsiColors);
    FViewMenu->ShowAnsiColors(v.AnsiColors);
    FViews->SetFontPixelSize(v.FontSize);
    // One group: at most one mode comes back chosen, possibly none.
    TAutosendPanel& script = AutosendPanel();
    script.ModeGroup->setExclusive(false);
    script.IntervalMode->setChecked(v.ModeInterval);
    script.AutotimingMode->setChecked(v.ModeAutotiming);
    script.WaitMode->setChecked(v.ModeWait);
    script.ModeGroup->setExclusive(true);
    // Sending: pacing and break duration (settings keys only, no controls).
    FSession->SetPacing({static_cast<unsigned>(v.CharDelay), static_cast<unsigned>(v.LineDelay)});
    BreakMs = static_cast<unsigned>(v.BreakDuration);
    FPlotPanel->SetHistoryLimit(static_cast<std::size_t>(v.PlotHistory));
    // Faults for protocol sends; a plan that does not read is said and not used.
    FTransferInject = v.TransferInject;
    TFaultPlan faults;
    if (const std::string error = ParseFaultPlan(v.TransferInject, faults); !error.empty()) {
        ShowError("Settings file, [Transfer] Inject=" + v.TransferInject + ": " + error +
                  " No faults are injected");
        faults = {};
    }
    FTransfer->Faults = faults;
}

void TKavlin::SaveConfig() {
    TProgramValues v;
    for (const auto& b : TextBindings(*this)) v.*(b.Value) = TextOf(b);
    for (const auto& [box, value] : CheckBindings(*this)) v.*value = box->isChecked();
    v.TestInterval = Tester().RateSlider->value();
    v.ShowReconnectEvents = FShowReconnectEvents;
    v.HistoryLimit = FHistoryLimit;
    v.AnsiColors = FRxView.AnsiColors();
    v.FontSize = FViews->FontPixelSize();
    v.ModeInterval = AutosendPanel().IntervalMode->isChecked();
    v.ModeAutotiming = AutosendPanel().AutotimingMode->isChecked();
    v.ModeWait = AutosendPanel().WaitMode->isChecked();
    v.CharDelay = static_cast<int>(FSession->Queue().Pacing().CharDelayMs);
    v.LineDelay = static_cast<int>(FSession->Queue().Pacing().LineDelayMs);
    v.BreakDuration = static_cast<int>(BreakMs);
    v.PlotHistory = FPlotPanel->HistoryLimit();
    v.TransferInject = FTransferInject;
    const std::string path = SettingsFile();
    // The per-user folder is made at the first save; a profile's folder is
    // the user's choice.
    if (FSettingsPath.empty()) MakeSettingsFolder(path);
    SaveConfigFile(path, Port().Settings(), v,
                   [this](TIniFile& ini) { StoreSendHistory(FSendBar->History(), ini); });
}
