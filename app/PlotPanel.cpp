// The Plot panel: its controls, the session consumer feeding the recorder,
// the redraw tick and the two saves.
#include "app/PlotPanel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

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
    // While the panel is hidden nothing is parsed; only the fact that bytes went by and whether
    // the last chunk stopped inside a line are kept. A chunk ending in "12,3" leaves the line
    // open, one ending in a line break does not. back() needs a chunk of at least one byte.
    if (!FShown) {
        FMissed = true;
        FLineOpen = bytes.back() != '\r' && bytes.back() != '\n';
        return;
    }
    FPanel.FFeed.Feed(bytes, now);
}

void TPlotPanel::TConsumer::OnEvent(const TSessionEvent& event) {
    // No sample from the two ends of a line the stream broke in.
    if (event.Kind == TSessionEvent::TKind::RxGap) {
        if (FShown) FPanel.FFeed.Gap();
        // The two flags matter only for a hidden panel. Set while it is shown they do no harm,
        // because Show clears them when the panel is hidden.
        FMissed = true;
        FLineOpen = true;
    } else if (event.Kind == TSessionEvent::TKind::Closed) {
        if (FShown) FPanel.FFeed.EndStream();
        FMissed = true;
        FLineOpen = false;
    }
}

void TPlotPanel::TConsumer::Show(bool shown) {
    // Runs only on the change from hidden to shown, and only if something was missed; otherwise
    // the feed can carry on with the line it holds.
    if (shown && !FShown && FMissed) {
        // The line held from before was cut by what went by; if that left a
        // line open, its rest is still to come.
        if (FLineOpen) {
            FPanel.FFeed.Gap();
        } else {
            FPanel.FFeed.EndStream();
        }
    }
    // Cleared on hiding as well as on showing, so the flags describe just the present hidden
    // spell.
    FMissed = false;
    FLineOpen = false;
    FShown = shown;
}

// The feed is given a way to run a function on the panel's thread: it is queued to the panel's
// event loop, so it may touch widgets.
TPlotPanel::TPlotPanel(QWidget* parent, std::size_t history, std::function<TPlotTime()> clock)
    : QWidget(parent), FFeed(history, [this](std::function<void()> f) {
          // Dropped by Qt if the panel is gone before it runs.
          QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
      }) {
    setObjectName(QStringLiteral("PlotPanel"));
    setFixedWidth(kWidth);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    FPlot = Named(new TPlotWidget(FFeed.Recorder(), this), "PlotView");
    // The plot draws from the very recorder the feed fills, so it also gets the feed's lock to
    // read under.
    FPlot->SetGuard(&FFeed.Lock());
    FPlot->SetClock(std::move(clock));
    FPlot->setMinimumHeight(120);
    col->addWidget(FPlot, 1);

    ControlArea = MakePanel(this, "PlotControls");
    ControlArea->setFixedHeight(112);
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
    // Checked before the signals are connected, so AxisChanged does not run during construction.
    TimeAxis->setChecked(true);
    AutoYBox = MakeCheck(p, "PlotAutoY", "Auto Y", 240, 32, 70, 17);
    AutoYBox->setChecked(true);
    SaveCsvButton = MakeButton(p, "PlotSaveCsv", "Save CSV...", 8, 32, 100, 17);
    SavePictureButton = MakeButton(p, "PlotSavePicture", "Save picture...", 112, 32, 110, 17);
    FYLabel = MakeLabel(p, "PlotYLabel", "Y from:", 8, 58);
    YMinEdit = MakeEdit(p, "PlotYMin", "", 56, 55, 90);
    FYToLabel = MakeLabel(p, "PlotYToLabel", "to:", 152, 58);
    YMaxEdit = MakeEdit(p, "PlotYMax", "", 172, 55, 90);
    StatusLabel = MakeLabel(p, "PlotStatus", "", 8, 80);
    StatusLabel->setWordWrap(true);
    StatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Replaces the size MakeLabel took from the empty text, with 8 pixels free on either side and
    // room for wrapped lines.
    StatusLabel->setGeometry(8, 80, kWidth - 16, 30);

    // Said to a screen reader, not as a tooltip: one would cover the curves
    // and the read-out whenever the mouse rests on the plot.
    Describe(FPlot, "Plot");
    FPlot->setAccessibleDescription(QStringLiteral(
        "Numbers the device prints, one curve per column or label. Click a legend entry to "
        "hide or show its curve; wheel: zoom; drag: pan; double click: follow again"));
    Shortcut(PauseButton, "Alt+P");
    // Replaces the tooltip Shortcut just made, so the key is written out here. SetButtonText then
    // leaves it alone when the caption changes to "Resume".
    PauseButton->setToolTip(
        QStringLiteral("Hold the picture still; the samples go on being recorded (Alt+P)"));
    ClearButton->setToolTip(QStringLiteral("Forget every sample and series"));
    TimeAxis->setToolTip(QStringLiteral("X axis: seconds before now"));
    SampleAxis->setToolTip(QStringLiteral("X axis: sample number"));
    AutoYBox->setToolTip(
        QStringLiteral("Scale y to the visible curves; off: keep the range on screen"));
    LabelFor(this, "PlotYLabel", YMinEdit);
    LabelFor(this, "PlotYToLabel", YMaxEdit);
    YMinEdit->setToolTip(QStringLiteral("Bottom of the y axis: type a number and press Return"));
    YMaxEdit->setToolTip(QStringLiteral("Top of the y axis: type a number and press Return"));
    Describe(StatusLabel, "Plot status");

    FRedraw = new TTimer(
        kRedrawMs, false, [this] { Guard([this] { Redraw(); }); }, this);
    connect(PauseButton, &QPushButton::clicked, this, [this] { Guard([this] { PauseClick(); }); });
    connect(ClearButton, &QPushButton::clicked, this, [this] { Guard([this] { ClearClick(); }); });
    // One of the two radio buttons is enough: they exclude each other, so each switch toggles this
    // one exactly once.
    connect(TimeAxis, &QRadioButton::toggled, this, [this] { Guard([this] { AxisChanged(); }); });
    // clicked, not toggled: Redraw and YRangeTyped set this box from code, and that must not run
    // AutoYClicked.
    connect(AutoYBox, &QCheckBox::clicked, this, [this] { Guard([this] { AutoYClicked(); }); });
    for (QLineEdit* edit : {YMinEdit, YMaxEdit}) {
        connect(edit, &QLineEdit::editingFinished, this, [this] {
            // After a refused entry the fields go back to the range on screen. If one of them
            // still has the focus, SyncYRange leaves them be and a later Redraw does it.
            if (!Guard([this] { YRangeTyped(); })) SyncYRange();
        });
    }
    connect(SaveCsvButton, &QPushButton::clicked, this,
            [this] { Guard([this] { SaveCsvClick(); }); });
    connect(SavePictureButton, &QPushButton::clicked, this,
            [this] { Guard([this] { SavePictureClick(); }); });
    // Following can also change in the plot itself, not just through the button, so the caption is
    // set from the plot's signal.
    connect(FPlot, &TPlotWidget::followingChanged, this, [this](bool) { SyncPauseButton(); });

    ChooseCsvFile = [this] {
        return AskSavePath(this, "Save CSV", "plot.csv", "CSV files (*.csv);;All files (*)");
    };
    ChoosePictureFile = [this] {
        return AskSavePath(this, "Save picture", "plot.png", "PNG pictures (*.png);;All files (*)");
    };
    // Redraw runs only once the panel is shown, so the first text is set here.
    StatusLabel->setText(QString::fromStdString(StatusText()));
}

TPlotPanel::~TPlotPanel() = default;

void TPlotPanel::PanelShown(bool shown) {
    // The consumer comes first, so the feed has dealt with a cut line before anything new is
    // parsed. The timer runs only while the panel is shown, and the direct Redraw saves waiting
    // for its first tick.
    FConsumer.Show(shown);
    FRedraw->SetEnabled(shown);
    if (shown) Redraw();
}

void TPlotPanel::FitTexts() {
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{PauseButton, ClearButton, TimeAxis, SampleAxis,
                                                 AutoYBox, SaveCsvButton, SavePictureButton})
        FitToText(b);
    // Makes room for the wider of the two captions now, since SetButtonText does not resize the
    // button.
    FitCaptions(PauseButton, {QStringLiteral("Pause"), QStringLiteral("Resume")});
    // Each row is worked from left to right, after the buttons have grown, because every step
    // relies on the final place of the control to its left.
    AfterInRow(PauseButton, ClearButton, 4);
    AfterInRow(ClearButton, FAxisLabel, 14);
    AfterInRow(FAxisLabel, TimeAxis, 4);
    AfterInRow(TimeAxis, SampleAxis, 4);
    AfterInRow(SaveCsvButton, SavePictureButton, 4);
    AfterInRow(SavePictureButton, AutoYBox, 14);
    AfterInRow(FYLabel, YMinEdit, 4);
    AfterInRow(YMinEdit, FYToLabel, 6);
    AfterInRow(FYToLabel, YMaxEdit, 4);
}

void TPlotPanel::SetHistoryLimit(std::size_t limit) {
    FFeed.SetLimit(limit);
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
    SetButtonText(PauseButton,
                  FPlot->Following() ? QStringLiteral("Pause") : QStringLiteral("Resume"));
}

void TPlotPanel::ClearClick() {
    FFeed.Clear();
    FDropNotice.clear();
    // Makes the next Redraw refresh the plot and the status line even if the feed's change count
    // is the one seen last.
    FChanged = true;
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
    SyncYRange();
}

void TPlotPanel::YRangeTyped() {
    if (!YMinEdit->isModified() && !YMaxEdit->isModified()) return;  // focus only passed by
    // Cleared before the texts are parsed: editingFinished comes on Return and again when the
    // focus leaves, as it does when an error box opens, and the same bad entry would otherwise be
    // reported twice.
    YMinEdit->setModified(false);
    YMaxEdit->setModified(false);
    const auto number = [](const QLineEdit* edit) {
        const std::string text = edit->text().trimmed().toStdString();
        double v = 0;
        // Infinity and NaN are refused even if they parse, since an axis cannot end there.
        if (!ParsePlotNumber(text, v) || !std::isfinite(v)) {
            throw std::runtime_error("The y range takes numbers: \"" + text +
                                     "\" is not one (e.g. -2.5, 100, 1e3)");
        }
        return v;
    };
    // Both fields are read before the plot is touched, so a bad number in either leaves the range
    // as it was.
    const double lo = number(YMinEdit);
    const double hi = number(YMaxEdit);
    FPlot->SetManualY(lo, hi);
    AutoYBox->setChecked(false);
    SyncYRange();
}

void TPlotPanel::SyncYRange() {
    // The redraw tick comes through here as well; without this check it would overwrite a number
    // being typed. Focus in one field holds back both.
    if (YMinEdit->hasFocus() || YMaxEdit->hasFocus()) return;
    const TPlotRange y = FPlot->VisibleY();
    const QString lo = QString::fromStdString(PlotValueText(y.Min));
    const QString hi = QString::fromStdString(PlotValueText(y.Max));
    // setText also clears the field's modified mark, so YRangeTyped does not take a value put here
    // for something typed.
    if (YMinEdit->text() != lo) YMinEdit->setText(lo);
    if (YMaxEdit->text() != hi) YMaxEdit->setText(hi);
}

void TPlotPanel::SaveCsvClick() {
    if (FSaving) return;
    // An unset chooser counts as a cancelled dialog.
    const std::optional<std::string> path = ChooseCsvFile ? ChooseCsvFile() : std::nullopt;
    if (!path) return;
    // Written on the feed's thread, with every sample that came before the click.
    FSaving = true;
    // The path is stored before StatusText is called, which puts it into the "Saving" line.
    FSavingPath = *path;
    SaveCsvButton->setEnabled(false);
    StatusLabel->setText(QString::fromStdString(StatusText()));
    // SaveDone changes widgets, so it has to be called on the panel's thread and not on the
    // feed's.
    FFeed.ExportCsv(*path, std::nullopt,
                    [this](std::size_t rows, const std::string& error) { SaveDone(rows, error); });
}

void TPlotPanel::SaveDone(std::size_t rows, const std::string& error) {
    (void)rows;
    // The saving state is cleared before the status text is built from it, and the error comes
    // last, when button and status are already right again.
    FSaving = false;
    FSavingPath.clear();
    SaveCsvButton->setEnabled(true);
    StatusLabel->setText(QString::fromStdString(StatusText()));
    if (!error.empty()) ShowError(error);
}

void TPlotPanel::SavePictureClick() {
    const std::optional<std::string> path = ChoosePictureFile ? ChoosePictureFile() : std::nullopt;
    if (!path) return;
    FPlot->SavePicture(*path);
}

void TPlotPanel::Redraw() {
    // The count is read before the samples are: what arrives during this redraw raises it again
    // and is picked up on the next tick.
    const std::uint64_t changes = FFeed.Changes();
    if (changes != FChanges || FChanged) {
        FChanges = changes;
        FChanged = false;
        if (FFeed.TakeDropNotice()) {
            // Held for this block only. StatusText below takes the same lock, and one thread must
            // not lock a shared_mutex it already holds.
            const std::shared_lock<std::shared_mutex> read(FFeed.Lock());
            FDropNotice = FFeed.Recorder().History().DropNoticeText();
        }
        FPlot->ModelChanged();
        StatusLabel->setText(QString::fromStdString(StatusText()));
    }
    // The plot decides whether y is automatic; the box merely follows it.
    if (AutoYBox->isChecked() != FPlot->AutoY()) AutoYBox->setChecked(FPlot->AutoY());
    SyncYRange();
}

std::string TPlotPanel::StatusText() const {
    // Takes the feed's lock itself, so it must not be called by code already holding it.
    const std::shared_lock<std::shared_mutex> read(FFeed.Lock());
    const TPlotRecorder& r = FFeed.Recorder();
    const TPlotHistory& h = r.History();
    std::size_t samples = 0;
    // Adds up the samples over all series held: two series with 10 and 15 give "2 series, 25
    // samples".
    for (std::size_t s = 0; s < h.SeriesCount(); ++s) samples += h.Size(s);
    const std::size_t series = r.Names().size();
    std::string text;
    if (series == 0) {
        text = "No numbers yet";
    } else {
        text = std::to_string(series) + " series, " + std::to_string(samples) +
               (samples == 1 ? " sample" : " samples");
    }
    if (const std::string counts = PlotCountsText(r.Counts()); !counts.empty()) {
        text += "; " + counts;
    }
    if (const std::uint64_t behind = FFeed.BehindBytes(); behind > 0) {
        text +=
            "; " + std::to_string(behind) + " received bytes not plotted (the plot fell behind)";
    }
    // The save and the drop notice each start a line of their own; the counts above share the
    // first one.
    if (FSaving) text += "\nSaving " + FSavingPath + "...";
    if (!FDropNotice.empty()) text += "\n" + FDropNotice;
    return text;
}
