// The Frames panel: its controls, the frame watch set up from them, the
// rules table and the register table, the watch's timer and the counters.
#include "app/FramesPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ErrorBox.h"
#include "app/LayoutKit.h"
#include "app/TTimer.h"
#include "app/WidgetText.h"

using std::chrono::nanoseconds;

namespace {

// One entry of a pick list: Text is what the user sees, Token is stored as the item's data and
// read back by TokenOf.
struct TChoice {
    const char* Text;
    const char* Token;
};

// The framing modes, by their settings token.
constexpr TChoice kModes[] = {{"Off", "off"},   {"Idle gap", "gap"}, {"Delimiter", "delim"},
                              {"SLIP", "slip"}, {"COBS", "cobs"},    {"Fixed length", "fixed"}};
// Positions in kModes, counted from 0. They are compared with ModeBox's current index, so
// inserting or moving an entry of kModes means changing them too; Off has to stay at 0, which
// DecoderChosen and SettingsLoaded rely on.
constexpr int kModeGap = 1, kModeDelimiter = 2, kModeFixed = 5;

// The token goes into the watch's setup as the decoder's name; "None" gives an empty one.
constexpr TChoice kDecoders[] = {{"None", ""},
                                 {"Modbus RTU", "modbus"},
                                 {"NMEA 0183", "nmea"},
                                 {"SLIP payload", "slip"},
                                 {"COBS payload", "cobs"},
                                 {"Payload in hex", "hex"}};
// The position of "Modbus RTU" in kDecoders; it has to follow that list's order.
constexpr int kDecoderModbus = 1;

// Spaces around a field's text do not count, neither in what is parsed nor when a text is compared
// with the last accepted one: " 8 " equals "8".
std::string Trimmed(const QLineEdit* e) {
    return ToBytes(e->text().trimmed());
}

// The size is passed along, so the text is not cut at a zero byte.
QString Latin1(const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// With no item chosen the data is an invalid variant, which reads as an empty token.
std::string TokenOf(const QComboBox* box) {
    return ToBytes(box->currentData().toString());
}

}  // namespace

// The watch is made before the body runs, so the callbacks below can be set on it, and Watch() has
// an object to return from the start. The body builds the controls, then the timers, then the
// connections, and last records the fields' first texts. The setup from the controls reaches the
// watch later, in SettingsLoaded or on the user's first change.
TFramesPanel::TFramesPanel(QWidget* parent)
    : QWidget(parent), FWatch(std::make_unique<TFrameWatch>(TFrameWatchSetup{})) {
    setObjectName(QStringLiteral("FramesPanel"));
    setFixedWidth(kWidth);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    QWidget* top = MakePanel(this, "FramesControls");
    top->setFixedHeight(172);
    col->addWidget(top);
    QWidget* p = top;
    MakeLabel(p, "FramesModeLabel", "Framing:", 8, 11);
    ModeBox = MakePickList(p, "FramesMode", 80, 8, 120);
    for (const TChoice& c : kModes) {
        ModeBox->addItem(QString::fromLatin1(c.Text), QString::fromLatin1(c.Token));
    }
    // The three labels lie on the same spot, as do their three fields; ShowModeFields shows at
    // most one pair at a time.
    FModeLabels = {MakeLabel(p, "FramesGapLabel", "Gap (ms):", 8, 37),
                   MakeLabel(p, "FramesDelimiterLabel", "Delimiter (hex):", 8, 37),
                   MakeLabel(p, "FramesLengthLabel", "Length (bytes):", 8, 37)};
    GapEdit = MakeEdit(p, "FramesGap", "auto", 104, 34, 96);
    DelimiterEdit = MakeEdit(p, "FramesDelimiter", "0D 0A", 104, 34, 96);
    LengthEdit = MakeEdit(p, "FramesLength", "8", 104, 34, 96);
    MakeLabel(p, "FramesCheckLabel", "Check:", 8, 63);
    CheckChoice = MakePickList(p, "FramesCheck", 80, 60, 160);
    // The empty token means no check: SetupFromControls then leaves ParseCheck out.
    CheckChoice->addItem(QStringLiteral("None"), QString());
    for (const TCheckInfo& c : CheckCatalogue()) {
        CheckChoice->addItem(QString::fromLatin1(c.Title), QString::fromLatin1(c.Token));
    }
    MakeLabel(p, "FramesDecoderLabel", "Decoder:", 8, 89);
    DecoderBox = MakePickList(p, "FramesDecoder", 80, 86, 160);
    for (const TChoice& c : kDecoders) {
        DecoderBox->addItem(QString::fromLatin1(c.Text), QString::fromLatin1(c.Token));
    }
    CountsLabel = MakeLabel(p, "FramesCounts", "", 8, 114);
    // The caption is still empty here, so the label gets its size by hand: 300 - 16 = 284 wide,
    // which leaves 8 on either side.
    CountsLabel->setGeometry(8, 112, kWidth - 16, 17);
    AutoReplyBox = MakeCheck(p, "FramesAutoReply", "Auto &reply", 8, 134, 90, 17);
    FRulesLabel = MakeLabel(p, "FramesRulesLabel", "Reply rules, tried in order:", 8, 155);

    RulesTable = Named(new QTableWidget(0, 2, this), "FramesRules");
    RulesTable->setHorizontalHeaderLabels({QStringLiteral("Rule"), QStringLiteral("Matches")});
    RulesTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    RulesTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    RulesTable->verticalHeader()->setDefaultSectionSize(18);
    RulesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    RulesTable->setSelectionMode(QAbstractItemView::SingleSelection);
    // Edited on a double click or F2, not by any key: a stray key would
    // start over the rule's text.
    RulesTable->setEditTriggers(QAbstractItemView::DoubleClicked |
                                QAbstractItemView::EditKeyPressed);
    RulesTable->setMinimumHeight(60);
    col->addWidget(RulesTable, 1);

    QWidget* bottom = MakePanel(this, "FramesRuleButtons");
    bottom->setFixedHeight(26);
    col->addWidget(bottom);
    AddButton = MakeButton(bottom, "FramesRuleAdd", "Add", 8, 5, 60, 17);
    RemoveButton = MakeButton(bottom, "FramesRuleRemove", "Remove", 72, 5, 60, 17);
    UpButton = MakeButton(bottom, "FramesRuleUp", "Up", 136, 5, 40, 17);
    DownButton = MakeButton(bottom, "FramesRuleDown", "Down", 180, 5, 50, 17);

    TableArea = MakePanel(this, "FramesTableArea");
    TableArea->setFixedHeight(74);
    col->addWidget(TableArea);
    QWidget* t = TableArea;
    MakeLabel(t, "FramesTableLabel", "Register table (answers a Modbus master):", 8, 4);
    MakeLabel(t, "FramesUnitLabel", "Unit", 8, 27);
    UnitEdit = MakeEdit(t, "FramesUnit", "1", 36, 24, 36);
    MakeLabel(t, "FramesStartLabel", "Start", 80, 27);
    StartEdit = MakeEdit(t, "FramesStart", "0", 112, 24, 50);
    MakeLabel(t, "FramesCountLabel", "Count", 170, 27);
    CountEdit = MakeEdit(t, "FramesCount", "", 206, 24, 50);
    MakeLabel(t, "FramesValuesLabel", "Values", 8, 51);
    // The field starts at 48 and is 300 - 56 = 244 wide, so it ends at 292, 8 short of the panel's
    // edge.
    ValuesEdit = MakeEdit(t, "FramesValues", "", 48, 48, kWidth - 56);

    // The position 0, 0 does not matter, as the column layout places this label.
    StatusLabel = MakeLabel(this, "FramesStatus", "", 0, 0);
    StatusLabel->setWordWrap(true);
    StatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StatusLabel->setContentsMargins(8, 2, 8, 2);
    StatusLabel->setFixedHeight(34);
    col->addWidget(StatusLabel);

    LabelFor(this, "FramesModeLabel", ModeBox);
    LabelFor(this, "FramesCheckLabel", CheckChoice);
    LabelFor(this, "FramesDecoderLabel", DecoderBox);
    LabelFor(this, "FramesGapLabel", GapEdit);
    LabelFor(this, "FramesDelimiterLabel", DelimiterEdit);
    LabelFor(this, "FramesLengthLabel", LengthEdit);
    LabelFor(this, "FramesUnitLabel", UnitEdit);
    LabelFor(this, "FramesStartLabel", StartEdit);
    LabelFor(this, "FramesCountLabel", CountEdit);
    LabelFor(this, "FramesValuesLabel", ValuesEdit);
    ModeBox->setToolTip(
        QStringLiteral("How received bytes are cut into frames; Off: the view's usual lines"));
    GapEdit->setToolTip(QStringLiteral(
        "Silence that ends a frame, in milliseconds, or auto: 3.5 character times at the "
        "port's line settings (Modbus RTU)"));
    DelimiterEdit->setToolTip(QStringLiteral("The bytes that end a frame, in hex: 0D 0A"));
    LengthEdit->setToolTip(QStringLiteral("Bytes in every frame"));
    CheckChoice->setToolTip(
        QStringLiteral("The check in a frame's last bytes; a frame whose check fails is bad"));
    DecoderBox->setToolTip(QStringLiteral(
        "Reads each frame: its summary on the frame's line, its fields in the line's tooltip"));
    AutoReplyBox->setToolTip(QStringLiteral(
        "Answer frames by the rules below (and the register table); off at every start, and "
        "stopped at more than 50 replies a second"));
    Describe(RulesTable, "Reply rules",
             "One rule a row, e.g. match hex 01 03 ?? ?? 00 02 * ; reply hex 01 03 04 00 0A 00 0B "
             "; check crc16modbus ; delay 20 (or match text PING* ; reply text PONG\\r\\n)");
    AddButton->setToolTip(QStringLiteral("A new rule at the end of the list, typed into its row"));
    RemoveButton->setToolTip(QStringLiteral("Removes the chosen rule"));
    UpButton->setToolTip(QStringLiteral("The chosen rule is tried one place earlier"));
    DownButton->setToolTip(QStringLiteral("The chosen rule is tried one place later"));
    UnitEdit->setToolTip(QStringLiteral("The Modbus unit the table answers as, 1 to 247"));
    StartEdit->setToolTip(QStringLiteral("The address of the first holding register"));
    CountEdit->setToolTip(
        QStringLiteral("Registers in the table; empty: as many as values (the rest are 0)"));
    ValuesEdit->setToolTip(
        QStringLiteral("The registers' values from the start, decimal or 0x hex; empty: no table"));
    Describe(StatusLabel, "Frames status");

    FWake = new QTimer(this);
    // One wake at a time: WakeAt starts the timer anew for each moment the watch asks for.
    FWake->setSingleShot(true);
    // Gaps and reply delays are a matter of milliseconds, so the timer must not be one that Qt may
    // shift to save wakeups.
    FWake->setTimerType(Qt::PreciseTimer);
    connect(FWake, &QTimer::timeout, this, [this] { Guard([this] { FWatch->Tick(); }); });
    FCounts = new TTimer(
        kCountsMs, false, [this] { Guard([this] { RefreshCounts(); }); }, this);
    FWatch->WakeAt = [this](nanoseconds at) { WakeAt(at); };
    // The watch is tied to the panel's own lambdas, and these look at OnFrame and OnReply at each
    // call. The window can therefore set or change its callbacks after the panel is built.
    FWatch->OnFrame = [this](const TFrameRecord& r) {
        if (OnFrame) OnFrame(r);
    };
    FWatch->OnReply = [this](const TReplyRecord& r) {
        if (OnReply) OnReply(r);
    };
    FWatch->OnNotice = [this](const std::string& text) { Noticed(text); };

    const auto onChoice = [this](QComboBox* box, void (TFramesPanel::*step)()) {
        // The activated signal comes from the user's choice and not from setCurrentIndex, so a box
        // set by the code does not start a step. It also comes when the same entry is chosen
        // again, which is why each step first compares the index with the last one.
        connect(box, &QComboBox::activated, this,
                [this, step] { Guard([&] { (this->*step)(); }); });
    };
    onChoice(ModeBox, &TFramesPanel::ModeChosen);
    onChoice(CheckChoice, &TFramesPanel::CheckChosen);
    onChoice(DecoderBox, &TFramesPanel::DecoderChosen);
    for (QLineEdit* e : {GapEdit, DelimiterEdit, LengthEdit}) {
        // Sent on Return and when the field loses the focus, so it can come twice for one edit;
        // the second time the text equals the remembered one and nothing happens.
        connect(e, &QLineEdit::editingFinished, this,
                [this, e] { Guard([&] { FieldEdited(e); }); });
    }
    for (QLineEdit* e : {UnitEdit, StartEdit, CountEdit, ValuesEdit}) {
        connect(e, &QLineEdit::editingFinished, this,
                [this, e] { Guard([&] { TableEdited(e); }); });
    }
    // Uses clicked and not toggled, so that Noticed can untick the box without running
    // AutoReplyClicked.
    connect(AutoReplyBox, &QCheckBox::clicked, this,
            [this] { Guard([this] { AutoReplyClicked(); }); });
    connect(RulesTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // The signal is also sent when the code changes an item. FFilling marks the panel's own
        // filling, and column 1 holds the match counts, which are not rule text.
        if (FFilling || item->column() != 0) return;
        // The row number is passed on rather than the item, since RuleEdited may remove the row
        // and with it the item.
        const int row = item->row();
        Guard([this, row] { RuleEdited(row); });
    });
    connect(AddButton, &QPushButton::clicked, this, [this] { Guard([this] { AddRuleClick(); }); });
    connect(RemoveButton, &QPushButton::clicked, this,
            [this] { Guard([this] { RemoveRuleClick(); }); });
    connect(UpButton, &QPushButton::clicked, this,
            [this] { Guard([this] { MoveRuleClick(-1); }); });
    connect(DownButton, &QPushButton::clicked, this,
            [this] { Guard([this] { MoveRuleClick(1); }); });

    // These are the texts to compare with and to go back to. FCount and FValues need no line here,
    // as their fields start empty like the strings.
    FGap = Trimmed(GapEdit);
    FDelimiter = Trimmed(DelimiterEdit);
    FLength = Trimmed(LengthEdit);
    FUnit = Trimmed(UnitEdit);
    FStart = Trimmed(StartEdit);
    ShowModeFields();
    RefreshCounts();
}

TFramesPanel::~TFramesPanel() = default;

void TFramesPanel::Release() {
    // The callbacks go first, so whatever Detach flushes reaches neither the window nor the timer.
    // FActive is set directly and not through SyncActive, which would call OnActive.
    FWatch->OnFrame = nullptr;
    FWatch->OnReply = nullptr;
    FWatch->OnNotice = nullptr;
    FWatch->WakeAt = nullptr;
    FWatch->Detach();
    FActive = false;
}

bool TFramesPanel::Framed() const {
    return FActive && FWatch->Setup().Framing.Mode != TFrameMode::Off;
}

// ---------------------------------------------------------------- the setup

std::optional<TRegisterTable> TFramesPanel::TableFromControls() const {
    const std::string count = Trimmed(CountEdit);
    const std::string values = Trimmed(ValuesEdit);
    // A count without values still makes a table; there is none when both fields are empty,
    // whatever unit and start say.
    if (values.empty() && count.empty()) return std::nullopt;
    // Puts the fields into the one text form that ParseRegisterTable reads. Unit 1, start 0, count
    // 4 and values "5 6" become "unit 1 start 0 count 4 values 5 6"; an empty count or empty
    // values leave their word out.
    std::string text = "unit " + Trimmed(UnitEdit) + " start " + Trimmed(StartEdit);
    if (!count.empty()) text += " count " + count;
    if (!values.empty()) text += " values " + values;
    return ParseRegisterTable(text);
}

// Builds the whole setup in a local object and touches neither the watch nor the panel, so an
// exception from any parser leaves both as they were.
TFrameWatchSetup TFramesPanel::SetupFromControls() const {
    TFrameWatchSetup s;
    std::string mode = TokenOf(ModeBox);
    // The modes with a parameter carry it after a colon, as in "gap:auto" or "fixed:8". Only the
    // chosen mode's field is read, so a text in a hidden field cannot make the setup fail.
    if (ModeBox->currentIndex() == kModeGap) mode += ":" + Trimmed(GapEdit);
    if (ModeBox->currentIndex() == kModeDelimiter) mode += ":" + Trimmed(DelimiterEdit);
    if (ModeBox->currentIndex() == kModeFixed) mode += ":" + Trimmed(LengthEdit);
    TFramerSettings base;
    // Asked anew for each setup, because an automatic gap depends on the port's line settings.
    // Without the window's callback the default timing is used.
    base.Line = LineTiming ? LineTiming() : TLineTiming{};
    s.Framing = ParseFramerSettings(mode, base);
    if (const std::string check = TokenOf(CheckChoice); !check.empty()) {
        s.Check = ParseCheck(check);
    }
    s.Decoder = TokenOf(DecoderBox);
    // The rules are parsed from their texts in list order, which is the order in which they are
    // tried.
    for (const std::string& text : FRules) s.Replies.Rules.push_back(ParseReplyRule(text));
    // With another decoder the table's fields are kept in the controls but do not answer anything.
    if (s.Decoder == "modbus") s.Replies.Registers = TableFromControls();
    return s;
}

void TFramesPanel::Reconfigure() {
    // The setup is complete before Configure is called, so a text that does not read throws while
    // the watch still has its old setup.
    FWatch->Configure(SetupFromControls());
    FShownMatches.clear();  // the rules' counts start again
    // Comes after Configure, since it judges by the watch's new framing mode.
    SyncActive();
    RefreshCounts();
}

// Relies on the caller updating its remembered value after this returns. When the setup is
// refused, undo can still read the old value, and the exception skips the caller's remaining
// lines, so the remembered value and the control agree again.
void TFramesPanel::Change(const std::function<void()>& undo) {
    try {
        Reconfigure();
    } catch (const std::exception& e) {
        undo();
        throw std::runtime_error(std::string("Frames: ") + e.what() +
                                 "; the setting stays as it was");
    }
}

void TFramesPanel::SyncActive() {
    // The watch is needed for framing or for replies; either one is enough. With framing off and
    // "Auto reply" ticked it stays attached.
    const bool on = FWatch->Setup().Framing.Mode != TFrameMode::Off || FWatch->RepliesOn();
    // OnActive is called only when the state turns, so repeated setups do not attach the watch
    // twice.
    if (on == FActive) return;
    // Told before the state turns: what the watch flushes as it goes is
    // shown as it was cut.
    if (OnActive) OnActive(on);
    FActive = on;
}

void TFramesPanel::ShowModeFields() {
    const int mode = ModeBox->currentIndex();
    // Each slot holds its field if the mode uses it and null otherwise, in the same order as
    // fields and FModeLabels below. Off, SLIP and COBS have no parameter, so all three slots are
    // null and nothing shows.
    const QWidget* shown[] = {mode == kModeGap ? GapEdit : nullptr,
                              mode == kModeDelimiter ? DelimiterEdit : nullptr,
                              mode == kModeFixed ? LengthEdit : nullptr};
    QLineEdit* fields[] = {GapEdit, DelimiterEdit, LengthEdit};
    for (int i = 0; i < 3; ++i) {
        fields[i]->setVisible(shown[i] != nullptr);
        FModeLabels[static_cast<std::size_t>(i)]->setVisible(shown[i] != nullptr);
    }
    // The register table belongs to the Modbus decoder alone, so its area follows the decoder and
    // not the mode.
    TableArea->setVisible(DecoderBox->currentIndex() == kDecoderModbus);
}

// ---------------------------------------------------------------- the user's steps

void TFramesPanel::ModeChosen() {
    if (ModeBox->currentIndex() == FMode) return;
    Change([this] {
        const QSignalBlocker block(ModeBox);
        ModeBox->setCurrentIndex(FMode);
    });
    // Reached when the watch took the setup; a refused mode has left by the exception, with FMode
    // and the visible field unchanged.
    FMode = ModeBox->currentIndex();
    ShowModeFields();
}

void TFramesPanel::CheckChosen() {
    // Choosing the same check again must not set the watch up anew, as that would start the rules'
    // counts again.
    if (CheckChoice->currentIndex() == FCheck) return;
    Change([this] {
        const QSignalBlocker block(CheckChoice);
        CheckChoice->setCurrentIndex(FCheck);
    });
    FCheck = CheckChoice->currentIndex();
}

void TFramesPanel::DecoderChosen() {
    if (DecoderBox->currentIndex() == FDecoder) return;
    // Modbus RTU frames are cut by the line's silence.
    const bool gapToo = DecoderBox->currentIndex() == kDecoderModbus && FMode == 0;
    // The mode has to be in the box before Change runs, because the setup is read from the
    // controls. A framing mode the user already chose is kept: this applies when FMode is 0, Off.
    if (gapToo) {
        const QSignalBlocker block(ModeBox);
        ModeBox->setCurrentIndex(kModeGap);
    }
    // Both boxes go back together. From Off and "None", a refused "Modbus RTU" returns the mode
    // from "Idle gap" to Off as well as the decoder to "None".
    Change([this] {
        const QSignalBlocker blockDecoder(DecoderBox);
        const QSignalBlocker blockMode(ModeBox);
        DecoderBox->setCurrentIndex(FDecoder);
        ModeBox->setCurrentIndex(FMode);
    });
    FDecoder = DecoderBox->currentIndex();
    // Read from the box, as the step above may have changed the mode too.
    FMode = ModeBox->currentIndex();
    ShowModeFields();
}

void TFramesPanel::FieldEdited(QLineEdit* field) {
    // Points at the remembered text that belongs to this field, so one step serves all three. A
    // field other than the first two is taken to be the length.
    std::string* last = field == GapEdit ? &FGap : field == DelimiterEdit ? &FDelimiter : &FLength;
    const std::string now = Trimmed(field);
    if (now == *last) return;
    // The lambda reads the old text through the pointer; this works because the new text is stored
    // after Change has returned.
    Change([field, last] { field->setText(Latin1(*last)); });
    *last = now;
}

void TFramesPanel::TableEdited(QLineEdit* field) {
    // Picks the remembered text of the edited field; what is not unit, start or count is taken to
    // be the values.
    std::string* last = field == UnitEdit    ? &FUnit
                        : field == StartEdit ? &FStart
                        : field == CountEdit ? &FCount
                                             : &FValues;
    const std::string now = Trimmed(field);
    if (now == *last) return;
    // Checked also while another decoder leaves the table out.
    try {
        (void)TableFromControls();
        Reconfigure();
    } catch (const std::exception& e) {
        // Setting the text by code does not send editingFinished, so going back does not run this
        // step again.
        field->setText(Latin1(*last));
        throw std::runtime_error(std::string("Frames: ") + e.what() +
                                 "; the register table stays as it was");
    }
    *last = now;
    // After an accepted edit the settings are written from the panel's rules and fields instead of
    // the stored texts.
    RulesEdited();
}

void TFramesPanel::AutoReplyClicked() {
    FWatch->SetRepliesOn(AutoReplyBox->isChecked());
    // Ticking the box again takes away the notice of an earlier stop.
    if (AutoReplyBox->isChecked()) StatusLabel->clear();
    // With framing off this box alone decides whether the watch is attached.
    SyncActive();
}

void TFramesPanel::RuleEdited(int row) {
    if (row < 0 || row >= RulesTable->rowCount()) return;
    const auto at = static_cast<std::size_t>(row);
    const std::string text = ToBytes(RulesTable->item(row, 0)->text().trimmed());
    // A row past the end of FRules is one from AddRuleClick that has no rule yet. With two rules,
    // rows 0 and 1 are theirs and row 2 is the new one.
    const bool added = at >= FRules.size();
    const std::string old = added ? std::string() : FRules[at];
    if (text == old) return;
    if (text.empty() && added) return;  // a new row left empty waits for its text
    // Puts the table back to what FRules says: a new row is removed, an old one gets its text
    // again. The signals are blocked because setText would otherwise bring the table back into
    // RuleEdited.
    const auto restore = [this, row, added, old] {
        const QSignalBlocker block(RulesTable);
        if (added) {
            RulesTable->removeRow(row);
        } else {
            RulesTable->item(row, 0)->setText(Latin1(old));
        }
    };
    if (text.empty()) {
        // Emptied: the rule goes.
        FRules.erase(FRules.begin() + row);
        {
            const QSignalBlocker block(RulesTable);
            RulesTable->removeRow(row);
        }
        // The row and the text are both gone by now, so the rows still match FRules when the
        // counts are refreshed.
        Reconfigure();
        RulesEdited();
        return;
    }
    // The rule is tried by itself first, so that the message can name its row and FRules is not
    // changed by a text that does not read. Rows are counted from 1 for the user.
    try {
        (void)ParseReplyRule(text);
    } catch (const std::exception& e) {
        restore();
        throw std::runtime_error(
            "Rule " + std::to_string(row + 1) + ": " + e.what() +
            (added ? "; the rule is not added" : "; the rule stays as it was"));
    }
    if (added) {
        // The new row is the last one and lies directly after the rules, so appending gives the
        // rule the same index as its row.
        FRules.push_back(text);
    } else {
        FRules[at] = text;
    }
    Reconfigure();
    RulesEdited();
}

void TFramesPanel::AddRuleClick() {
    // A row at the end whose text is typed in; it becomes a rule once the
    // text reads as one ("Up" moves it earlier). A row added before and
    // left empty is used again.
    int row = static_cast<int>(FRules.size());
    // More rows than rules means that an empty row is already waiting, so there is at most one
    // such row at a time.
    if (RulesTable->rowCount() <= row) {
        const QSignalBlocker block(RulesTable);
        FFilling = true;
        RulesTable->setRowCount(row + 1);
        RulesTable->setItem(row, 0, new QTableWidgetItem);
        auto* matches = new QTableWidgetItem;
        // The count is the panel's to write; the user can edit the rule's text but not this cell.
        matches->setFlags(matches->flags() & ~Qt::ItemIsEditable);
        matches->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        RulesTable->setItem(row, 1, matches);
        FFilling = false;
    }
    RulesTable->setCurrentCell(row, 0);
    RulesTable->editItem(RulesTable->item(row, 0));
}

void TFramesPanel::RemoveRuleClick() {
    const int row = RulesTable->currentRow();
    // The current row is -1 when nothing is chosen.
    if (row < 0) return;
    {
        const QSignalBlocker block(RulesTable);
        RulesTable->removeRow(row);
    }
    // A waiting row without a rule leaves the table only; the watch is not set up anew, so the
    // rules' counts go on.
    if (row < static_cast<int>(FRules.size())) {
        FRules.erase(FRules.begin() + row);
        Reconfigure();
        RulesEdited();
    }
}

void TFramesPanel::MoveRuleClick(int by) {
    const int row = RulesTable->currentRow();
    const int to = row + by;
    // Both places have to hold rules, so a waiting row can neither move nor be moved past. With 3
    // rules, "Down" on row 2 gives 3, which is not below 3, and nothing happens.
    if (row < 0 || to < 0 || to >= static_cast<int>(FRules.size()) ||
        row >= static_cast<int>(FRules.size())) {
        return;
    }
    std::swap(FRules[static_cast<std::size_t>(row)], FRules[static_cast<std::size_t>(to)]);
    Reconfigure();
    // Needs the setup before it, since it reads the rules back from the watch in their new order.
    // The row count becomes the number of rules, so a waiting empty row goes.
    FillRules(FWatch->Replies().Rules());
    // The choice follows the rule, so pressing the button again moves the same rule further.
    RulesTable->setCurrentCell(to, 0);
    RulesEdited();
}

void TFramesPanel::RulesEdited() {
    // One flag stands for the rules and the register table together: after an edit to either, both
    // are written from the panel.
    FRepliesEdited = true;
}

void TFramesPanel::FillRules(const std::vector<TReplyRule>& rules) {
    // Without the block each new item would be reported as a change to a rule.
    const QSignalBlocker block(RulesTable);
    FFilling = true;
    RulesTable->setRowCount(static_cast<int>(rules.size()));
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const int row = static_cast<int>(i);
        // The table owns its items: setItem takes the new one and deletes the one it replaces.
        RulesTable->setItem(row, 0, new QTableWidgetItem(Latin1(rules[i].Text)));
        auto* matches = new QTableWidgetItem(QString::number(rules[i].Matches));
        matches->setFlags(matches->flags() & ~Qt::ItemIsEditable);
        matches->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        RulesTable->setItem(row, 1, matches);
    }
    FFilling = false;
    // Makes the next RefreshCounts compare afresh and write each rule's count.
    FShownMatches.clear();
}

void TFramesPanel::FillTable(const std::optional<TRegisterTable>& table) {
    if (!table) {
        // Unit and start keep their texts, as without a count or values they make no table.
        CountEdit->clear();
        ValuesEdit->clear();
    } else {
        UnitEdit->setText(QString::number(table->Unit));
        StartEdit->setText(QString::number(table->Start));
        // As the text form has it: zeros at the end are left to the count.
        std::size_t used = table->Values.size();
        while (used > 0 && table->Values[used - 1] == 0) --used;
        // Values 5 0 7 0 0 leave used at 3: the field shows "5 0 7" and the count 5. With 5 7
        // nothing is cut, so the count stays empty. With 0 0 the values are empty and the count is
        // 2, which still reads as a table.
        QStringList values;
        for (std::size_t i = 0; i < used; ++i) values << QString::number(table->Values[i]);
        ValuesEdit->setText(values.join(QLatin1Char(' ')));
        CountEdit->setText(used < table->Values.size() ? QString::number(table->Values.size())
                                                       : QString());
    }
    // The filled texts count as accepted, so leaving a field untouched is not taken for an edit.
    FUnit = Trimmed(UnitEdit);
    FStart = Trimmed(StartEdit);
    FCount = Trimmed(CountEdit);
    FValues = Trimmed(ValuesEdit);
}

// ---------------------------------------------------------------- settings

void TFramesPanel::SetReplyTexts(std::vector<std::string> rules, std::string registers) {
    // Only stores the texts; SettingsLoaded parses them, so it has to come after this call.
    FStoredRules = std::move(rules);
    FStoredRegisters = std::move(registers);
    FRepliesEdited = false;
}

// Until an edit the file's own texts are given back, even those that did not read, so a rule with
// a mistake is not lost when the settings are written.
std::vector<std::string> TFramesPanel::RuleTexts() const {
    return FRepliesEdited ? FRules : FStoredRules;
}

std::string TFramesPanel::RegistersText() const {
    if (!FRepliesEdited) return FStoredRegisters;
    try {
        const std::optional<TRegisterTable> table = TableFromControls();
        // No table is written as an empty text, the same as one that was never set.
        return table ? RegisterTableText(*table) : std::string();
    } catch (const std::exception&) {
        return FStoredRegisters;  // the fields went back to what read; not reached
    }
}

void TFramesPanel::SettingsLoaded() {
    // The choices: a token the list does not hold has left the box as it was.
    FMode = ModeBox->currentIndex();
    // Taken over as they stand, so that later steps compare with the loaded choices and go back to
    // them.
    FCheck = CheckChoice->currentIndex();
    FDecoder = DecoderBox->currentIndex();
    FGap = Trimmed(GapEdit);
    FDelimiter = Trimmed(DelimiterEdit);
    FLength = Trimmed(LengthEdit);
    std::vector<std::string> problems;
    // [Replies] in the settings file's words.
    TReplySetup replies;
    try {
        // Answers the reader's keys from the stored texts. The rules count from 1, so "Rule3"
        // gives FStoredRules[2]; a number past the end gives an empty text, as does any other key.
        replies = ReadReplySection([this](const std::string& key) -> std::string {
            if (key == "Registers") return FStoredRegisters;
            if (key.starts_with("Rule")) {
                const std::size_t n = std::stoul(key.substr(4));
                if (n >= 1 && n <= FStoredRules.size()) return FStoredRules[n - 1];
            }
            return {};
        });
    } catch (const std::exception& e) {
        problems.push_back(std::string(e.what()) + "; no replies are loaded");
        // Drops the rules and the table together, so one text that does not read leaves no partial
        // set of replies.
        replies = {};
    }
    FRules.clear();
    // The texts come from the parsed rules and not from FStoredRules, so FRules has one entry for
    // each table row filled next.
    for (const TReplyRule& r : replies.Rules) FRules.push_back(r.Text);
    FillRules(replies.Rules);
    // The fields and FRules have to be filled before Reconfigure, which builds the setup from
    // them.
    FillTable(replies.Registers);
    try {
        Reconfigure();
    } catch (const std::exception& e) {
        problems.push_back(std::string("[Frames] ") + e.what() + "; framing stays off");
        {
            const QSignalBlocker block(ModeBox);
            // Off takes no parameter, so a bad gap, delimiter or length is out of the way and the
            // second try can still set up the check, the decoder and the replies.
            ModeBox->setCurrentIndex(0);
        }
        FMode = 0;
        try {
            Reconfigure();
        } catch (const std::exception& again) {
            // The second failure is noted too; the watch then keeps the setup it had before.
            problems.push_back(std::string("[Frames] ") + again.what());
        }
    }
    ShowModeFields();
    // Shown at the end, when the boxes, the visible fields and the watch have been brought into
    // step.
    for (const std::string& p : problems) ShowError("Settings file, " + p);
}

// ---------------------------------------------------------------- the watch

void TFramesPanel::WakeAt(nanoseconds at) {
    // The moment asked for is counted on the steady clock from its epoch, so now has to be taken
    // the same way; a change of the system's time does not shift it.
    const nanoseconds now = std::chrono::duration_cast<nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Rounded up, so the timer is not set for a moment before the one asked for: 1.2 ms becomes 2
    // ms. A moment already past becomes 0 and is served as soon as the event loop runs.
    const auto ms =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(at - now, nanoseconds{0}));
    // A day is 86,400,000 ms, which fits an int, so the cast below cannot overflow however far off
    // the moment is.
    constexpr std::int64_t kDayMs = std::int64_t{24} * 3600 * 1000;
    FWake->start(static_cast<int>(std::min<std::int64_t>(ms.count(), kDayMs)));
}

void TFramesPanel::Noticed(const std::string& text) {
    // The box is still ticked while the watch has its replies off, so the watch stopped them
    // itself and not the user. Other notices skip this part and are just handed on.
    if (!FWatch->RepliesOn() && AutoReplyBox->isChecked()) {
        // The replies stopped: the box says so, and the watch goes once
        // the session's step is through if framing is off too.
        AutoReplyBox->setChecked(false);
        StatusLabel->setText(Latin1(text));
        // The panel is the timer's context object, so the call is dropped if the panel is
        // destroyed first.
        QTimer::singleShot(0, this, [this] { Guard([this] { SyncActive(); }); });
    }
    if (OnNotice) OnNotice(text);
}

const std::string& TFramesPanel::FrameLine(const TFrameRecord& frame) {
    FLine.clear();
    AppendFrameLineText(FLine, frame);
    return FLine;
}

void TFramesPanel::KeepFields(std::uint64_t line, const TFrameRecord& frame) {
    // The decoder and the check are stored with the frame, so a later change of either does not
    // alter the tooltip of a line already shown.
    FTips.Keep(line, frame, FWatch->Setup().Decoder, FWatch->Setup().Check);
}

std::string TFramesPanel::LineToolTip(std::uint64_t line) const {
    return FTips.Text(line);
}

// ---------------------------------------------------------------- counters

std::string TFramesPanel::CountsText() const {
    return "Frames: " + std::to_string(FWatch->Frames()) +
           "   Bad: " + std::to_string(FWatch->Bad()) +
           "   Replies: " + std::to_string(FWatch->RepliesSent());
}

void TFramesPanel::RefreshCounts() {
    // The label is set only when its text differs, so the tick costs no repaint while nothing
    // arrives.
    if (std::string counts = CountsText(); counts != FShownCounts) {
        CountsLabel->setText(Latin1(counts));
        FShownCounts = std::move(counts);
    }
    const std::vector<TReplyRule>& rules = FWatch->Replies().Rules();
    // The highest 64-bit value stands for "not shown yet", so that even a count of 0 is written
    // the first time. The sizes differ after a setup or a fill, as both clear the list.
    if (FShownMatches.size() != rules.size()) FShownMatches.assign(rules.size(), ~0ull);
    FFilling = true;
    // Bounded by the rules and by the rows, as the two can differ in number; a waiting new row has
    // no rule and is not touched.
    for (std::size_t i = 0; i < rules.size() && static_cast<int>(i) < RulesTable->rowCount(); ++i) {
        if (FShownMatches[i] == rules[i].Matches) continue;
        FShownMatches[i] = rules[i].Matches;
        if (QTableWidgetItem* item = RulesTable->item(static_cast<int>(i), 1)) {
            item->setText(QString::number(rules[i].Matches));
        }
    }
    FFilling = false;
}

void TFramesPanel::PanelShown(bool shown) {
    FCounts->SetEnabled(shown);
    // Brings the counters up to date at once instead of at the next tick, up to 200 ms later.
    if (shown) RefreshCounts();
}

void TFramesPanel::FitTexts() {
    FitToText(AutoReplyBox);
    // The captions are fitted before the buttons are placed, because each place depends on the
    // width of the button before it.
    for (QPushButton* b : {AddButton, RemoveButton, UpButton, DownButton}) {
        FitCaptions(b, {b->text()}, 5);
    }
    // Goes from left to right, so that growth is carried along the row. The distance of 4 is the
    // one the constructor uses: "Add" ends at 8 + 60 = 68 and "Remove" starts at 72.
    AfterInRow(AddButton, RemoveButton, 4);
    AfterInRow(RemoveButton, UpButton, 4);
    AfterInRow(UpButton, DownButton, 4);
    // Labels and fields share one spot each, so each field is placed after each label, hidden ones
    // included; a change of mode then needs no new pass.
    for (QLabel* l : FModeLabels) {
        AfterInRow(l, GapEdit, 4);
        AfterInRow(l, DelimiterEdit, 4);
        AfterInRow(l, LengthEdit, 4);
    }
}
