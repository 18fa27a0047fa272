// Choosing and keeping the port in the window: the editable selector, the
// port list of a fake system tree with hot-plug, the line settings, auto-
// reconnect over a swapped pseudo-terminal, and the command line.
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <array>
#include <cstdio>
#include <filesystem>

#include "WindowFixture.h"
#include "app/CommandLine.h"
#include "app/Lamp.h"
#include "support/FakeSystem.h"
#include "support/Pty.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string AllLines(TKavlin* w) {
    w->RxView().Flush();
    std::string all;
    for (std::size_t i = 0; i < w->RxView().LineCount(); ++i) all += w->RxView().Line(i);
    return all;
}

// Types text into a widget key by key, as the user does.
void Type(QWidget* target, const std::string& text) {
    for (char c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                        QString(QChar::fromLatin1(c)));
        QCoreApplication::sendEvent(target, &press);
    }
}

void PressEnter(QWidget* target) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
}

QString Shown(TKavlin* w) {
    return PortGroup(w).PortBox->lineEdit()->text();
}

// The action for value in the line-settings menu titled title.
QAction* LineAction(TKavlin* w, const char* title, const char* value) {
    for (QAction* sub : PortGroup(w).LineButton->menu()->actions()) {
        if (sub->text() != QString::fromLatin1(title)) continue;
        for (QAction* a : sub->menu()->actions())
            if (a->text() == QString::fromLatin1(value)) return a;
    }
    return nullptr;
}

class PortChoiceTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        TKavlin::SetSystemRoot(sys.Root().string());
    }
    TFakeSystem sys;
};

}  // namespace

TEST_F(PortChoiceTest, ListShowsDevicesWithDescriptionsAndFollowsHotPlug) {
    sys.PlatformTty("ttyS0", "4", "serial8250");
    sys.UsbTty("ttyUSB0", "1-1", "FT232R USB UART", "FTDI", "A10KZ3Q1");
    const std::string byId = "usb-FTDI_FT232R_USB_UART_A10KZ3Q1-if00-port0";
    sys.ById(byId, "ttyUSB0");
    TKavlin* w = MakeWindow();
    QComboBox* box = PortGroup(w).PortBox;
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), "ttyS0 \u2014 serial8250");
    EXPECT_EQ(box->itemText(1), "ttyUSB0 \u2014 FT232R USB UART (FTDI, A10KZ3Q1)");
    EXPECT_EQ(box->accessibleName(), "Port");
    EXPECT_EQ(Shown(w), "COM1");  // the port Connect will use, though not listed

    // Picking the adapter stores its stable name.
    box->setCurrentIndex(1);
    emit box->activated(1);
    EXPECT_EQ(Shown(w), QString::fromLatin1("/dev/serial/by-id/" + byId));
    EXPECT_EQ(w->Port().Settings().Port, "/dev/serial/by-id/" + byId);

    // Another adapter is plugged in while the window is open; the choice stays.
    sys.UsbTty("ttyACM0", "1-2", "Pico", "Raspberry Pi", "E66");
    ASSERT_TRUE(PumpUntil([&] { return box->count() == 3; }));
    EXPECT_EQ(box->itemText(0), "ttyACM0 \u2014 Pico (Raspberry Pi, E66)");
    EXPECT_EQ(Shown(w), QString::fromLatin1("/dev/serial/by-id/" + byId));

    // The chosen adapter is pulled: it leaves the list, the selector still shows it.
    sys.Unplug("ttyUSB0");
    ASSERT_TRUE(PumpUntil([&] { return box->count() == 2; }));
    EXPECT_EQ(Shown(w), QString::fromLatin1("/dev/serial/by-id/" + byId));
    EXPECT_EQ(w->Port().Settings().Port, "/dev/serial/by-id/" + byId);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(PortChoiceTest, TypedPathIsWhatConnectOpensAndWhatIsStored) {
    TPty pty;
    sys.PlatformTty("ttyS0", "4", "serial8250");
    TKavlin* w = MakeWindow();
    QLineEdit* edit = PortGroup(w).PortBox->lineEdit();
    edit->selectAll();
    Type(edit, pty.SlavePath());
    Connect(w);
    ASSERT_TRUE(w->Port().Connected());
    EXPECT_EQ(w->Port().Settings().Port, pty.SlavePath());
    EXPECT_EQ(Shown(w), QString::fromLatin1(pty.SlavePath()));
    pty.Send("hi");
    ASSERT_TRUE(PumpUntil([&] { return AllLines(w) == "hi"; }));
    w->SaveConfig();
    EXPECT_NE(ReadIni().find("Port=" + pty.SlavePath() + "\n"), std::string::npos);

    // Enter applies a typed name as the selector's change step, letter case
    // as typed (the list's "ttyS0" is not put in its place).
    Connect(w);  // Disconnect: a change step moves an open port at once
    edit->selectAll();
    Type(edit, "TTYS0");
    PressEnter(edit);
    EXPECT_EQ(Shown(w), "TTYS0");
    EXPECT_EQ(w->Port().Settings().Port, "TTYS0");
    EXPECT_TRUE(Errors.empty());
}

TEST_F(PortChoiceTest, ConfiguredPortIsShownAlsoWhenNotListed) {
    WriteIni("[ComPort]\nPort=/dev/pts/77\nBaudRate=9600\nDataBits=7\nParity=Odd\nStopBits=1\n");
    TKavlin* w = MakeWindow();
    EXPECT_EQ(PortGroup(w).PortBox->count(), 0);
    EXPECT_EQ(Shown(w), "/dev/pts/77");
    EXPECT_EQ(PortGroup(w).LineButton->text(), "7O1");
    EXPECT_TRUE(LineAction(w, "Parity", "Odd")->isChecked());
    EXPECT_FALSE(LineAction(w, "Parity", "None")->isChecked());
}

// The stop bits as the pseudo-terminal holds them (a pseudo-terminal keeps
// CSTOPB but forces 8 data bits without parity, so only the stop bits can be
// seen on it).
bool TwoStopBits(const TPty& pty) {
    const int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    termios t{};
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    return (t.c_cflag & CSTOPB) != 0;
}

TEST_F(PortChoiceTest, LineSettingsReachTheDeviceAndTheSettingsFile) {
    TPty pty;
    TKavlin* w = MakeWindow();
    EXPECT_EQ(PortGroup(w).LineButton->text(), "8N2");  // the defaults
    w->Port().SetPort(pty.SlavePath());
    Connect(w);
    ASSERT_TRUE(w->Port().Connected());
    EXPECT_TRUE(TwoStopBits(pty));
    LineAction(w, "Stop bits", "1")->trigger();
    EXPECT_FALSE(w->Port().Connected());  // applied like the baud rate: the port closes
    EXPECT_EQ(PortGroup(w).LineButton->text(), "8N1");
    EXPECT_TRUE(LineAction(w, "Stop bits", "1")->isChecked());
    EXPECT_FALSE(LineAction(w, "Stop bits", "2")->isChecked());
    Connect(w);
    ASSERT_TRUE(w->Port().Connected()) << (Errors.empty() ? "" : Errors.back());
    EXPECT_FALSE(TwoStopBits(pty));
    Connect(w);
    EXPECT_TRUE(Errors.empty());

    LineAction(w, "Data bits", "7")->trigger();
    LineAction(w, "Parity", "Even")->trigger();
    EXPECT_EQ(PortGroup(w).LineButton->text(), "7E1");
    w->SaveConfig();
    const std::string ini = ReadIni();
    for (const char* line : {"DataBits=7\n", "Parity=Even\n", "StopBits=1\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line;
}

// A device path that stays while the device behind it is replaced: a link
// to a pseudo-terminal, swapped to a new one.
class ReconnectTest : public WindowTest {
  protected:
    void PointAt(const TPty& pty) {
        std::error_code ec;
        fs::remove(Link(), ec);
        fs::create_symlink(pty.SlavePath(), Link());
    }
    std::string Link() const { return Folder() + "/ttyTEST"; }
};

TEST_F(ReconnectTest, LostPortComesBackUnderItsNameWithoutABox) {
    auto first = std::make_unique<TPty>();
    PointAt(*first);
    TKavlin* w = MakeWindow();
    PortGroup(w).ReconnectBox->setChecked(true);
    w->Port().SetPort(Link());
    Connect(w);
    ASSERT_TRUE(w->Port().Connected());
    first->Send("one\r\n");
    ASSERT_TRUE(PumpUntil([&] { return AllLines(w) == "one\r\n"; }));

    first->CloseMaster();  // the adapter is pulled
    ASSERT_TRUE(PumpUntil([&] { return AllLines(w).find("--- port lost ") != std::string::npos; }));
    EXPECT_FALSE(w->Port().Connected());
    EXPECT_EQ(PortGroup(w).ConnectedLamp->Color(), TLamp::Yellow());
    EXPECT_EQ(PortGroup(w).ConnectButton->text(), "Disconnect");
    EXPECT_NE(AllLines(w).find(" (Input/output error)"), std::string::npos) << AllLines(w);

    TPty second;  // plugged in again: the same name leads to a new device
    PointAt(second);
    ASSERT_TRUE(PumpUntil([&] { return w->Port().Connected(); }));
    EXPECT_EQ(PortGroup(w).ConnectedLamp->Color(), TLamp::Lime());
    EXPECT_NE(AllLines(w).find("--- port back "), std::string::npos);
    second.Send("two");
    ASSERT_TRUE(PumpUntil([&] { return AllLines(w).ends_with("two"); })) << AllLines(w);
    Views(w).Output->setFocus();
    TypeKeys(w, "k");
    EXPECT_EQ(second.Receive(1), "k");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(w->Port().Settings().Port, Link());
}

TEST_F(ReconnectTest, DisconnectWhileWaitingEndsTheWait) {
    auto first = std::make_unique<TPty>();
    PointAt(*first);
    TKavlin* w = MakeWindow();
    PortGroup(w).ReconnectBox->setChecked(true);
    w->Port().SetPort(Link());
    Connect(w);
    first->CloseMaster();
    ASSERT_TRUE(PumpUntil([&] { return PortGroup(w).ConnectedLamp->Color() == TLamp::Yellow(); }));
    Connect(w);  // Disconnect
    EXPECT_EQ(PortGroup(w).ConnectedLamp->Color(), TLamp::Red());
    EXPECT_EQ(PortGroup(w).ConnectButton->text(), "Connect");
    TPty second;
    PointAt(second);
    PumpFor(700ms);  // several checks' worth
    EXPECT_FALSE(w->Port().Connected());
    EXPECT_TRUE(Errors.empty());
    w->SaveConfig();
    EXPECT_NE(ReadIni().find("Reconnect=1\n"), std::string::npos);
}

// With "Reconnect" ticked, Connect on a device that is not there yet waits
// for it as after a loss; the lamp names each of its states.
TEST_F(ReconnectTest, ConnectWaitsForAMissingDeviceWhenReconnectIsOn) {
    TKavlin* w = MakeWindow();
    const auto lampName = [&] {
        return QAccessible::queryAccessibleInterface(PortGroup(w).ConnectedLamp)
            ->text(QAccessible::Name);
    };
    EXPECT_EQ(lampName(), "Not connected");
    w->Port().SetPort(Link());  // nothing there yet

    // Reconnect off: the error box, as before.
    Connect(w);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0].substr(0, Errors[0].find('\n')),
              "Unable to open com port " + Link() + ": No such file or directory (error code: 2)");
    EXPECT_EQ(PortGroup(w).ConnectedLamp->Color(), TLamp::Red());
    Errors.clear();

    PortGroup(w).ReconnectBox->setChecked(true);
    Connect(w);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(PortGroup(w).ConnectedLamp->Color(), TLamp::Yellow());
    EXPECT_EQ(lampName(), "Waiting for the port");
    EXPECT_EQ(PortGroup(w).ConnectButton->text(), "Disconnect");
    EXPECT_TRUE(AllLines(w).ends_with("--- waiting for " + Link())) << AllLines(w);

    TPty pty;  // plugged in
    PointAt(pty);
    ASSERT_TRUE(PumpUntil([&] { return w->Port().Connected(); }));
    EXPECT_EQ(PortGroup(w).ConnectedLamp->Color(), TLamp::Lime());
    EXPECT_EQ(lampName(), "Connected");
    EXPECT_NE(AllLines(w).find("--- port found "), std::string::npos) << AllLines(w);
    EXPECT_EQ(AllLines(w).find("--- port back "), std::string::npos) << AllLines(w);
    pty.Send("hi");
    ASSERT_TRUE(PumpUntil([&] { return AllLines(w).ends_with("hi"); })) << AllLines(w);

    // Disconnect ends a wait begun at Connect.
    Connect(w);
    fs::remove(Link());
    Connect(w);
    EXPECT_EQ(PortGroup(w).ConnectedLamp->Color(), TLamp::Yellow());
    Connect(w);
    EXPECT_EQ(PortGroup(w).ConnectedLamp->Color(), TLamp::Red());
    EXPECT_EQ(lampName(), "Not connected");
    EXPECT_EQ(PortGroup(w).ConnectButton->text(), "Connect");
    PointAt(pty);
    PumpFor(700ms);  // several checks' worth
    EXPECT_FALSE(w->Port().Connected());
    EXPECT_TRUE(Errors.empty());
}

// ---------------------------------------------------------------- command line

TEST(WindowArgs, PortBaudAndOptions) {
    using A = TWindowArgs::TAction;
    struct TCase {  // NOLINT(clang-analyzer-optin.performance.Padding): fields in reading order
        const char* Name;
        std::vector<std::string> Args;
        A Action;
        std::string Port, Baud;
        int Custom;
        std::string Message;
    } const cases[] = {
        {"nothing", {}, A::Run, "", "", 0, ""},
        {"port", {"/dev/ttyUSB0"}, A::Run, "/dev/ttyUSB0", "", 0, ""},
        {"port and listed baud", {"ttyACM0", "115200"}, A::Run, "ttyACM0", "115200", 0, ""},
        {"baud outside the list", {"ttyACM0", "921600"}, A::Run, "ttyACM0", "Custom", 921600, ""},
        {"help", {"--help"}, A::Help, "", "", 0, ""},
        {"short help after a port", {"ttyS0", "-h"}, A::Help, "", "", 0, ""},
        {"version", {"--version"}, A::Version, "", "", 0, ""},
        {"a path after --", {"--", "-odd-name"}, A::Run, "-odd-name", "", 0, ""},
        {"unknown option", {"--speed", "9600"}, A::Error, "", "", 0, "unknown option '--speed'"},
        {"baud not a number",
         {"ttyS0", "fast"},
         A::Error,
         "",
         "",
         0,
         "baud rate 'fast' is not a number"},
        {"baud zero", {"ttyS0", "0"}, A::Error, "", "", 0, "baud rate '0' is not a number"},
        {"three arguments",
         {"a", "9600", "x"},
         A::Error,
         "",
         "",
         0,
         "too many arguments: 'x' (expected PORT and BAUD)"},
    };
    for (const TCase& c : cases) {
        const TWindowArgs r = ParseWindowArgs(c.Args);
        EXPECT_EQ(r.Action, c.Action) << c.Name;
        EXPECT_EQ(r.Port, c.Port) << c.Name;
        EXPECT_EQ(r.BaudRate, c.Baud) << c.Name;
        EXPECT_EQ(r.CustomBaudRate, c.Custom) << c.Name;
        EXPECT_EQ(r.Message, c.Message) << c.Name;
    }
    const TWindowArgs qt = ParseWindowArgs({"-platform", "offscreen", "ttyS1"});
    EXPECT_EQ(qt.Qt, (std::vector<std::string>{"-platform", "offscreen"}));
    EXPECT_EQ(qt.Port, "ttyS1");
}

TEST_F(WindowTest, CommandLineChoiceIsAppliedAfterTheSettingsLoad) {
    WriteIni("[ComPort]\nPort=ttyS3\nBaudRate=9600\n");
    TKavlin* w = MakeWindow(true, [](TKavlin* k) { k->SetStartChoice("/dev/pts/9", "57600", 0); });
    EXPECT_EQ(Shown(w), "/dev/pts/9");
    EXPECT_EQ(PortGroup(w).BaudRateBox->currentText(), "57600");
    EXPECT_EQ(w->Port().Settings().Port, "/dev/pts/9");
    EXPECT_FALSE(w->Port().Connected());
}

// Runs the window program; returns its exit status and what it wrote.
int RunProgram(const std::string& args, std::string& out) {
    const std::string cmd = std::string(KAVLIN_PROGRAM) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::array<char, 4096> buf{};
    out.clear();
    while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WindowProgram, HelpVersionAndUsageErrorsNeedNoDisplay) {
    std::string out;
    EXPECT_EQ(RunProgram("--help", out), 0);
    EXPECT_EQ(out.rfind("Usage: kavlin [OPTION] [PORT [BAUD]]\n", 0), 0u) << out;
    EXPECT_EQ(RunProgram("--version", out), 0);
    EXPECT_EQ(out, "kavlin 2.7\n");
    EXPECT_EQ(RunProgram("--bogus", out), 2);
    EXPECT_EQ(out, "kavlin: unknown option '--bogus'\nTry 'kavlin --help' for more information.\n");
    EXPECT_EQ(RunProgram("ttyS0 9600 extra", out), 2);
}
