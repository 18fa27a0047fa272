// The Autosend panel: its controls, loading a script, start/stop, one engine
// step per tick of the step timer, and keeping the list's selection in step
// with the engine.
#include "app/AutosendPanel.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>
#include <QVBoxLayout>

#include "app/ErrorBox.h"
#include "app/Kavlin.h"
#include "app/Lamp.h"
#include "app/LayoutKit.h"
#include "app/ScriptListModel.h"
#include "app/TTimer.h"
#include "autosend/ScriptFile.h"

TAutosendPanel::TAutosendPanel(QWidget* parent, TAutosendPort port)
    : QWidget(parent), FEngine(std::make_unique<TAutosendEngine>(std::move(port))) {
    setObjectName(QStringLiteral("Panel6"));
    setFixedWidth(209);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    ScriptList = Named(new QListView(this), "ListBox1");
    ScriptList->setUniformItemSizes(true);
    ScriptList->setSelectionMode(QAbstractItemView::SingleSelection);
    ScriptList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FModel = new TScriptListModel(*FEngine, this);
    ScriptList->setModel(FModel);
    col->addWidget(ScriptList, 1);

    ControlArea = MakePanel(this, "Panel7");
    ControlArea->setFixedHeight(268);
    col->addWidget(ControlArea);
    QWidget* p = ControlArea;
    LoadButton = MakeButton(p, "Button14", "Load file", 8, 8, 193, 17);
    FLineEndLabel = MakeLabel(p, "Label29", "Line end", 8, 32);
    FileLineEndBox = MakeLineEndBox(p, "ComboBox6", 56, 30, 81);
    IntervalMode = Place(Named(new QRadioButton(QStringLiteral("Interval"), p), "RadioButton1"), 8,
                         58, 65, 17);
    IntervalEdit = MakeEdit(p, "Edit5", "1", 77, 56, 33);
    FSecondsLabel = MakeLabel(p, "Label28", "s", 114, 60);
    AutotimingMode = Place(Named(new QRadioButton(QStringLiteral("Autotiming"), p), "RadioButton2"),
                           8, 76, 89, 17);
    WaitMode = Place(Named(new QRadioButton(QStringLiteral("Wait for answer"), p), "RadioButton3"),
                     8, 95, 113, 17);
    ModeGroup = new QButtonGroup(this);
    ModeGroup->addButton(IntervalMode);
    ModeGroup->addButton(AutotimingMode);
    ModeGroup->addButton(WaitMode);
    IntervalMode->setChecked(true);

    FQuestionLabel = MakeLabel(p, "Label31", "Question:", 10, 122);
    QuestionEdit = MakeEdit(p, "Edit6", "", 66, 120, 79);
    FQuestionPlus = MakeLabel(p, "Label30", "+", 144, 120, true);
    QuestionLineEndBox = MakeLineEndBox(p, "ComboBox7", 150, 120, 57);
    FAnswerLabel = MakeLabel(p, "Label32", "OK Ansver:", 10, 147);
    AnswerEdit = MakeEdit(p, "Edit7", "", 66, 144, 79);
    FAnswerPlus = MakeLabel(p, "Label33", "+", 144, 144, true);
    AnswerLineEndBox = MakeLineEndBox(p, "ComboBox8", 150, 144, 57);
    FRetryAnswerLabel = MakeLabel(p, "Label38", "Retry Ans.:", 10, 171);
    RetryAnswerEdit = MakeEdit(p, "Edit10", "", 66, 168, 79);
    FRetryPlus = MakeLabel(p, "Label39", "+", 144, 168, true);
    RetryLineEndBox = MakeLineEndBox(p, "ComboBox9", 150, 168, 57);
    FTestIntervalLabel = MakeLabel(p, "Label35", "Test interval:", 11, 196);
    TestIntervalEdit = MakeEdit(p, "Edit8", "100", 80, 192, 33);
    FMsLabel = MakeLabel(p, "Label34", "ms", 117, 196);
    FRetryCountLabel = MakeLabel(p, "Label36", "Retry count:", 11, 220);
    RetryCountEdit = MakeEdit(p, "Edit9", "20", 80, 216, 33);
    FTimesLabel = MakeLabel(p, "Label37", "x", 117, 220, true);
    StartButton = MakeButton(p, "Button15", "Start", 8, 240, 161, 17);
    RunningLamp = MakeLamp(p, "Shape5", TLamp::Red(), 176, 240, 25, 17);

    const char* lineEndTip =
        "Line end sent after the text: none, CR, LF, CRLF or LFCR (in these capitals)";
    RunningLamp->SetCaption(QStringLiteral("Autosend running"), TLamp::Lime());
    Describe(ScriptList, "Script lines");
    LabelFor(this, "Label29", FileLineEndBox);
    FileLineEndBox->setToolTip(QString::fromLatin1(lineEndTip));
    Describe(IntervalEdit, "Interval in seconds");
    AutotimingMode->setToolTip(QStringLiteral(
        "Autotiming: send each line at the clock time it begins with (e.g. 14:30 text)"));
    WaitMode->setToolTip(
        QStringLiteral("Send each line, then wait for the answer below (with retries)"));
    LabelFor(this, "Label31", QuestionEdit);
    Describe(QuestionLineEndBox, "Question line end", lineEndTip);
    LabelFor(this, "Label32", AnswerEdit);
    Describe(AnswerLineEndBox, "OK answer line end", lineEndTip);
    LabelFor(this, "Label38", RetryAnswerEdit);
    Describe(RetryLineEndBox, "Retry answer line end", lineEndTip);
    LabelFor(this, "Label35", TestIntervalEdit);
    TestIntervalEdit->setAccessibleName(QStringLiteral("Test interval in ms"));
    LabelFor(this, "Label36", RetryCountEdit);

    FStep = new TTimer(
        1000, false, [this] { Guard([this] { Step(); }); }, this);
    connect(LoadButton, &QPushButton::clicked, this, [this] { Guard([this] { LoadClick(); }); });
    connect(StartButton, &QPushButton::clicked, this, [this] { Guard([this] { StartClick(); }); });
    connect(ScriptList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (FSyncingSelection) return;
                Guard([&] { FEngine->Select(current.isValid() ? current.row() : -1); });
            });
    connect(WaitMode, &QRadioButton::toggled, this, [this] {
        if (OnStateChanged) OnStateChanged();
    });
}

TAutosendPanel::~TAutosendPanel() = default;

bool TAutosendPanel::WaitsForAnswers() const {
    return WaitMode->isChecked() && FStep->Enabled();
}

void TAutosendPanel::ShowRunning() {
    RunningLamp->SetColor(FStep->Enabled() ? TLamp::Lime() : TLamp::Red());
}

void TAutosendPanel::LoadClick() {
    const std::optional<std::string> path = ChooseFile ? ChooseFile() : std::nullopt;
    if (!path) return;
    std::vector<std::string> lines = LoadScriptFile(*path);  // throws: the list stays as it was
    FEngine->SetLines(std::move(lines));
    FModel->Reload();
    SyncListSelection();
}

void TAutosendPanel::StartClick() {
    if (FStep->Enabled()) {
        FEngine->Stop();
        SyncState();
        return;
    }
    if (!OpenPort || !OpenPort()) return;
    if (FEngine->Selected() < 0 && !FEngine->Lines().empty()) {
        FEngine->Select(0);
        SyncListSelection();
    }
    if (IntervalMode->isChecked()) {
        const auto interval = TAutosendEngine::ParseIntervalSeconds(ToBytes(IntervalEdit->text()),
                                                                    LocaleDecimalPoint());
        FStep->SetInterval(interval.Ms);
        IntervalEdit->setText(QString::fromLatin1(interval.Text));
    } else if (AutotimingMode->isChecked()) {
        FStep->SetInterval(100);
    } else if (WaitMode->isChecked()) {
        FStep->SetInterval(TAutosendEngine::WaitIntervalMs(ToBytes(TestIntervalEdit->text())));
    }
    FEngine->Start();
    SyncState();
}

TAutosendControls TAutosendPanel::Controls() const {
    TAutosendControls c;
    c.Mode = IntervalMode->isChecked()     ? TAutosendMode::Interval
             : AutotimingMode->isChecked() ? TAutosendMode::Autotiming
             : WaitMode->isChecked()       ? TAutosendMode::Wait
                                           : TAutosendMode::None;
    c.FileLineEnd = ToBytes(FileLineEndBox->currentText());
    c.Question = ToBytes(QuestionEdit->text());
    c.QuestionLineEnd = ToBytes(QuestionLineEndBox->currentText());
    c.Answer = ToBytes(AnswerEdit->text());
    c.AnswerLineEnd = ToBytes(AnswerLineEndBox->currentText());
    c.RetryAnswer = ToBytes(RetryAnswerEdit->text());
    c.RetryLineEnd = ToBytes(RetryLineEndBox->currentText());
    c.RetryCount = ToBytes(RetryCountEdit->text());
    return c;
}

void TAutosendPanel::Step() {
    // The engine may stop itself or raise a write error; the timer, the
    // button and the list follow it either way.
    struct TSync {
        TAutosendPanel* P;
        ~TSync() {
            P->SyncListSelection();
            P->SyncState();
        }
    } sync{this};
    const QTime now = QTime::currentTime();
    FEngine->Step(Controls(), now.hour(), now.minute());
}

void TAutosendPanel::SyncState() {
    FStep->SetEnabled(FEngine->Running());
    StartButton->setText(FEngine->Running() ? QStringLiteral("Stop") : QStringLiteral("Start"));
    if (OnStateChanged) OnStateChanged();
}

void TAutosendPanel::SyncListSelection() {
    FSyncingSelection = true;
    const int sel = FEngine->Selected();
    if (sel < 0) {
        ScriptList->selectionModel()->clearSelection();
        ScriptList->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    } else {
        const QModelIndex i = FModel->index(sel, 0);
        ScriptList->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
        ScriptList->scrollTo(i);
    }
    FSyncingSelection = false;
}

namespace {
// A script row: label, field, "+", line end: the line end keeps its place,
// the "+" sits just before it, the field takes what is left.
void ScriptRow(QWidget* label, QWidget* field, QWidget* plus, QWidget* lineEnd) {
    AfterInRow(label, field);
    plus->resize(plus->fontMetrics().horizontalAdvance(QLatin1Char('+')) + 2, plus->height());
    BeforeInRow(lineEnd, plus);
    BeforeInRow(plus, field);
}
}  // namespace

void TAutosendPanel::FitTexts() {
    for (QRadioButton* b : {IntervalMode, AutotimingMode, WaitMode}) FitToText(b);
    IntervalEdit->resize(IntervalEdit->width(), 20);  // ends above "Autotiming"
    AfterInRow(IntervalMode, IntervalEdit);
    AfterInRow(IntervalEdit, FSecondsLabel);
    AfterInRow(FLineEndLabel, FileLineEndBox);
    ScriptRow(FQuestionLabel, QuestionEdit, FQuestionPlus, QuestionLineEndBox);
    ScriptRow(FAnswerLabel, AnswerEdit, FAnswerPlus, AnswerLineEndBox);
    ScriptRow(FRetryAnswerLabel, RetryAnswerEdit, FRetryPlus, RetryLineEndBox);
    AfterInRow(FTestIntervalLabel, TestIntervalEdit);
    AfterInRow(TestIntervalEdit, FMsLabel);
    AfterInRow(FRetryCountLabel, RetryCountEdit);
    AfterInRow(RetryCountEdit, FTimesLabel);
}
