#include "app/FeaturesGroup.h"

#include <QPushButton>
#include <QResizeEvent>
#include <algorithm>

#include "app/ErrorBox.h"
#include "app/LayoutKit.h"

TFeaturesGroup::TFeaturesGroup(QWidget* parent) : QGroupBox(QStringLiteral("Features"), parent) {
    setObjectName(QStringLiteral("GroupBox2"));
    setFont(BoldFont());
    TesterButton = MakeButton(this, "Button10", "&Tester", 16, 24, 145, 17);
    AutosendButton = MakeButton(this, "Button13", "&Autosend", 16, 48, 145, 17);
    PlotButton = MakeButton(this, "PlotButton", "P&lot", 16, 72, 145, 17);
    TapButton = MakeButton(this, "TapButton", "Tap", 16, 96, 145, 17);
    TapButton->setToolTip(
        QStringLiteral("Sit between the device on this port and its host program: pass every byte "
                       "on and show both directions"));
    FramesButton = MakeButton(this, "FramesButton", "Fra&mes", 16, 120, 145, 17);
    PlainChildren(this);
    for (QPushButton* b : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        FRows.push_back(b);
    std::stable_sort(FRows.begin(), FRows.end(),
                     [](const QPushButton* a, const QPushButton* b) { return a->y() < b->y(); });
    if (!FRows.empty()) FTop = FRows[0]->y();
    connect(TesterButton, &QPushButton::clicked, this, [this] {
        Guard([this] {
            if (OnTester) OnTester();
        });
    });
    connect(AutosendButton, &QPushButton::clicked, this, [this] {
        Guard([this] {
            if (OnAutosend) OnAutosend();
        });
    });
    connect(PlotButton, &QPushButton::clicked, this, [this] {
        Guard([this] {
            if (OnPlot) OnPlot();
        });
    });
    connect(TapButton, &QPushButton::clicked, this, [this] {
        Guard([this] {
            if (OnTap) OnTap();
        });
    });
    connect(FramesButton, &QPushButton::clicked, this, [this] {
        Guard([this] {
            if (OnFrames) OnFrames();
        });
    });
}

void TFeaturesGroup::resizeEvent(QResizeEvent* e) {
    QGroupBox::resizeEvent(e);
    if (FRows.empty()) return;
    const int rows = static_cast<int>(FRows.size());
    const int room = height() - 6 - FRows[0]->height() - FTop;
    const int pitch = rows > 1 ? std::clamp(room / (rows - 1), kMinPitch, kPitch) : kPitch;
    for (int i = 0; i < rows; ++i) {
        QPushButton* b = FRows[static_cast<std::size_t>(i)];
        b->move(b->x(), FTop + i * pitch);
    }
}
