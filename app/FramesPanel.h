// The Frames panel ("FramesPanel", shown with "Frames"): binary traffic as
// frames. It chooses how the received stream is cut (framing "Off" keeps the
// receive view's usual lines; "Idle gap" with a gap in milliseconds or
// "auto", 3.5 character times at the port's line settings as Modbus RTU has
// it; "Delimiter" with its bytes in hex; "SLIP"; "COBS"; "Fixed length"), the
// check verified on every frame, the decoder that reads it, and the
// automatic replies: "Auto reply" (off at every start), the reply rules (one
// rule per row in the text form of frames/Replies.h, tried in order, the
// first match answers; each row shows its matches) and, with the Modbus RTU
// decoder, a register table (unit, first address, count, values) that
// answers a Modbus RTU master's reads and writes of holding registers
// without any rule. Counters show the frames, the bad frames and the replies
// sent since the window started.
//
// The panel owns its controls and the frame watch (frames/FrameWatch.h), the
// session consumer that cuts, checks, decodes and answers. It knows nothing
// of the port: it asks the window for the line timing whenever the framing
// is set up (LineTiming), tells the window through OnActive when the watch
// must be attached to the port session (a framing mode other than Off, or
// "Auto reply" ticked) and when it may go, and hands on what the watch gives
// (OnFrame, OnReply, OnNotice); the window shows frames as lines of the
// receive view, replies as sent lines and notices as marked lines. The watch's
// timer (the end of an idle gap, a reply's delay) is the panel's.
//
// Changes take effect at once: a choice, or a text when its field is left or
// Return is pressed. A text the watch cannot use (a gap of 0, bad hex, a rule
// or a register table that does not read) is refused with a message naming
// the field or the rule ("Rule 2: pattern ..."), and the control goes back to
// what it held. Choosing the Modbus RTU decoder while framing is off chooses
// "Idle gap" with "auto" too. Settings: the mode, check and decoder boxes give
// their tokens (item data) to the window's binding table, the three fields
// their texts; the reply rules and the register table as their texts
// (SetReplyTexts, RuleTexts, RegistersText), kept as the file had them until
// they are edited; SettingsLoaded sets the watch up from them.
//
// Tooltips: for the last kTipFrames frame lines the panel keeps, by the
// receive view's line number, what their tooltips say (KeepFields, with the
// decoder and check chosen then; frames/FrameTips.h); LineToolTip gives one.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frames/FrameTips.h"
#include "frames/FrameWatch.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;
class TTimer;

class TFramesPanel : public QWidget {
  public:
    static constexpr int kWidth = 300;
    static constexpr int kCountsMs = 200;
    static constexpr std::size_t kTipFrames = TFrameTips::kMaxLines;

    explicit TFramesPanel(QWidget* parent);
    ~TFramesPanel() override;

    // ---- set by the window
    std::function<TLineTiming()> LineTiming;  // the port's line settings now
    std::function<void(bool on)> OnActive;    // attach the watch (true) or detach it
    std::function<void(const TFrameRecord&)> OnFrame;
    std::function<void(const TReplyRecord&)> OnReply;
    std::function<void(const std::string&)> OnNotice;

    TFrameWatch& Watch() { return *FWatch; }
    const TFrameWatch& Watch() const { return *FWatch; }
    // The watch is attached (as OnActive last said).
    bool Active() const { return FActive; }
    // Attached with a framing mode other than Off: the receive view shows
    // frames instead of its lines. Follows the watch's setup, so a frame the
    // watch flushes while the mode changes still counts as framed.
    bool Framed() const;

    // ---- settings
    void SetReplyTexts(std::vector<std::string> rules, std::string registers);
    std::vector<std::string> RuleTexts() const;
    std::string RegistersText() const;
    // The controls hold what the settings file gave: the watch is set up
    // from them. What does not read is said (in the settings file's words)
    // and left off: framing off, no rules.
    void SettingsLoaded();

    // The frame's line (FrameLineText) in a buffer the panel keeps for it,
    // valid until the next call: a flood of frames makes no string per line.
    const std::string& FrameLine(const TFrameRecord& frame);

    // ---- tooltips of frame lines
    void KeepFields(std::uint64_t line, const TFrameRecord& frame);
    std::string LineToolTip(std::uint64_t line) const;

    // The window goes: the watch leaves the session without a word (the
    // frame under way goes nowhere). Called before the session goes.
    void Release();

    // The panel was shown or hidden: the counters follow while it is shown.
    void PanelShown(bool shown);
    // The fit-texts pass: captions fit, rows move right where they grew.
    void FitTexts();

    // ---- the user's steps (run under Guard; a refused change raises its message)
    void ModeChosen();
    void CheckChosen();
    void DecoderChosen();
    void FieldEdited(QLineEdit* field);  // gap, delimiter, length
    void AutoReplyClicked();
    void RuleEdited(int row);
    void AddRuleClick();
    void RemoveRuleClick();
    void MoveRuleClick(int by);  // "Up" -1, "Down" +1
    void TableEdited(QLineEdit* field);
    void RefreshCounts();  // the counters' tick
    // The counters' text now.
    std::string CountsText() const;

    // ---- controls (object names in brackets)
    QComboBox* ModeBox = nullptr;         // "Off", "Idle gap", ... (FramesMode)
    QLineEdit* GapEdit = nullptr;         // ms or "auto" (FramesGap)
    QLineEdit* DelimiterEdit = nullptr;   // hex bytes (FramesDelimiter)
    QLineEdit* LengthEdit = nullptr;      // bytes (FramesLength)
    QComboBox* CheckChoice = nullptr;     // "None", "CRC-16/MODBUS", ... (FramesCheck)
    QComboBox* DecoderBox = nullptr;      // "None", "Modbus RTU", ... (FramesDecoder)
    QLabel* CountsLabel = nullptr;        // (FramesCounts)
    QCheckBox* AutoReplyBox = nullptr;    // "Auto reply" (FramesAutoReply)
    QTableWidget* RulesTable = nullptr;   // "Rule", "Matches" (FramesRules)
    QPushButton* AddButton = nullptr;     // "Add" (FramesRuleAdd)
    QPushButton* RemoveButton = nullptr;  // "Remove" (FramesRuleRemove)
    QPushButton* UpButton = nullptr;      // "Up" (FramesRuleUp)
    QPushButton* DownButton = nullptr;    // "Down" (FramesRuleDown)
    QWidget* TableArea = nullptr;         // the register table, with Modbus (FramesTableArea)
    QLineEdit* UnitEdit = nullptr;        // (FramesUnit)
    QLineEdit* StartEdit = nullptr;       // (FramesStart)
    QLineEdit* CountEdit = nullptr;       // "" as many as values (FramesCount)
    QLineEdit* ValuesEdit = nullptr;      // "" no table (FramesValues)
    QLabel* StatusLabel = nullptr;        // the last notice about replies (FramesStatus)

  private:
    // The watch's setup from the controls (throws EFramer, EReplies or
    // EModbus with the message for the user).
    TFrameWatchSetup SetupFromControls() const;
    std::optional<TRegisterTable> TableFromControls() const;
    // Sets the watch up from the controls; throws as above, changing nothing.
    void Reconfigure();
    // Reconfigure; when it is refused, undo() puts the control back and the
    // message goes on.
    void Change(const std::function<void()>& undo);
    void SyncActive();
    void ShowModeFields();
    void FillRules(const std::vector<TReplyRule>& rules);
    void FillTable(const std::optional<TRegisterTable>& table);
    void RulesEdited();  // the stored texts give way to the panel's
    void WakeAt(std::chrono::nanoseconds at);
    void Noticed(const std::string& text);

    std::unique_ptr<TFrameWatch> FWatch;
    bool FActive = false;
    // The last texts and choices the watch took, to go back to.
    int FMode = 0, FCheck = 0, FDecoder = 0;
    std::vector<std::string> FRules;  // the rules' texts, one per table row
    std::string FGap, FDelimiter, FLength, FUnit, FStart, FCount, FValues;
    // [Replies] as the file had it, written back while the rules and the
    // table were not edited.
    std::vector<std::string> FStoredRules;
    std::string FStoredRegisters;
    bool FRepliesEdited = false;
    bool FFilling = false;  // the panel itself fills the rules table
    std::vector<QLabel*> FModeLabels;
    QLabel* FRulesLabel = nullptr;
    QTimer* FWake = nullptr;  // the watch's WakeAt
    TTimer* FCounts = nullptr;
    std::string FShownCounts;
    std::vector<std::uint64_t> FShownMatches;
    TFrameTips FTips;
    std::string FLine;  // FrameLine's buffer
};
