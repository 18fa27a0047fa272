// The Tap panel: its controls, the wiring of the tap's lines to the window's
// callbacks, the tick and the capture save.
#include "app/TapPanel.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <stdexcept>

#include "app/ErrorBox.h"
#include "app/LayoutKit.h"
#include "app/TTimer.h"
#include "app/WidgetText.h"

namespace {

// A direction's mark as the view draws it: its colour on the view's black.
QLabel* MakeMark(QWidget* parent, const char* name, const char* mark, QColor color, int x, int y) {
    QLabel* l = MakeLabel(parent, name, mark, x, y);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, Qt::black);
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    l->setAlignment(Qt::AlignCenter);
    l->setGeometry(x, y, 22, 15);
    return l;
}

void SetIfChanged(QLabel* label, const std::string& text) {
    const QString t = QString::fromStdString(text);
    if (label->text() != t) label->setText(t);
}

}  // namespace

TTapPanel::TTapPanel(QWidget* parent, TPortSession& a, TPoster poster)
    : QWidget(parent), FRun(a, std::move(poster)) {
    setObjectName(QStringLiteral("TapPanel"));
    setFixedWidth(kWidth);

    FSideBLabel = MakeLabel(this, "TapSideBLabel", "Side B (the host's port):", 8, 8);
    SideBBox = Place(Named(new QComboBox(this), "TapSideB"), 8, 24, kWidth - 16, 21);
    SideBBox->setEditable(true);
    SideBBox->setInsertPolicy(QComboBox::NoInsert);
    FGapLabel = MakeLabel(this, "TapGapLabel", "Gap (ms):", 8, 55);
    GapEdit = MakeEdit(this, "TapGap", "", 70, 52, 60);
    GapEdit->setPlaceholderText(QStringLiteral("auto"));
    StartButton = MakeButton(this, "TapStart", "Start", 8, 82, 80, 23);
    SaveButton = MakeButton(this, "TapSaveCapture", "Save capture...", 96, 82, kWidth - 104, 23);
    FMarkA = MakeMark(this, "TapMarkA", "A>", QColor(110, 210, 255), 8, 116);
    CountA = MakeLabel(this, "TapCountA", "", 36, 116);
    FMarkB = MakeMark(this, "TapMarkB", "<B", QColor(255, 255, 96), 8, 136);
    CountB = MakeLabel(this, "TapCountB", "", 36, 136);
    LongestLabel = MakeLabel(this, "TapLongest", "", 8, 158);
    StatusLabel = MakeLabel(this, "TapStatus", "", 8, 180);
    StatusLabel->setWordWrap(true);
    StatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StatusLabel->setGeometry(8, 180, kWidth - 16, 80);
    for (QLabel* l : {CountA, CountB, LongestLabel}) l->setMinimumWidth(kWidth - 44);

    LabelFor(this, "TapSideBLabel", SideBBox);
    LabelFor(this, "TapGapLabel", GapEdit);
    SideBBox->setToolTip(QStringLiteral(
        "The host's side: a second adapter, tcp://HOST:PORT, rfc2217://HOST:PORT, or "
        "pty://PATH, a pseudo-terminal the host program opens instead of the device"));
    GapEdit->setToolTip(
        QStringLiteral("Silence (milliseconds) that ends a burst; empty: 3.5 character times at "
                       "the line's rate"));
    StartButton->setToolTip(
        QStringLiteral("Join this window's port (side A, the device) and side B: every byte "
                       "and modem line passes on, both directions are shown"));
    SaveButton->setToolTip(
        QStringLiteral("Write what was tapped as pcapng (one packet per burst, with its "
                       "direction and the modem lines), which Wireshark opens"));
    Describe(FMarkA, "From side A, the device");
    Describe(FMarkB, "From side B, the host");
    Describe(StatusLabel, "Tap status");

    FRun.View().OnLine = [this](const TTapViewLine& line) {
        if (OnViewLine) OnViewLine(line);
    };
    FRun.View().OpenLineShown = [this] { return !ViewLineOpen || ViewLineOpen(); };
    FRun.OnLogLine = [this](const std::string& line) {
        if (OnLogLine) OnLogLine(line);
    };
    FRun.OnStopped = [this] { SyncRunning(); };
    FRun.OnSideLost = [this](char, const std::string&) { ShowFigures(); };
    FRun.OnSettingsChanged = [this] {
        if (OnSettingsChanged) OnSettingsChanged();
    };

    FTick = new TTimer(
        kTickMs, false, [this] { Guard([this] { Tick(); }); }, this);
    connect(StartButton, &QPushButton::clicked, this, [this] { Guard([this] { StartClick(); }); });
    connect(SaveButton, &QPushButton::clicked, this,
            [this] { Guard([this] { SaveCaptureClick(); }); });
    ChooseCaptureFile = [this]() -> std::optional<std::string> {
        const QString f = QFileDialog::getSaveFileName(
            this, QStringLiteral("Save capture"), QStringLiteral("tap.pcapng"),
            QStringLiteral("pcapng captures (*.pcapng);;All files (*)"));
        if (f.isEmpty()) return std::nullopt;
        return QFile::encodeName(f).toStdString();
    };
    ShowFigures();
}

TTapPanel::~TTapPanel() = default;

void TTapPanel::SetPortChoices(const std::vector<std::string>& names) {
    const QString typed = SideBBox->currentText();
    SideBBox->clear();
    for (const std::string& n : names) SideBBox->addItem(QString::fromLatin1(n));
    SideBBox->setEditText(typed);
}

void TTapPanel::StartClick() {
    if (FRun.Running()) {
        FRun.Stop();
        SyncRunning();
        return;
    }
    if (Busy) {
        if (const std::string why = Busy(); !why.empty()) throw std::runtime_error(why);
    }
    if (OpenPort && !OpenPort()) return;
    FRun.View().SetOptions(ViewOptions ? ViewOptions() : TTapView::TOptions{});
    TTapRun::TChoice c;
    c.SideB = ToBytes(SideBBox->currentText().trimmed());
    c.GapMs = ToBytes(GapEdit->text());
    c.Reconnect = Reconnect && Reconnect();
    c.BreakMs = BreakMs ? BreakMs() : 250;
    FRun.Start(c);  // raises why it cannot; nothing runs then
    SyncRunning();
}

void TTapPanel::SaveCaptureClick() {
    const std::optional<std::string> path = ChooseCaptureFile ? ChooseCaptureFile() : std::nullopt;
    if (!path) return;
    FRun.SaveCapture(*path);
}

void TTapPanel::Tick() {
    if (ViewOptions) FRun.View().SetOptions(ViewOptions());
    FRun.Tick();
    ShowFigures();
}

void TTapPanel::ShowFigures() {
    const TTapCounters& c = FRun.Counters();
    SetIfChanged(CountA, TapCountText(c, TTapDir::AtoB));
    SetIfChanged(CountB, TapCountText(c, TTapDir::BtoA));
    SetIfChanged(LongestLabel, TapLongestText(c));
    SetIfChanged(StatusLabel, FRun.StatusText());
}

void TTapPanel::SyncRunning() {
    const bool on = FRun.Running();
    StartButton->setText(on ? QStringLiteral("Stop") : QStringLiteral("Start"));
    SideBBox->setEnabled(!on);
    GapEdit->setEnabled(!on);
    FTick->SetEnabled(on);
    ShowFigures();
    if (OnRunningChanged) OnRunningChanged(on);
}

void TTapPanel::ReconnectChanged(bool on) {
    FRun.SetReconnect(on);
}

void TTapPanel::PanelHidden() {
    if (FRun.Running()) {
        FRun.Stop();
        SyncRunning();
    }
}

void TTapPanel::FitTexts() {
    FitToText(StartButton);
    FitCaptions(StartButton, {QStringLiteral("Start"), QStringLiteral("Stop")});
    FitToText(SaveButton);
    AfterInRow(StartButton, SaveButton, 8);
    AfterInRow(FGapLabel, GapEdit, 4);
}
