/*
 * Runs a link test over one port and shows its figures and charts. The constructor builds both
 * groups and connects the button, the slider and a periodic timer to StartClick, RateChanged and
 * Tick. The session's answer and loss callbacks put their delays into FStats and then tell the
 * charts to redraw. The running lamp's colour is also the state that StartClick reads to tell a
 * start from a stop, so lamp, caption and session must change together.
 */
#include "app/TesterPanel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ErrorBox.h"
#include "app/Kavlin.h"
#include "app/Lamp.h"
#include "app/LayoutKit.h"
#include "app/TTimer.h"
#include "plotview/LinkTestCharts.h"

TTesterPanel::TTesterPanel(QWidget* parent, TLinkPort port)
    : QWidget(parent), FLink(std::make_unique<TLinkSession>(std::move(port))) {
    setObjectName(QStringLiteral("Panel4"));
    setFixedWidth(171);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    ServerGroup = MakeGroup(this, "GroupBox3", "Test Server");
    ServerGroup->setFixedHeight(49);
    EchoBox = MakeCheck(ServerGroup, "CheckBox4", "Echo", 56, 24, 97, 17);
    PlainChildren(ServerGroup);
    col->addWidget(ServerGroup);

    ClientGroup = MakeGroup(this, "GroupBox4", "Test Client");
    auto* inner = new QVBoxLayout(ClientGroup);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    // The stretch takes up the free height, which pushes the slider, added to this layout later,
    // down to the group's bottom edge.
    inner->addStretch(1);
    // Places inside the group are measured from the group's top left corner;
    // only the slider is docked (at the bottom).
    QWidget* g = ClientGroup;
    RunningLamp = MakeLamp(g, "Shape2", TLamp::Red(), 64, 24, 41, 33);
    StartButton = MakeButton(g, "Button6", "Start", 8, 64, 153, 25);
    QFont value = BaseFont();
    value.setPixelSize(13);
    auto valueLabel = [&](const char* name, int x, int y, const char* text = "") {
        auto* l = MakeLabel(g, name, text, x, y);
        l->setFont(value);
        l->setMinimumWidth(56);
        l->resize(56, 16);
        return l;
    };
    MakeLabel(g, "Label12", "Packets Out:", 16, 96);
    OutFigure = valueLabel("Label9", 112, 96);
    MakeLabel(g, "Label13", "Packets In:", 16, 112);
    InFigure = valueLabel("Label10", 112, 112);
    MakeLabel(g, "Label15", "Lost:", 16, 128);
    LostFigure = valueLabel("Label16", 112, 128);
    MakeLabel(g, "Label17", "Delay:", 16, 144);
    DelayFigure = valueLabel("Label18", 112, 144);
    MakeLabel(g, "Label14", "Error:", 16, 168);
    // "NA" stands until a tick brings an error text; Tick leaves this label alone when there is
    // none.
    ErrorFigure = valueLabel("Label11", 64, 192, "NA");
    ErrorFigure->resize(96, 16);
    ProbeLamp = MakeLamp(g, "Shape3", TLamp::Red(), 40, 224, 97, 89);
    ProbeLamp->hide();
    IntervalLabel = MakeLabel(g, "Label8", "Interval = ", 8, 336);
    IntervalLabel->resize(150, 16);
    RateSlider = Named(new QSlider(Qt::Horizontal, ClientGroup), "TrackBar1");
    RateSlider->setRange(1, 20);
    // Set before valueChanged is connected, so RateChanged does not run here: the timer begins
    // with the 100 given below, and the label has no number until RateChanged is called.
    RateSlider->setValue(10);
    RateSlider->setTickInterval(1);
    RateSlider->setTickPosition(QSlider::TicksBelow);
    RateSlider->setPageStep(1);
    RateSlider->setFixedHeight(33);
    inner->addWidget(RateSlider);
    ChartsBox = MakeCheck(g, "ChartsBox", "Charts", 106, 32, 61, 17);
    PlainChildren(ClientGroup);
    col->addWidget(ClientGroup, 1);

    // The panel is the parent and so deletes the charts, while Qt::Tool still makes them a window
    // of their own.
    Charts = new TLinkTestCharts(FStats, this);
    Charts->setObjectName(QStringLiteral("LinkTestCharts"));
    Charts->setWindowFlags(Qt::Tool);
    Charts->setAttribute(Qt::WA_WindowPropagation);  // the window's font, as every control
    Charts->setFont(BaseFont());
    Charts->setWindowTitle(QStringLiteral("Link test charts"));
    Charts->resize(640, 360);
    Charts->hide();
    ChartsBox->setToolTip(QStringLiteral("Show the link test's delays as charts"));
    connect(ChartsBox, &QCheckBox::toggled, this, [this](bool on) { Charts->setVisible(on); });
    // Started once and not restarted with a test, so the times in FStats count from the making of
    // the panel.
    FSince.start();
    FLink->OnAnswer = [this](std::int32_t delayMs) {
        FStats.AddAnswer(FSince.elapsed(), delayMs);
        Charts->ModelChanged();
    };
    // The age is taken from a signed 64-bit time, so the difference can go below zero and is then
    // held at 0. At 5000 ms an age of 1250 is marked at 3750.
    FLink->OnLost = [this](std::uint32_t ageMs) {
        // Marked where the probe went out, 25 probes before it was found lost.
        FStats.AddLost(std::max<qint64>(0, FSince.elapsed() - ageMs));
        Charts->ModelChanged();
    };

    RunningLamp->SetCaption(QStringLiteral("Link test running"), TLamp::Lime());
    ProbeLamp->SetCaption(QStringLiteral("Probe seen"), TLamp::Lime());
    EchoBox->setToolTip(QStringLiteral(
        "Echo: answer the probes of a link test running in another window (be the far end)"));
    Describe(RateSlider, "Test interval");
    Shortcut(StartButton, "Alt+S");

    // The timer is not tied to a running test: StartClick does not touch it, so labels, group
    // visibility and OnTick keep going between tests.
    FTick = new TTimer(
        100, true, [this] { Guard([this] { Tick(); }); }, this);
    connect(StartButton, &QPushButton::clicked, this, [this] { Guard([this] { StartClick(); }); });
    connect(RateSlider, &QSlider::valueChanged, this, [this] { Guard([this] { RateChanged(); }); });
}

TTesterPanel::~TTesterPanel() = default;

bool TTesterPanel::Echo() const {
    return EchoBox->isChecked();
}

// Starts only with a red lamp and an open port. Every other case takes the stopping branch, so a
// start whose port did not open leaves session, lamp and caption in the stopped state.
void TTesterPanel::StartClick() {
    const bool open = OpenPort && OpenPort();
    if (RunningLamp->Color() == TLamp::Red() && open) {
        RunningLamp->SetColor(TLamp::Lime());
        SetButtonText(StartButton, QStringLiteral("Stop"));
        FLink->Start();
        // Emptied before ModelChanged, so the charts redraw without the last test's points.
        FStats.Clear();
        if (PortName) Charts->SetPort(PortName());
        Charts->ModelChanged();
    } else {
        FLink->Stop();
        RunningLamp->SetColor(TLamp::Red());
        SetButtonText(StartButton, QStringLiteral("Start"));
    }
}

void TTesterPanel::Tick() {
    const TLinkProbe::TStats s = FLink->Figures(LocaleDecimalPoint());
    OutFigure->setText(QString::fromLatin1(s.OutText));
    InFigure->setText(QString::fromLatin1(s.InText));
    LostFigure->setText(QString::fromLatin1(s.LostText));
    DelayFigure->setText(QString::fromLatin1(s.DelayText));
    if (s.ErrorText) ErrorFigure->setText(QString::fromLatin1(*s.ErrorText));
    ProbeLamp->SetColor(s.ProbeSeen ? TLamp::Lime() : TLamp::Red());
    ProbeLamp->setVisible(FLink->Running());
    // A running test hides the server group and a checked Echo hides the client group, so the
    // panel offers one end of a link test at a time.
    ServerGroup->setVisible(!FLink->Running());
    ClientGroup->setVisible(!EchoBox->isChecked());
    if (ChartsBox->isChecked() != Charts->isVisible()) {  // the charts' window was closed
        // The box only catches up with the window here; without the blocker its toggled signal
        // would call setVisible again.
        const QSignalBlocker quiet(ChartsBox);
        ChartsBox->setChecked(Charts->isVisible());
    }

    // Sent after the figures were read, so the labels show the state before this probe.
    FLink->SendProbe();
    if (OnTick) OnTick();
}

void TTesterPanel::RateChanged() {
    FTick->SetInterval(
        static_cast<std::uint32_t>(TLinkProbe::IntervalForPosition(RateSlider->value())));
    // Read back from the timer, so the label shows the interval the timer reports.
    IntervalLabel->setText(QStringLiteral("Interval = %1 ms").arg(FTick->Interval()));
}

void TTesterPanel::PanelHidden() {
    EchoBox->setChecked(false);
    // StartClick toggles, so the Running() test is what keeps hiding the panel from starting a
    // test.
    if (FLink->Running()) StartClick();
}
