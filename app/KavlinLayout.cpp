// The tester window's controls: their names, captions, start values, places
// and docking.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/AutosendPanel.h"
#include "app/DropDownComboBox.h"
#include "app/FeaturesGroup.h"
#include "app/FramesPanel.h"
#include "app/Kavlin.h"
#include "app/Lamp.h"
#include "app/LayoutKit.h"
#include "app/PlotPanel.h"
#include "app/PortGroup.h"
#include "app/SendBar.h"
#include "app/TapPanel.h"
#include "app/TesterPanel.h"
#include "app/TimelineBar.h"
#include "app/TypedComboBox.h"
#include "app/ViewMenu.h"
#include "app/Views.h"
#include "app/VirtualComGroup.h"
#include "base/TimeOfDay.h"
#include "linktest/TickCount.h"
#include "serial/ComSettings.h"
#include "terminal/InputView.h"
#include "terminal/LineEnd.h"
#include "terminal/OutputView.h"

namespace {

// Grow where text needs it (LayoutKit.h: FitToText, AfterInRow): every check
// box and radio button holds its caption, then each panel fits its rows.
void FitTexts(TKavlin* k) {
    for (auto* b : k->findChildren<QCheckBox*>()) FitToText(b);
    for (auto* b : k->findChildren<QRadioButton*>()) FitToText(b);
    k->PortGroup().FitTexts();
    k->Sends().FitTexts();
    k->Timeline().FitTexts();
    k->AutosendPanel().FitTexts();
    k->PlotPanel().FitTexts();
    k->TapPanel().FitTexts();
    k->FramesPanel().FitTexts();
}

}  // namespace

void TKavlin::BuildLayout() {
    setObjectName(QStringLiteral("Kavlin"));
    setFont(BaseFont());
    ShowTitle();  // "Kavlin v2.7" (KavlinComforts.cpp: a profile's name after it)

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* columns = new QHBoxLayout;
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    outer->addLayout(columns, 1);

    FFrame.PortColumn = MakePanel(this, "Panel5");
    FFrame.PortColumn->setFixedWidth(177);
    BuildPortGroup(FFrame.PortColumn);

    FTester = new TTesterPanel(
        this,
        // While a lost port is awaited, probes go into the gap (and count as lost).
        TLinkPort{[this] { return FSession->Connected() || FSession->Waiting(); },
                  [this](std::string_view s) { return WriteProbe(s); }, TickCount});
    FTester->hide();

    auto* middle = Named(new QFrame(this), "Panel1");  // the framed middle area
    middle->setFrameShape(QFrame::StyledPanel);
    FFrame.Middle = middle;
    FFrame.Middle->setMinimumWidth(340);
    BuildMiddle();

    FAutosendPanel = new TAutosendPanel(
        this, TAutosendPort{[this] { return FSession->Connected(); },
                            [this](const std::string& s) { PortWrite(s, true); },
                            [this](const std::string& line) { AppendOutputLine(line); }});
    FAutosendPanel->hide();
    // The plot on the session's clock (the stamp of received chunks).
    FPlotPanel = new TPlotPanel(this, TPlotHistory::kDefaultLimit, LocalWallClockMs);
    FPlotPanel->hide();
    // The tap: side A is this window's session.
    FTapPanel = new TTapPanel(this, *FSession, Poster());
    FTapPanel->hide();
    FFramesPanel = new TFramesPanel(this);
    FFramesPanel->hide();

    columns->addWidget(FFrame.PortColumn);
    columns->addWidget(FTester);
    columns->addWidget(FFrame.Middle, 1);
    columns->addWidget(FAutosendPanel);
    columns->addWidget(FPlotPanel);
    columns->addWidget(FTapPanel);
    columns->addWidget(FFramesPanel);

    FFrame.ExitRow = MakePanel(this, "Panel2");
    FFrame.ExitRow->setFixedHeight(41);
    FFrame.ExitButton = MakeButton(FFrame.ExitRow, "Button5", "E&xit", 8, 8, 610, 25);
    FFrame.ExitButton->setFont(BoldFont());
    outer->addWidget(FFrame.ExitRow);

    setMinimumHeight(510);
    resize(630, 545);
    FitTexts(this);
}

void TKavlin::BuildPortGroup(QWidget* panel5) {
    auto* col = new QVBoxLayout(panel5);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    FPortGroup = new TPortGroup(panel5);
    col->addWidget(FPortGroup);

    FVirtualComGroup = new TVirtualComGroup(panel5, &TKavlin::VirtualComReceive, FWindowId);
    col->addWidget(FVirtualComGroup);

    FFeatures = new TFeaturesGroup(panel5);
    col->addWidget(FFeatures, 1);
}

void TKavlin::BuildMiddle() {
    auto* col = new QVBoxLayout(FFrame.Middle);
    col->setContentsMargins(1, 1, 1, 1);
    col->setSpacing(0);

    FViews = new TViews(FFrame.Middle, FRxView);
    col->addWidget(FViews, 1);
    FViewMenu = new TViewMenu(this, FViews->Input);  // its button in the input view's corner

    // The sending area: five rows (the macros' texts, their line ends, their
    // Send buttons; the view's check boxes with "Send File" and "Break"; the
    // timeline's boxes with "Log..." and "Clear"), packed so that the input
    // view shows as many lines at 630x545 as it did beside four rows.
    FFrame.SendingArea = MakePanel(FFrame.Middle, "Panel3");
    FFrame.SendingArea->setFixedHeight(kSendingAreaHeight);
    col->addWidget(FFrame.SendingArea);
    FSendBar = new TSendBar(this, FFrame.SendingArea, kViewRowY);
    BuildTimelineControls();
    FSendBar->AddBreakAndProgress(FFrame.Middle);
    col->insertWidget(col->indexOf(FViews) + 1, FSendBar->ProgressRow);  // under the output view
    FSendBar->AddSendLine(FFrame.Middle);
    col->insertWidget(col->indexOf(FViews) + 1, FSendBar->SendLineRow);  // the send line first
}
