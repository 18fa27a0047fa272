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
#include "app/FramesPanel.h"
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
    // A pointer to member names the field without an object, so one table serves both the load and
    // the save, each with its own TProgramValues.
    std::string TProgramValues::*Value;
};

// A pick list (a box that takes no typing) is stored by its item's token
// (the item data), an editable box by its text.
bool IsPickList(const TTextBinding& b) {
    auto* const* box = std::get_if<QComboBox*>(&b.Control);
    return box && !(*box)->isEditable();
}

std::string TextOf(const TTextBinding& b) {
    if (auto* e = std::get_if<QLineEdit*>(&b.Control)) return ToBytes((*e)->text());
    const QComboBox* box = std::get<QComboBox*>(b.Control);
    if (IsPickList(b)) return ToBytes(box->currentData().toString());
    return ToBytes(box->currentText());
}

// Sets the control; false when a pick list holds no item of that token (in
// any letter case): it stays as it was.
bool SetTextOf(const TTextBinding& b, const std::string& text) {
    const QString t = QString::fromLatin1(text);
    if (auto* e = std::get_if<QLineEdit*>(&b.Control)) {
        (*e)->setText(t);
        return true;
    }
    QComboBox* box = std::get<QComboBox*>(b.Control);
    if (IsPickList(b)) {
        for (int i = 0; i < box->count(); ++i) {
            if (box->itemData(i).toString().compare(t, Qt::CaseInsensitive) == 0) {
                box->setCurrentIndex(i);
                return true;
            }
        }
        return false;
    }
    box->setEditText(t);  // also a text the box's list does not hold
    return true;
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
    const TFramesPanel& f = w.FramesPanel();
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
            {w.TapPanel().GapEdit, &V::TapGapMs},
            {f.ModeBox, &V::FramesMode},
            {f.GapEdit, &V::FramesGap},
            {f.DelimiterEdit, &V::FramesDelimiter},
            {f.LengthEdit, &V::FramesLength},
            {f.CheckChoice, &V::FramesCheck},
            {f.DecoderBox, &V::FramesDecoder}};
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

    for (const auto& b : TextBindings(*this)) {
        if (!SetTextOf(b, v.*(b.Value))) {
            const std::string choice = ToBytes(std::get<QComboBox*>(b.Control)->currentText());
            ShowError("Settings file: \"" + v.*(b.Value) + "\" is not a choice of " +
                      ToBytes(std::get<QComboBox*>(b.Control)->accessibleName()) + "; it is " +
                      choice);
        }
    }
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
    // Frames: the watch is set up from the texts just shown (what does not
    // read is said); replies stay off until ticked.
    FFramesPanel->SetReplyTexts(v.ReplyRules, v.ReplyRegisters);
    FFramesPanel->SettingsLoaded();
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
    v.ReplyRules = FFramesPanel->RuleTexts();
    v.ReplyRegisters = FFramesPanel->RegistersText();
    const std::string path = SettingsFile();
    // The per-user folder is made at the first save; a profile's folder is
    // the user's choice.
    if (FSettingsPath.empty()) MakeSettingsFolder(path);
    SaveConfigFile(path, Port().Settings(), v,
                   [this](TIniFile& ini) { StoreSendHistory(FSendBar->History(), ini); });
}
