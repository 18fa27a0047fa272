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
#include "app/PortGroup.h"
#include "app/TTimer.h"
#include "app/Views.h"
#include "app/VirtualComGroup.h"
#include "base/BaudRate.h"
#include "base/TimeOfDay.h"
#include "serial/LineSpeed.h"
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
        // A listed port is stored by its stable name where it has one.
        const std::string value = FPortGroup->PickedValue(selector, index);
        if (selector == 1) {
            FPortGroup->ShowPortText(value);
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
    FPortGroup->ShowOpen();
    TimelineEvent("port opened", TEventClass::Port);
    // The virtual port takes the name the selector shows: the port's own.
    FVirtualComGroup->PortOpened(Port().Settings().Port);
    ShowPortSettings();
    ShowLineSpeed();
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
        FPortGroup->ShowLost();
        return;
    }
    FPortGroup->ShowClosed();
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
    FPortGroup->ShowWaiting();
    AddPortEvent(PortWaitText(IsDevicePortName(name) ? TComPort::DevicePath(name) : name));
}

void TKavlin::ShowPortNote(const std::string& text) {
    const TRxTime now = LocalWallClockMs();
    FRxView.AddEvent(text, now);
    FViews->Refresh();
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
    if (FRxView.Flush()) FViews->Refresh();
    if (FLog.Active()) {
        FLog.Tick(LocalWallClockMs());
        CheckLog();
    }
    if (FSession->Connected()) {
        Port().SetDTR(FPortGroup->Dtr());
        Port().SetRTS(FPortGroup->Rts());
    }
}

void TKavlin::Memo1DblClick() {
    FRxView.Clear();
    FViews->Refresh();
}

// ---------------------------------------------------------------- port choice

void TKavlin::SetSystemRoot(const std::string& root) {
    SystemRootSetting() = root.empty() ? "/" : root;
}

const std::string& TKavlin::SystemRoot() {
    return SystemRootSetting();
}

void TKavlin::SetUpPortSelector(std::vector<TPortInfo> ports) {
    FPortGroup->SetUpPortBox();
    FPortGroup->OnPortTextCommitted = [this] { PortTextCommitted(); };
    FPortGroup->OnBaudRateTyped = [this](const std::string& typed) { BaudRateTyped(typed); };
    FPortGroup->OnLineSetting = [this](std::string TComSettings::*field, const std::string& value) {
        LineSettingChosen(field, value);
    };
    // Off ends a wait under way (the session's WaitEnded event shows it).
    FPortGroup->OnReconnect = [this](bool on) { FSession->SetReconnect(on); };
    FPorts = std::move(ports);
    FPortGroup->FillPorts(FPorts);

    FPortWatcher = std::make_unique<TPortWatcher>(SystemRoot());
    if (FPortWatcher->Fd() >= 0) {
        FPortNotifier = new QSocketNotifier(FPortWatcher->Fd(), QSocketNotifier::Read, this);
        connect(FPortNotifier, &QSocketNotifier::activated, this,
                [this] { Guard([this] { PortDevicesChanged(); }); });
    }

    // A loss whose reason does not come gets its line at the first check.
    FLostLineTimer = new QTimer(this);
    FLostLineTimer->setSingleShot(true);
    FLostLineTimer->setInterval(static_cast<int>(TReconnect::kCheckIntervalMs));
    connect(FLostLineTimer, &QTimer::timeout, this, [this] { FlushLostLine(); });
}

void TKavlin::ShowPortSettings() {
    FPortGroup->ShowSettings(Port().Settings());
}

void TKavlin::ApplyTypedPort() {
    if (const std::optional<std::string> typed = FPortGroup->TakeTypedPort())
        Port().SetPort(*typed);
}

void TKavlin::PortTextCommitted() {
    const std::optional<std::string> typed = FPortGroup->TakeTypedPort();
    if (!typed) return;
    const std::string& value = *typed;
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

void TKavlin::ShowKeptBaudRate(const TComSettings& s) {
    // The box shows the rate that stays: a custom one by its number.
    if (s.BaudRate == "Custom") {
        FPortGroup->ShowBaudRate(std::to_string(s.CustomBaudRate));
        FPortGroup->SelectSettings(s);  // the tooltip
    } else {
        FPortGroup->SelectSettings(s);
    }
}

void TKavlin::BaudRateTyped(const std::string& typed) {
    const TComSettings old = Port().Settings();
    std::uint32_t rate = 0;
    try {
        rate = ParseBaudRate(typed);
    } catch (const EBaudRate&) {
        ShowKeptBaudRate(old);
        throw;
    }
    const std::string name = std::to_string(rate);
    if (BaudRateOf(old) == static_cast<long>(rate)) {
        FPortGroup->ShowBaudRate(name);
        return;
    }
    // The selector's change step with the typed rate.
    FSession->EndWaiting();
    TComSettings s = old;
    if (FindValueName(kBaudRateNames, name) > 0) {
        s.BaudRate = name;
    } else {
        s.BaudRate = "Custom";
        s.CustomBaudRate = static_cast<int>(rate);
    }
    try {
        Port().SetSettings(s);  // applied at once while open
    } catch (const EComPort& e) {
        // The device refused the rate: the old one stays. The port's message
        // names the rate where it can tell (a device); else it is said here.
        try {
            Port().SetSettings(old);
        } catch (const EComPort&) {
        }
        ShowKeptBaudRate(old);
        if (std::string_view(e.what()).find(name + " baud") != std::string_view::npos) throw;
        throw std::runtime_error("The port refused baud rate " + name + ": " + e.what());
    }
    FPortGroup->ShowBaudRate(name);
    CloseForChange("the baud rate", name);
    ShowPortSettings();
    FPortGroup->SelectSettings(Port().Settings());
}

void TKavlin::ShowLineSpeed() {
    const long asked = BaudRateOf(Port().Settings());
    const long made = Port().LineSpeed();
    FPortGroup->ShowLineSpeed(asked, made);
    if (asked > 0 && made > 0 && made != asked) {
        TimelineEvent(LineSpeedText(asked, made), TEventClass::Notice);
    }
}

void TKavlin::PortDevicesChanged() {
    if (!FPortWatcher->Drain()) return;
    try {
        FPorts = ListPorts(SystemRoot());
    } catch (const EComPort&) {
        return;  // the list stays as it was
    }
    FPortGroup->FillPorts(FPorts);
    FSession->Hint();  // a lost device may be back: looked for at once
}

// ---------------------------------------------------------------- reconnect
// The session looks for a lost device and reopens it; the window shows the
// wait (KavlinSession.cpp has the events) and ends it on the user's word.

void TKavlin::WaitEnded() {
    FlushLostLine();
    FPortGroup->ShowClosed();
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
