// Port connection: the Connect button, the selectors, the after-open and
// after-close steps, the receive dispatch, DTR/RTS and the signal lamps; the
// port list with its hot-plug watch, the line settings and auto-reconnect.
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <cstring>

#include "app/ErrorBox.h"
#include "app/Kavlin.h"
#include "app/Lamp.h"
#include "app/TTimer.h"
#include "linktest/TickCount.h"
#include "serial/LineSummary.h"
#include "serial/PortWatcher.h"
#include "terminal/InputView.h"

namespace {

std::string& SystemRootSetting() {
    static std::string root = "/";
    return root;
}

// Milliseconds since local midnight, for the lost and back lines.
std::int64_t TimeOfDayMs() {
    return QTime::currentTime().msecsSinceStartOfDay();
}

}  // namespace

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
    ComPort->OnError = [this](const EComPort& e) {
        // A receive gap is told in words by ComPortRxGap, at its place.
        if (e.Kind() == TComErrorKind::Overflow) return;
        PortError(e);
    };
}

void TKavlin::Button1Click() {
    if (ComPort->Connected()) {
        FReconnect.Stop();
        ComPort->Close();
    } else if (FReconnect.Waiting()) {
        EndWaiting();  // Disconnect while waiting for a lost port
    } else {
        ApplyTypedPort();
        try {
            ComPort->Open();
        } catch (const EComPort& e) {
            // With "Reconnect" ticked a device that is not there yet is waited for.
            if (e.Kind() != TComErrorKind::Missing || !FReconnect.Missing(TickCount())) throw;
            const std::string& name = ComPort->Settings().Port;
            Shape1->SetColor(TLamp::Yellow());
            Button1->setText(QStringLiteral("Disconnect"));
            AddPortEvent(PortWaitText(
                name.find("://") == std::string::npos ? TComPort::DevicePath(name) : name));
            FReconnectTimer->start();
        }
    }
}

void TKavlin::ComComboBox1Change(int selector, int index) {
    if (FReconnect.Waiting()) EndWaiting();  // the change step leaves the port closed
    if (index >= 0) {
        QComboBox* box = selector == 1 ? ComComboBox1 : selector == 2 ? ComComboBox2 : ComComboBox3;
        // A listed port is stored by its stable name where it has one.
        const QVariant stored = box->itemData(index);
        const std::string value =
            ToBytes(stored.isValid() ? stored.toString() : box->itemText(index));
        if (selector == 1) {
            ComComboBox1->setEditText(QString::fromLatin1(value));
            ComPort->SetPort(value);
        }
        if (selector == 2) ComPort->SetBaudRate(value);
        if (selector == 3) ComPort->SetFlowControl(value);
        if (selector == 2) {
            const TComSettings& s = ComPort->Settings();
            CloseForChange("the baud rate",
                           s.BaudRate == "Custom" ? std::to_string(s.CustomBaudRate) : s.BaudRate);
        } else if (selector == 3) {
            CloseForChange("the flow control", value);
        }
    }
    ComPort->Close();
    ShowPortSettings();
}

void TKavlin::CloseForChange(const std::string& what, const std::string& value) {
    FCloseWhy = what + " changed to " + value + "; Connect to reopen";
    struct TClear {
        std::string& Why;
        ~TClear() { Why.clear(); }
    } clear{FCloseWhy};
    ComPort->Close();
}

void TKavlin::ComPortAfterOpen() {
    Shape1->SetColor(TLamp::Lime());
    Button1->setText(QStringLiteral("Disconnect"));
    TimelineEvent("port opened", TEventClass::Port);
    // The virtual port takes the name the selector shows: the port's own.
    FVirtualCom.PortOpened(!VirtualCom->isHidden(), ComPort->Settings().Port);
    ComboBox1DropDown();
    ShowPortSettings();
    const bool afterLoss = FReconnect.WaitAfterLoss();
    if (FReconnect.Opened()) {
        FReconnectTimer->stop();
        AddPortEvent(afterLoss ? PortBackText(TimeOfDayMs()) : PortFoundText(TimeOfDayMs()));
    }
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
    FVirtualCom.PortClosed();
    ComboBox1DropDown();
    if (FReconnect.Closed(ComPort->LastCloseReason(), TickCount())) {
        // Lost: the line follows with the error's reason; then wait.
        FLostLinePending = true;
        Shape1->SetColor(TLamp::Yellow());
        FReconnectTimer->start();
        return;
    }
    Shape1->SetColor(TLamp::Red());
    Button1->setText(QStringLiteral("Connect"));
    if (ComPort->LastCloseReason() == TCloseReason::Gone) {
        TimelineEvent("port lost", TEventClass::Reconnect);
    } else if (!FCloseWhy.empty()) {
        TimelineEvent("port closed: " + FCloseWhy, TEventClass::Notice);
    } else {
        TimelineEvent("port closed", TEventClass::Port);
    }
}

void TKavlin::PortError(const EComPort& e) {
    const bool loss = e.Kind() == TComErrorKind::Gone || e.Kind() == TComErrorKind::IO;
    if (FLostLinePending && loss) {
        FLostLinePending = false;
        AddPortEvent(PortLostText(TimeOfDayMs(), std::strerror(e.Code())));
        return;  // no box: the window waits for the device
    }
    ShowError(e.what());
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
    if (collect) {
        // An answer may send at once: its bytes land between the received ones.
        for (unsigned char b : chunk) {
            FRxView.ShowRxChar(b, hex, controls, width, now);
            FAutosend->CollectAnswerChar(b);
        }
    } else {
        FRxView.ShowRx(chunk, hex, controls, width, now);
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

// ---------------------------------------------------------------- port choice

void TKavlin::SetSystemRoot(const std::string& root) {
    SystemRootSetting() = root.empty() ? "/" : root;
}

const std::string& TKavlin::SystemRoot() {
    return SystemRootSetting();
}

void TKavlin::SetUpPortSelector(std::vector<TPortInfo> ports) {
    // Any device name or path may be typed; what is typed stays as typed
    // (no completion, no picking of a list entry that differs in case).
    ComComboBox1->setEditable(true);
    ComComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComComboBox1->setDuplicatesEnabled(true);  // Enter does not look the text up in the list
    ComComboBox1->setCompleter(nullptr);
    ComComboBox1->setAccessibleName(QStringLiteral("Port"));
    // The connection lamp has three states; each is named.
    Shape1->SetStateNames({{TLamp::Lime(), QStringLiteral("Connected")},
                           {TLamp::Red(), QStringLiteral("Not connected")},
                           {TLamp::Yellow(), QStringLiteral("Waiting for the port")}});
    connect(ComComboBox1->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { Guard([this] { PortTextCommitted(); }); });
    FPorts = std::move(ports);
    FillPortList();

    FPortWatcher = std::make_unique<TPortWatcher>(SystemRoot());
    if (FPortWatcher->Fd() >= 0) {
        FPortNotifier = new QSocketNotifier(FPortWatcher->Fd(), QSocketNotifier::Read, this);
        connect(FPortNotifier, &QSocketNotifier::activated, this,
                [this] { Guard([this] { PortDevicesChanged(); }); });
    }

    // Line settings: one menu per setting, the current value ticked.
    auto* menu = new QMenu(LineButton);
    struct TSetting {
        const char* Title;
        std::string TComSettings::*Field;
        const std::string_view* Names;
        std::size_t Count;
    };
    const TSetting settings[] = {
        {"Data bits", &TComSettings::DataBits, kDataBitsNames.data(), kDataBitsNames.size()},
        {"Parity", &TComSettings::Parity, kParityNames.data(), kParityNames.size()},
        {"Stop bits", &TComSettings::StopBits, kStopBitsNames.data(), kStopBitsNames.size()}};
    for (const TSetting& s : settings) {
        QMenu* sub = menu->addMenu(QString::fromLatin1(s.Title));
        sub->setObjectName(QString::fromLatin1(s.Title));
        for (std::size_t i = 0; i < s.Count; ++i) {
            const std::string value(s.Names[i]);
            QAction* a = sub->addAction(QString::fromLatin1(value));
            a->setCheckable(true);
            a->setData(QString::fromLatin1(value));
            const auto field = s.Field;
            connect(a, &QAction::triggered, this,
                    [this, field, value] { Guard([&] { LineSettingChosen(field, value); }); });
        }
    }
    LineButton->setMenu(menu);
    LineButton->setToolTip(QStringLiteral("Data bits, parity, stop bits"));
    LineButton->setAccessibleName(QStringLiteral("Line settings"));

    FReconnectTimer = new QTimer(this);
    FReconnectTimer->setInterval(static_cast<int>(TReconnect::kCheckIntervalMs));
    connect(FReconnectTimer, &QTimer::timeout, this,
            [this] { Guard([this] { ReconnectTick(); }); });
    connect(ReconnectCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        FReconnect.SetEnabled(on);
        if (!on && !ComPort->Connected() && FReconnectTimer->isActive()) EndWaiting();
    });
}

void TKavlin::FillPortList() {
    QLineEdit* edit = ComComboBox1->lineEdit();
    const QString shown = edit->text();
    const bool edited = edit->isModified();
    const int cursor = edit->cursorPosition();
    {
        const QSignalBlocker block(ComComboBox1);
        ComComboBox1->clear();
        int widest = 0;
        const QFontMetrics fm(ComComboBox1->view()->font());
        for (const TPortInfo& p : FPorts) {
            const QString line = QString::fromUtf8(PortListLine(p));
            ComComboBox1->addItem(line, QString::fromLatin1(PortChoiceValue(p)));
            ComComboBox1->setItemData(ComComboBox1->count() - 1, QString::fromLatin1(p.Name),
                                      Qt::ToolTipRole);
            widest = std::max(widest, fm.horizontalAdvance(line));
        }
        ComComboBox1->view()->setMinimumWidth(widest + 30);
        ComComboBox1->setCurrentIndex(-1);
        edit->setText(shown);
    }
    edit->setModified(edited);
    edit->setCursorPosition(cursor);
}

void TKavlin::ShowPortSettings() {
    const TComSettings& s = ComPort->Settings();
    QLineEdit* edit = ComComboBox1->lineEdit();
    if (!edit->isModified()) {  // the user's typing in progress stays
        const QSignalBlocker block(ComComboBox1);
        edit->setText(QString::fromLatin1(s.Port));
        edit->setCursorPosition(0);
    }
    ComComboBox1->setToolTip(QString::fromLatin1(TComPort::DevicePath(s.Port)));
    LineButton->setText(QString::fromLatin1(LineSummary(s)));
    for (QAction* sub : LineButton->menu()->actions()) {
        const QString title = sub->text();
        const std::string& value = title == QStringLiteral("Data bits") ? s.DataBits
                                   : title == QStringLiteral("Parity")  ? s.Parity
                                                                        : s.StopBits;
        for (QAction* a : sub->menu()->actions()) {
            a->setChecked(CompareTextNoCase(ToBytes(a->data().toString()), value) == 0);
        }
    }
}

void TKavlin::ApplyTypedPort() {
    QLineEdit* edit = ComComboBox1->lineEdit();
    if (!edit->isModified()) return;
    edit->setModified(false);
    ComPort->SetPort(ToBytes(edit->text()));
}

void TKavlin::PortTextCommitted() {
    QLineEdit* edit = ComComboBox1->lineEdit();
    if (!edit->isModified()) return;
    edit->setModified(false);
    const std::string value = ToBytes(edit->text());
    if (value == ComPort->Settings().Port) return;
    // The selector's change step with the typed name.
    if (FReconnect.Waiting()) EndWaiting();
    ComPort->SetPort(value);
    ComPort->Close();
    ShowPortSettings();
}

void TKavlin::LineSettingChosen(std::string TComSettings::*field, const std::string& value) {
    // Applied like the baud rate: at once while open, then the port closes.
    if (FReconnect.Waiting()) EndWaiting();
    TComSettings s = ComPort->Settings();
    s.*field = value;
    try {
        ComPort->SetSettings(s);
    } catch (...) {
        ShowPortSettings();
        throw;
    }
    const char* what = field == &TComSettings::DataBits ? "the data bits"
                       : field == &TComSettings::Parity ? "the parity"
                                                        : "the stop bits";
    CloseForChange(what, value + " (" + LineSummary(ComPort->Settings()) + ")");
    ShowPortSettings();
}

void TKavlin::PortDevicesChanged() {
    if (!FPortWatcher->Drain()) return;
    try {
        FPorts = ListPorts(SystemRoot());
    } catch (const EComPort&) {
        return;  // the list stays as it was
    }
    FillPortList();
    FReconnect.Hint();
    if (FReconnect.Waiting()) ReconnectTick();
}

// ---------------------------------------------------------------- reconnect

void TKavlin::ReconnectTick() {
    if (!FReconnect.CheckDue(TickCount())) return;
    if (FLostLinePending) {  // no reason came with the loss
        FLostLinePending = false;
        AddPortEvent(PortLostText(TimeOfDayMs(), ""));
    }
    // The same device: the same name (a by-id link follows the adapter). A
    // device file that is not there is not tried; a network port is.
    const std::string& name = ComPort->Settings().Port;
    struct stat st {};
    if (name.find("://") == std::string::npos &&
        stat(TComPort::DevicePath(name).c_str(), &st) != 0) {
        return;
    }
    try {
        ComPort->Open();  // the after-open step writes the "back" line
    } catch (const EComPort&) {
        // Not ready yet (permissions still being set, busy, ...): the next check tries again.
    }
}

void TKavlin::EndWaiting() {
    FReconnect.Stop();
    FReconnectTimer->stop();
    if (FLostLinePending) {
        FLostLinePending = false;
        AddPortEvent(PortLostText(TimeOfDayMs(), ""));
    }
    Shape1->SetColor(TLamp::Red());
    Button1->setText(QStringLiteral("Connect"));
}

void TKavlin::AddPortEvent(const std::string& text) {
    TimelineEvent(text, TEventClass::Reconnect);  // a marked line "--- " + text
}

// ---------------------------------------------------------------- command line

void TKavlin::SetStartChoice(const std::string& port, const std::string& baud, int customBaud) {
    FStartPort = port;
    FStartBaud = baud;
    FStartCustomBaud = customBaud;
}

void TKavlin::ApplyStartChoice() {
    if (FStartPort.empty() && FStartBaud.empty()) return;
    TComSettings s = ComPort->Settings();
    if (!FStartPort.empty()) s.Port = FStartPort;
    if (!FStartBaud.empty()) s.BaudRate = FStartBaud;
    if (FStartBaud == "Custom") s.CustomBaudRate = FStartCustomBaud;
    ComPort->SetSettings(s);
    RefreshSelectors();
    FStartPort.clear();
    FStartBaud.clear();
}
