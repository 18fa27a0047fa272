// The Plot panel: its controls, the session consumer feeding the recorder,
// the redraw tick and the two saves.
#include "app/PlotPanel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/ErrorBox.h"
#include "app/LayoutKit.h"
#include "app/TTimer.h"
#include "plotview/PlotWidget.h"

namespace {

// A save dialog's answer as bytes, or nothing when cancelled.
std::optional<std::string> AskSavePath(QWidget* parent, const char* caption, const char* name,
                                       const char* filter) {
    const QString f =
        QFileDialog::getSaveFileName(parent, QString::fromLatin1(caption),
                                     QString::fromLatin1(name), QString::fromLatin1(filter));
    if (f.isEmpty()) return std::nullopt;
    return QFile::encodeName(f).toStdString();
}

}  // namespace

void TPlotPanel::TConsumer::OnChunk(std::string_view bytes, TSessionTime now) {
    FPanel.FRecorder.Feed(bytes, now);
    FPanel.FChanged = true;
}

TPlotPanel::TPlotPanel(QWidget* parent, std::size_t history, std::function<TPlotTime()> clock)
    : QWidget(parent), FRecorder(history) {
    setObjectName(QStringLiteral("PlotPanel"));
    setFixedWidth(kWidth);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    FPlot = Named(new TPlotWidget(FRecorder, this), "PlotView");
    FPlot->SetClock(std::move(clock));
    FPlot->setMinimumHeight(120);
    col->addWidget(FPlot, 1);

    ControlArea = MakePanel(this, "PlotControls");
    ControlArea->setFixedHeight(88);
    col->addWidget(ControlArea);
    QWidget* p = ControlArea;
    PauseButton = MakeButton(p, "PlotPause", "Pause", 8, 8, 70, 17);
    ClearButton = MakeButton(p, "PlotClear", "Clear", 82, 8, 60, 17);
    FAxisLabel = MakeLabel(p, "PlotAxisLabel", "X axis:", 156, 10);
    TimeAxis =
        Place(Named(new QRadioButton(QStringLiteral("Time"), p), "PlotTimeAxis"), 196, 8, 55, 17);
    SampleAxis = Place(Named(new QRadioButton(QStringLiteral("Samples"), p), "PlotSampleAxis"), 255,
                       8, 75, 17);
    auto* axes = new QButtonGroup(this);
    axes->addButton(TimeAxis);
    axes->addButton(SampleAxis);
    TimeAxis->setChecked(true);
    AutoYBox = MakeCheck(p, "PlotAutoY", "Auto Y", 240, 32, 70, 17);
    AutoYBox->setChecked(true);
    SaveCsvButton = MakeButton(p, "PlotSaveCsv", "Save CSV...", 8, 32, 100, 17);
    SavePictureButton = MakeButton(p, "PlotSavePicture", "Save picture...", 112, 32, 110, 17);
    StatusLabel = MakeLabel(p, "PlotStatus", "", 8, 54);
    StatusLabel->setWordWrap(true);
    StatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StatusLabel->setGeometry(8, 54, kWidth - 16, 32);

    Describe(FPlot, "Plot",
             "Numbers the device prints, one curve per column or label. Click a legend entry to "
             "hide or show its curve; wheel: zoom; drag: pan; double click: follow again");
    PauseButton->setToolTip(
        QStringLiteral("Hold the picture still; the samples go on being recorded (Alt+P)"));
    Shortcut(PauseButton, "Alt+P");
    ClearButton->setToolTip(QStringLiteral("Forget every sample and series"));
    TimeAxis->setToolTip(QStringLiteral("X axis: seconds before now"));
    SampleAxis->setToolTip(QStringLiteral("X axis: sample number"));
    AutoYBox->setToolTip(
        QStringLiteral("Scale y to the visible curves; off: keep the range on screen"));
    Describe(StatusLabel, "Plot status");

    FRedraw = new TTimer(
        kRedrawMs, false, [this] { Guard([this] { Redraw(); }); }, this);
    connect(PauseButton, &QPushButton::clicked, this, [this] { Guard([this] { PauseClick(); }); });
    connect(ClearButton, &QPushButton::clicked, this, [this] { Guard([this] { ClearClick(); }); });
    connect(TimeAxis, &QRadioButton::toggled, this, [this] { Guard([this] { AxisChanged(); }); });
    connect(AutoYBox, &QCheckBox::clicked, this, [this] { Guard([this] { AutoYClicked(); }); });
    connect(SaveCsvButton, &QPushButton::clicked, this,
            [this] { Guard([this] { SaveCsvClick(); }); });
    connect(SavePictureButton, &QPushButton::clicked, this,
            [this] { Guard([this] { SavePictureClick(); }); });
    connect(FPlot, &TPlotWidget::followingChanged, this, [this](bool) { SyncPauseButton(); });

    ChooseCsvFile = [this] {
        return AskSavePath(this, "Save CSV", "plot.csv", "CSV files (*.csv);;All files (*)");
    };
    ChoosePictureFile = [this] {
        return AskSavePath(this, "Save picture", "plot.png", "PNG pictures (*.png);;All files (*)");
    };
    StatusLabel->setText(QString::fromStdString(StatusText()));
}

TPlotPanel::~TPlotPanel() = default;

void TPlotPanel::PanelShown(bool shown) {
    FRedraw->SetEnabled(shown);
    if (shown) Redraw();
}

void TPlotPanel::FitTexts() {
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{PauseButton, ClearButton, TimeAxis, SampleAxis,
                                                 AutoYBox, SaveCsvButton, SavePictureButton})
        FitToText(b);
    FitCaptions(PauseButton, {QStringLiteral("Pause"), QStringLiteral("Resume")});
    AfterInRow(PauseButton, ClearButton, 4);
    AfterInRow(ClearButton, FAxisLabel, 14);
    AfterInRow(FAxisLabel, TimeAxis, 4);
    AfterInRow(TimeAxis, SampleAxis, 4);
    AfterInRow(SaveCsvButton, SavePictureButton, 4);
    AfterInRow(SavePictureButton, AutoYBox, 14);
}

void TPlotPanel::SetHistoryLimit(std::size_t limit) {
    FRecorder.History().SetLimit(limit);
    FChanged = true;
}

void TPlotPanel::PauseClick() {
    if (FPlot->Following()) {
        FPlot->Pause();
    } else {
        FPlot->Follow();
    }
    SyncPauseButton();
}

void TPlotPanel::SyncPauseButton() {
    PauseButton->setText(FPlot->Following() ? QStringLiteral("Pause") : QStringLiteral("Resume"));
}

void TPlotPanel::ClearClick() {
    FRecorder.Clear();
    FDropNotice.clear();
    FChanged = true;
    Redraw();
}

void TPlotPanel::AxisChanged() {
    FPlot->SetAxis(TimeAxis->isChecked() ? TPlotAxis::Time : TPlotAxis::Number);
    SyncPauseButton();  // a new axis follows
}

void TPlotPanel::AutoYClicked() {
    if (AutoYBox->isChecked()) {
        FPlot->SetAutoY();
    } else {
        const TPlotRange y = FPlot->VisibleY();
        FPlot->SetManualY(y.Min, y.Max);
    }
}

void TPlotPanel::SaveCsvClick() {
    const std::optional<std::string> path = ChooseCsvFile ? ChooseCsvFile() : std::nullopt;
    if (!path) return;
    FPlot->SaveCsv(*path);
}

void TPlotPanel::SavePictureClick() {
    const std::optional<std::string> path = ChoosePictureFile ? ChoosePictureFile() : std::nullopt;
    if (!path) return;
    FPlot->SavePicture(*path);
}

void TPlotPanel::Redraw() {
    if (!FChanged) return;
    FChanged = false;
    if (FRecorder.History().TakeDropNotice()) FDropNotice = FRecorder.History().DropNoticeText();
    FPlot->ModelChanged();
    StatusLabel->setText(QString::fromStdString(StatusText()));
    if (AutoYBox->isChecked() != FPlot->AutoY()) AutoYBox->setChecked(FPlot->AutoY());
}

std::string TPlotPanel::StatusText() const {
    const TPlotHistory& h = FRecorder.History();
    std::size_t samples = 0;
    for (std::size_t s = 0; s < h.SeriesCount(); ++s) samples += h.Size(s);
    const std::size_t series = FRecorder.Names().size();
    std::string text;
    if (series == 0) {
        text = "No numbers yet";
    } else {
        text = std::to_string(series) + " series, " + std::to_string(samples) +
               (samples == 1 ? " sample" : " samples");
    }
    if (const std::string counts = PlotCountsText(FRecorder.Counts()); !counts.empty()) {
        text += "; " + counts;
    }
    if (!FDropNotice.empty()) text += "\n" + FDropNotice;
    return text;
}
