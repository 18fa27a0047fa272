// The link test panel: start/stop, the statistics tick with its probe, the
// rate slider.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "app/Kavlin.h"
#include "app/Lamp.h"
#include "app/TTimer.h"
#include "terminal/SendQueue.h"

void TKavlin::Button6Click() {
    if (!FSession->Connected()) FSession->Open();
    if (Shape2->Color() == TLamp::Red() && FSession->Connected()) {
        Shape2->SetColor(TLamp::Lime());
        Button6->setText(QStringLiteral("Stop"));
        FLinkSession->Start();
    } else {
        FLinkSession->Stop();
        Shape2->SetColor(TLamp::Red());
        Button6->setText(QStringLiteral("Start"));
    }
}

std::size_t TKavlin::WriteProbe(std::string_view probe) {
    if (!FSession->Connected()) return probe.size();  // into the gap of a lost port
    // What the port takes now (a file or queued writes going out: the probe
    // waits its turn); a held line takes nothing and the UI thread does not
    // wait for it.
    return FSession->WriteNow(probe);
}

void TKavlin::Timer1Timer() {
    const TLinkProbe::TStats s = FLinkSession->Figures(LocaleDecimalPoint());
    Label9->setText(QString::fromLatin1(s.OutText));
    Label10->setText(QString::fromLatin1(s.InText));
    Label16->setText(QString::fromLatin1(s.LostText));
    Label18->setText(QString::fromLatin1(s.DelayText));
    if (s.ErrorText) Label11->setText(QString::fromLatin1(*s.ErrorText));
    Shape3->SetColor(s.ProbeSeen ? TLamp::Lime() : TLamp::Red());
    Shape3->setVisible(FLinkSession->Running());
    GroupBox3->setVisible(!FLinkSession->Running());
    GroupBox4->setVisible(!CheckBox4->isChecked());

    FLinkSession->SendProbe();
    Shape5->SetColor(Timer4->Enabled() ? TLamp::Lime() : TLamp::Red());
}

void TKavlin::TrackBar1Change() {
    Timer1->SetInterval(
        static_cast<std::uint32_t>(TLinkProbe::IntervalForPosition(TrackBar1->value())));
    Label8->setText(QStringLiteral("Interval = %1 ms").arg(Timer1->Interval()));
}
