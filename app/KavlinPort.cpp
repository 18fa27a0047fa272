// Port connection: the Connect button, the selectors, what the window shows
// when the session opens, closes, loses or finds the port, DTR/RTS; the port
// list with its hot-plug watch, the line settings and auto-reconnect.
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
#include "app/VirtualComGroup.h"
#include "base/TimeOfDay.h"
#include "serial/LineSummary.h"
#include "serial/PortSchemes.h"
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

void TKavlin::Button1Click() {
    if (FSession->Connected()) {
        FSession->Close();
    } else if (FSession->Waiting()) {
        FSession->EndWaiting();  // Disconnect while waiting for a lost port
    } else {
        ApplyTypedPort();
        try {
            FSession->Open();
        } catch (const EComPort& e) {
            // With "Reconnect" ticked a device that is not there yet is waited
            // for (the session's Waiting event shows it).
            if (e.Kind() != TComErrorKind::Missing || !FSession->WaitForDevice()) throw;
        }
    }
}

void TKavlin::ComComboBox1Change(int selector, int index) {
    FSession->EndWaiting();  // the change step leaves the port closed
    if (index >= 0) {
        QComboBox* box = selector == 1 ? ComComboBox1 : selector == 2 ? ComComboBox2 : ComComboBox3;
        // A listed port is stored by its stable name where it has one.
        const QVariant stored = box->itemData(index);
        const std::string value =
            ToBytes(stored.isValid() ? stored.toString() : box->itemText(index));
        if (selector == 1) {
            ComComboBox1->setEditText(QString::fromLatin1(value));
            Port().SetPort(value);
        }
        if (selector == 2) Port().SetBaudRate(value);
        if (selector == 3) Port().SetFlowControl(value);
        if (selector == 2) {
            const TComSettings& s = Port().Settings();
            CloseForChange("the baud rate",
                           s.BaudRate == "Custom" ? std::to_string(s.CustomBaudRate) : s.BaudRate);
        } else if (selector == 3) {
            CloseForChange("the flow control", value);
        }
    }
    FSession->Close();
    ShowPortSettings();
}

void TKavlin::CloseForChange(const std::string& what, const std::string& value) {
    FCloseWhy = what + " changed to " + value + "; Connect to reopen";
    struct TClear {
        std::string& Why;
        ~TClear() { Why.clear(); }
    } clear{FCloseWhy};
    FSession->Close();
}

void TKavlin::PortOpened(const TSessionEvent& e) {
    if (e.Reconnect) FlushLostLine();  // a loss without a reason, before the reopen
    Shape1->SetColor(TLamp::Lime());
    Button1->setText(QStringLiteral("Disconnect"));
    TimelineEvent("port opened", TEventClass::Port);
    // The virtual port takes the name the selector shows: the port's own.
    FVirtualComGroup->PortOpened(Port().Settings().Port);
    ShowPortSettings();
    // Back from a wait (the session's Back event follows): the line says how.
    if (e.Reconnect) {
        AddPortEvent(FSession->WaitAfterLoss() ? PortBackText(TimeOfDayMs())
                                               : PortFoundText(TimeOfDayMs()));
    }
    // A pty:// pair: the path other programs open, shown in the input view.
    if (const std::string peer = Port().PeerPath(); !peer.empty())
        ShowPortNote("pty: other programs open " + peer);
}

void TKavlin::PortClosed(const TSessionEvent& e) {
    // The session has ended the sending: a file send ended as cancelled
    // (FileEnd came first).
    FDirectWrite = false;
    FVirtualComGroup->PortClosed();
    if (e.Reconnect) {
        // Lost: the line follows with the error's reason; then wait.
        FLostLinePending = true;
        Shape1->SetColor(TLamp::Yellow());
        return;
    }
    Shape1->SetColor(TLamp::Red());
    Button1->setText(QStringLiteral("Connect"));
    if (e.Reason == TCloseReason::Gone) {
        TimelineEvent("port lost", TEventClass::Reconnect);
    } else if (!FCloseWhy.empty()) {
        TimelineEvent("port closed: " + FCloseWhy, TEventClass::Notice);
    } else {
        TimelineEvent("port closed", TEventClass::Port);
    }
}

void TKavlin::PortWaiting() {
    if (FSession->WaitAfterLoss()) {
        FLostLineTimer->start();  // the reason's line, or without one at the first check
        return;
    }
    // Connect found no device: waited for.
    const std::string& name = Port().Settings().Port;
    Shape1->SetColor(TLamp::Yellow());
    Button1->setText(QStringLiteral("Disconnect"));
    AddPortEvent(PortWaitText(IsDevicePortName(name) ? TComPort::DevicePath(name) : name));
}

void TKavlin::ShowPortNote(const std::string& text) {
    const TRxTime now = LocalWallClockMs();
    FRxView.AddEvent(text, now);
    Memo1->ModelChanged();
    FLog.Event(text, now);
    CheckLog();
}

void TKavlin::PortError(const EComPort& e) {
    const bool loss = e.Kind() == TComErrorKind::Gone || e.Kind() == TComErrorKind::IO;
    if (FLostLinePending && loss) {
        FLostLinePending = false;
        FLostLineTimer->stop();
        AddPortEvent(PortLostText(TimeOfDayMs(), std::strerror(e.Code())));
        return;  // no box: the window waits for the device
    }
    ShowError(e.what());
}

void TKavlin::Timer3Timer() {
    if (FRxView.Flush()) Memo1->ModelChanged();
    if (FLog.Active()) {
        FLog.Tick(LocalWallClockMs());
        CheckLog();
    }
    if (FSession->Connected()) {
        Port().SetDTR(DTRCheckBox->isChecked());
        Port().SetRTS(RTSCheckBox->isChecked());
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

    // A loss whose reason does not come gets its line at the first check.
    FLostLineTimer = new QTimer(this);
    FLostLineTimer->setSingleShot(true);
    FLostLineTimer->setInterval(static_cast<int>(TReconnect::kCheckIntervalMs));
    connect(FLostLineTimer, &QTimer::timeout, this, [this] { FlushLostLine(); });
    // Off ends a wait under way (the session's WaitEnded event shows it).
    connect(ReconnectCheckBox, &QCheckBox::toggled, this,
            [this](bool on) { Guard([this, on] { FSession->SetReconnect(on); }); });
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
    const TComSettings& s = Port().Settings();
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
    Port().SetPort(ToBytes(edit->text()));
}

void TKavlin::PortTextCommitted() {
    QLineEdit* edit = ComComboBox1->lineEdit();
    if (!edit->isModified()) return;
    edit->setModified(false);
    const std::string value = ToBytes(edit->text());
    if (value == Port().Settings().Port) return;
    // The selector's change step with the typed name.
    FSession->EndWaiting();
    Port().SetPort(value);
    FSession->Close();
    ShowPortSettings();
}

void TKavlin::LineSettingChosen(std::string TComSettings::*field, const std::string& value) {
    // Applied like the baud rate: at once while open, then the port closes.
    FSession->EndWaiting();
    TComSettings s = Port().Settings();
    s.*field = value;
    try {
        Port().SetSettings(s);
    } catch (...) {
        ShowPortSettings();
        throw;
    }
    const char* what = field == &TComSettings::DataBits ? "the data bits"
                       : field == &TComSettings::Parity ? "the parity"
                                                        : "the stop bits";
    CloseForChange(what, value + " (" + LineSummary(Port().Settings()) + ")");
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
    FSession->Hint();  // a lost device may be back: looked for at once
}

// ---------------------------------------------------------------- reconnect
// The session looks for a lost device and reopens it; the window shows the
// wait (KavlinSession.cpp has the events) and ends it on the user's word.

void TKavlin::WaitEnded() {
    FlushLostLine();
    Shape1->SetColor(TLamp::Red());
    Button1->setText(QStringLiteral("Connect"));
}

void TKavlin::FlushLostLine() {
    FLostLineTimer->stop();
    if (!FLostLinePending) return;
    FLostLinePending = false;
    AddPortEvent(PortLostText(TimeOfDayMs(), ""));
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
    TComSettings s = Port().Settings();
    if (!FStartPort.empty()) s.Port = FStartPort;
    if (!FStartBaud.empty()) s.BaudRate = FStartBaud;
    if (FStartBaud == "Custom") s.CustomBaudRate = FStartCustomBaud;
    Port().SetSettings(s);
    RefreshSelectors();
    FStartPort.clear();
    FStartBaud.clear();
}
