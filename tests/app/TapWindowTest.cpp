// The Tap panel in the window, on pseudo-terminal pairs: the test plays the
// device on side A's pair (the window's port) and the host program on side
// B (a second pair, or the window's own pty:// pair). Every byte value both
// ways, the direction of each line in the view (its kind, so its colour) and
// in the text log, times in microseconds, the turnaround label and the
// longest turnaround, a side closing mid-stream (waited for with
// "Reconnect", else the tap stops), the window's own writes refused, the
// capture saved and read back by tshark, the choices kept in the settings
// file.
#include <fcntl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "WindowFixture.h"
#include "app/TapPanel.h"
#include "support/Pty.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string AllBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

// Reads what fd has now, without waiting.
void TakeFrom(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return;
        into.append(buf, static_cast<std::size_t>(n));
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TapWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        W = MakeWindow();
        W->Port().SetPort(Device.SlavePath());
        W->ChooseLogFile = [this] {
            return TKavlin::TLogChoice{Folder() + "/tap.log", TLogFormat::Text, false};
        };
    }
    TTapPanel& Tap() const { return W->TapPanel(); }
    void Start(const std::string& sideB, const std::string& gapMs = "") {
        if (Tap().isHidden()) ToggleTap(W);
        Tap().SideBBox->setEditText(QString::fromStdString(sideB));
        Tap().GapEdit->setText(QString::fromStdString(gapMs));
        Tap().StartButton->click();
        ASSERT_TRUE(Tap().Running()) << (Errors.empty() ? "" : Errors.back());
    }
    // Pumps the window until the device's end holds n bytes (and the host's m).
    bool Arrive(int deviceFd, std::string& atDevice, std::size_t n, int hostFd, std::string& atHost,
                std::size_t m) {
        return PumpUntil(
            [&] {
                TakeFrom(deviceFd, atDevice);
                TakeFrom(hostFd, atHost);
                return atDevice.size() >= n && atHost.size() >= m;
            },
            20s);
    }
    struct TLine {
        TRxLineKind Kind;
        std::string Text, Time;
    };
    std::vector<TLine> TapLines() const {
        std::vector<TLine> out;
        TRxView& v = W->RxView();
        for (std::size_t i = 0; i < v.LineCount(); ++i) {
            if (!TRxView::IsTapKind(v.Kind(i))) continue;
            out.push_back(
                {v.Kind(i), std::string(v.Line(i)), TRxView::LineTimeText(v.Kind(i), v.Time(i))});
        }
        return out;
    }
    // The bytes of each direction as the view's lines show them: marks and
    // turnaround labels taken off (a label leads only a burst's first line,
    // the one that carries a time).
    std::string Shown(TRxLineKind kind) const {
        static const std::regex label(R"(^\+[0-9]+(\.[0-9])? (us|ms) )");
        std::string out;
        for (const TLine& l : TapLines()) {
            if (l.Kind != kind) continue;
            std::string payload = l.Text.substr(3);
            std::smatch m;
            if (!l.Time.empty() && std::regex_search(payload, m, label)) payload = m.suffix().str();
            out += payload;
        }
        return out;
    }
    bool HasTapLine(const std::string& part) const {
        for (const TLine& l : TapLines())
            if (l.Text.find(part) != std::string::npos) return true;
        return false;
    }

    TPty Device, Host;
    TKavlin* W = nullptr;
};

}  // namespace

// All 256 byte values both ways at once through a pty:// side the host opens
// by its link name; the view's lines carry their direction (kind) and
// microsecond times; the text log marks each line A> or <B.
TEST_F(TapWindowTest, EveryByteValueBothWaysWithDirectionsInViewAndLog) {
    const std::string link = Folder() + "/ttyHOST";
    Timeline(W).TimestampsBox->click();
    Connect(W);
    ToggleLog(W);
    Start("pty://" + link, "50");
    EXPECT_NE(Tap().StatusLabel->text().toStdString().find("the host opens " + link),
              std::string::npos)
        << Tap().StatusLabel->text().toStdString();
    const int host = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(host, 0);

    const std::string down = AllBytes();
    const std::string up(down.rbegin(), down.rend());
    std::thread device([&] { Device.Send(down); });
    ASSERT_EQ(::write(host, up.data(), up.size()), static_cast<ssize_t>(up.size()));
    device.join();
    std::string atDevice, atHost;
    ASSERT_TRUE(Arrive(Device.MasterFd(), atDevice, 256, host, atHost, 256))
        << atDevice.size() << " " << atHost.size();
    EXPECT_EQ(atHost, down);
    EXPECT_EQ(atDevice, up);

    ASSERT_TRUE(PumpUntil([&] {
        return Shown(TRxLineKind::TapFromA).size() == 256 &&
               Shown(TRxLineKind::TapFromB).size() == 256 && !W->RxView().TapLineOpen();
    }));
    EXPECT_EQ(Shown(TRxLineKind::TapFromA), down);
    EXPECT_EQ(Shown(TRxLineKind::TapFromB), up);
    for (const TLine& l : TapLines()) {
        EXPECT_EQ(l.Text.substr(0, 3), l.Kind == TRxLineKind::TapFromA   ? "A> "
                                       : l.Kind == TRxLineKind::TapFromB ? "<B "
                                                                         : "---");
        if (!l.Time.empty()) {
            EXPECT_TRUE(
                std::regex_match(l.Time, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}")))
                << l.Time;
        }
    }
    EXPECT_TRUE(Tap().CountA->text().startsWith(QStringLiteral("256 bytes, ")));
    EXPECT_TRUE(Tap().CountB->text().startsWith(QStringLiteral("256 bytes, ")));

    Tap().StartButton->click();  // Stop
    EXPECT_FALSE(Tap().Running());
    ToggleLog(W);
    const std::string log = ReadFile(Folder() + "/tap.log");
    EXPECT_TRUE(std::regex_search(log, std::regex("\n[0-9:]{8}\\.[0-9]{6} A> ")));
    EXPECT_TRUE(std::regex_search(log, std::regex("\n[0-9:]{8}\\.[0-9]{6} <B ")));
    EXPECT_EQ(log.find(" RX "), std::string::npos) << "the port's own lines while tapping";
    EXPECT_NE(log.find(" --- the tap stopped\n"), std::string::npos);
    ::close(host);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// A burst that follows the other direction is labelled with its turnaround;
// the panel shows the longest; the capture holds one packet per burst.
TEST_F(TapWindowTest, TurnaroundLabelAndCapture) {
    Connect(W);
    Start(Host.SlavePath(), "5");
    Device.Send("REQ");
    std::string atDevice, atHost;
    ASSERT_TRUE(Arrive(Device.MasterFd(), atDevice, 0, Host.MasterFd(), atHost, 3));
    PumpFor(30ms);  // the host thinks
    Host.Send("ANS");
    ASSERT_TRUE(Arrive(Device.MasterFd(), atDevice, 3, Host.MasterFd(), atHost, 3));
    ASSERT_TRUE(PumpUntil([&] { return HasTapLine("ANS") && !W->RxView().TapLineOpen(); }));
    const std::vector<TLine> lines = TapLines();
    std::smatch m;
    std::string answer;
    for (const TLine& l : lines)
        if (l.Kind == TRxLineKind::TapFromB) answer = l.Text;
    ASSERT_TRUE(std::regex_match(answer, m, std::regex(R"(<B \+([0-9]+\.[0-9]) ms ANS)")))
        << answer;
    EXPECT_GE(std::stod(m[1].str()), 29.9);  // never shorter than the pause
    EXPECT_EQ(Tap().LongestLabel->text().toStdString(),
              "Longest turnaround: " + m[1].str() + " ms");
    EXPECT_TRUE(HasTapLine("A> REQ"));

    Tap().ChooseCaptureFile = [this] { return std::optional<std::string>(Folder() + "/t.pcapng"); };
    Tap().SaveButton->click();
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(Tap().Run().Capture().Packets(), 2u);
    if (std::system("tshark --version >/dev/null 2>&1") == 0) {
        const std::string cmd =
            "tshark -r '" + Folder() +
            "/t.pcapng' -T fields -e rtacser.eventtype -e data.data 2>/dev/null";
        std::FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        std::size_t n = 0;
        while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        if (p) pclose(p);
        EXPECT_EQ(out, "0x02\t524551\n0x01\t414e53\n");  // A> "REQ", <B "ANS"
    }
}

// Side B closes mid-stream. With "Reconnect" it is reported once and comes
// back under its name, and what the device sent meanwhile reaches it; without,
// the tap stops and says so.
TEST_F(TapWindowTest, ASideClosingMidStream) {
    const std::string link = Folder() + "/ttyB";
    fs::create_symlink(Host.SlavePath(), link);
    PortGroup(W).ReconnectBox->setChecked(true);
    Connect(W);
    Start(link);
    Device.Send("one|");
    std::string atDevice, atHost;
    ASSERT_TRUE(Arrive(Device.MasterFd(), atDevice, 0, Host.MasterFd(), atHost, 4));
    Host.CloseMaster();  // pulled
    fs::remove(link);
    ASSERT_TRUE(PumpUntil([&] { return HasTapLine("--- B is gone: "); }, 10s));
    Device.Send("while-gone|");
    PumpFor(300ms);
    EXPECT_TRUE(Tap().Running());

    TPty second;
    fs::create_symlink(second.SlavePath(), link);
    std::string atSecond;
    ASSERT_TRUE(Arrive(Device.MasterFd(), atDevice, 0, second.MasterFd(), atSecond, 11));
    EXPECT_EQ(atSecond, "while-gone|");
    ASSERT_TRUE(PumpUntil([&] { return HasTapLine("--- B is back"); }));
    int gone = 0;
    for (const TLine& l : TapLines()) gone += l.Text.find("--- B is gone: ") == 0;
    EXPECT_EQ(gone, 1);

    // Without "Reconnect" the tap stops when B goes.
    PortGroup(W).ReconnectBox->setChecked(false);
    second.CloseMaster();
    ASSERT_TRUE(PumpUntil([&] { return !Tap().Running(); }, 10s));
    EXPECT_TRUE(HasTapLine("--- the tap stopped"));
    EXPECT_EQ(Tap().StartButton->text(), QStringLiteral("Start"));
    EXPECT_NE(Tap().StatusLabel->text().toStdString().find("Stopped: a side is gone"),
              std::string::npos);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// While the tap runs the window sends nothing of its own: a macro is refused
// with the reason, typed keys are dropped; after Stop the port is the
// window's again. What cannot start says why.
TEST_F(TapWindowTest, TheWindowsOwnWritesWaitForTheTap) {
    Connect(W);
    Tap().SideBBox->setEditText(QString());
    ToggleTap(W);
    Tap().StartButton->click();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0].rfind("Name side B", 0), 0u) << Errors[0];
    Errors.clear();

    Start(Host.SlavePath());
    SendBar(W).MacroText[0]->setText(QStringLiteral("hello"));
    SendMacro(W, 1);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], TKavlin::kTapHoldsThePort);
    Errors.clear();
    TypeKeys(W, "xyz");
    PumpFor(100ms);
    std::string atDevice;
    TakeFrom(Device.MasterFd(), atDevice);
    EXPECT_EQ(atDevice, "");

    Tap().StartButton->click();
    ASSERT_FALSE(Tap().Running());
    SendMacro(W, 1);
    EXPECT_EQ(Await(Device, 5), "hello");
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// The panel's choices live in [Tap], written once set; a window that never
// set them leaves the file as it was.
TEST_F(TapWindowTest, TheChoicesAreKeptInTheSettingsFile) {
    W->SaveConfig();
    EXPECT_EQ(ReadIni().find("[Tap]"), std::string::npos);
    Tap().SideBBox->setEditText(QStringLiteral("pty:///tmp/ttyPLC"));
    Tap().GapEdit->setText(QStringLiteral("2.5"));
    W->SaveConfig();
    EXPECT_NE(ReadIni().find("[Tap]\nSideB=pty:///tmp/ttyPLC\nGap=2.5\n"), std::string::npos)
        << ReadIni();
    TKavlin* second = MakeWindow(false);
    EXPECT_EQ(second->TapPanel().SideBBox->currentText(), QStringLiteral("pty:///tmp/ttyPLC"));
    EXPECT_EQ(second->TapPanel().GapEdit->text(), QStringLiteral("2.5"));
}
