// Port connection: the Connect button, the selectors, the after-open and
// after-close steps, the receive dispatch, DTR/RTS and the signal lamps.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "app/ErrorBox.h"
#include "app/Kavlin.h"
#include "app/Lamp.h"
#include "app/TTimer.h"
#include "terminal/InputView.h"

void TKavlin::ConnectPortEvents() {
    ComPort->OnAfterOpen = [this] { ComPortAfterOpen(); };
    ComPort->OnAfterClose = [this] { ComPortAfterClose(); };
    ComPort->OnRxChar = [this](std::size_t n) { Guard([this, n] { ComPortRxChar(n); }); };
    ComPort->OnLinesChanged = [this](const TModemLines& l) {
        ComLed1->SetColor(l.CTS ? TLamp::Red() : TLamp::Dark());
        ComLed2->SetColor(l.DSR ? TLamp::Red() : TLamp::Dark());
        ComLed4->SetColor(l.RLSD ? TLamp::Red() : TLamp::Dark());
        LinesChangedEvents(l);
    };
    ComPort->OnRing = [this] {
        TimelineEvent("RI on", TEventClass::LineChange);
        // A ring while the lamp is lit does not extend its second.
        if (ComLed3->Color() == TLamp::Red()) return;
        ComLed3->SetColor(TLamp::Red());
        QTimer::singleShot(1000, this, [this] { ComLed3->SetColor(TLamp::Dark()); });
    };
    ComPort->OnError = [](const EComPort& e) {
        // A receive gap is told in words by ComPortRxGap, at its place.
        if (e.Kind() == TComErrorKind::Overflow) return;
        ShowError(e.what());
    };
}

void TKavlin::Button1Click() {
    if (ComPort->Connected()) {
        ComPort->Close();
    } else {
        ComPort->Open();
    }
}

void TKavlin::ComComboBox1Change(int selector, int index) {
    if (index >= 0) {
        const std::string value = ToBytes((selector == 1   ? ComComboBox1
                                           : selector == 2 ? ComComboBox2
                                                           : ComComboBox3)
                                              ->itemText(index));
        if (selector == 1) ComPort->SetPort(value);
        if (selector == 2) ComPort->SetBaudRate(value);
        if (selector == 3) ComPort->SetFlowControl(value);
    }
    ComPort->Close();
}

void TKavlin::ComPortAfterOpen() {
    Shape1->SetColor(TLamp::Lime());
    Button1->setText(QStringLiteral("Disconnect"));
    TimelineEvent("port opened", TEventClass::Port);
    FVirtualCom.PortOpened(!VirtualCom->isHidden(), ToBytes(ComComboBox1->currentText()));
    ComboBox1DropDown();
    // A pty:// pair: the path other programs open, shown in the input view.
    if (const std::string peer = ComPort->PeerPath(); !peer.empty())
        ShowPortNote("pty: other programs open " + peer);
}

void TKavlin::ShowPortNote(const std::string& text) {
    const TRxTime now = LocalNow();
    FRxView.AddEvent(text, now);
    Memo1->ModelChanged();
    FLog.Event(text, now);
    CheckLog();
}

void TKavlin::ComPortAfterClose() {
    StopSending();  // nothing more can go out: a file send ends as cancelled
    Shape1->SetColor(TLamp::Red());
    Button1->setText(QStringLiteral("Connect"));
    if (ComPort->LastCloseReason() == TCloseReason::Gone) {
        TimelineEvent("port lost", TEventClass::Reconnect);
    } else {
        TimelineEvent("port closed", TEventClass::Port);
    }
    FVirtualCom.PortClosed();
    ComboBox1DropDown();
}

void TKavlin::ComPortRxChar(std::size_t count) {
    const std::string chunk = ComPort->Read(count);
    const bool hex = CheckBox5->isChecked();
    const bool controls = CheckBox6->isChecked();
    const int width = Memo1->width();
    const bool collect = RadioButton3->isChecked() && Timer4->Enabled();
    const TRxTime now = LocalNow();
    if (FLog.Active()) {
        FLog.Received(chunk, now, {hex, controls});
        if (!FLog.Active()) CheckLog();
    }
    for (unsigned char b : chunk) {
        FRxView.ShowRxChar(b, hex, controls, width, now);
        if (collect) FAutosend->CollectAnswerChar(b);
    }
    FLinkSession->Feed(chunk);
    Memo1->ModelChanged();
    if (CheckBox4->isChecked()) PortWrite(chunk);
}

void TKavlin::Timer3Timer() {
    if (FRxView.Flush()) Memo1->ModelChanged();
    if (FLog.Active()) {
        FLog.Tick(LocalNow());
        CheckLog();
    }
    if (ComPort->Connected()) {
        ComPort->SetDTR(DTRCheckBox->isChecked());
        ComPort->SetRTS(RTSCheckBox->isChecked());
    }
}

void TKavlin::Memo1DblClick() {
    FRxView.Clear();
    Memo1->ModelChanged();
}
