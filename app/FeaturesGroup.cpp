#include "app/FeaturesGroup.h"

#include <QPushButton>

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
    PlainChildren(this);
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
}
