// Breaks a port receives, reported at their place in the byte stream, on a
// real pseudo-terminal that the system-call seam shows as a UART: the kernel
// marks its input (PARMRK doubles every FF byte), and the break itself comes
// as the kernel delivers one from a UART (FF 00 00, handed in through the
// seam, since a pseudo-terminal never receives a break). Also which kinds of
// port can report and send them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "FakeSysCalls.h"
#include "UiQueue.h"
#include "serial/ComPort.h"
#include "support/Pty.h"

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

std::string AllBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

class ComPortBreakTest : public ::testing::Test {
  protected:
    ComPortBreakTest() {
        sys->LooksLikeUart = true;  // a pseudo-terminal never receives a break
        port.SetSysCalls(sys);
        port.OnRxChar = [this](std::size_t count) { trace += port.Read(count); };
        port.OnBreak = [this] { trace += "<BREAK>"; };
        port.OnError = [this](const EComPort& e) {
            trace += std::string("<ERROR ") + e.what() + ">";
        };
        port.SetPort(pty.SlavePath());
    }

    // The slave's input flags as another program sees them.
    bool Marked() const {
        const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        const bool ok = fd >= 0 && tcgetattr(fd, &t) == 0;
        if (fd >= 0) ::close(fd);
        return ok && (t.c_iflag & PARMRK) != 0;
    }
    // Runs the port's posted work until pred holds (looked at every 10 ms too,
    // for a state nothing posts about).
    bool Until(const std::function<bool()>& pred) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!ui.PumpUntil(pred, 10ms)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
        }
        return true;
    }
    // Waits for `expected` at the end of the trace.
    bool Arrived(const std::string& expected) {
        return Until([&] {
            return trace.size() >= expected.size() &&
                   trace.compare(trace.size() - expected.size(), expected.size(), expected) == 0;
        });
    }

    TPty pty;
    std::shared_ptr<TFakeSysCalls> sys = std::make_shared<TFakeSysCalls>();
    TUiQueue ui;
    TComPort port{ui.Poster()};
    std::string trace;
};

TEST_F(ComPortBreakTest, ABreakFiresAtItsPlaceAndEveryByteReadsAsSent) {
    port.SetReportBreaks(true);
    port.Open();
    ASSERT_TRUE(port.CanReportBreaks());
    EXPECT_TRUE(Marked());  // from the open on

    pty.Send(AllBytes());
    ASSERT_TRUE(Arrived(AllBytes())) << trace.size();
    sys->InjectRead("\xff\0\0"s);  // a break, as the driver reads one
    pty.Send("after\xff");
    ASSERT_TRUE(Arrived("<BREAK>after\xff")) << trace;
    EXPECT_EQ(trace, AllBytes() + "<BREAK>after\xff");
}

// Switched on and off while open: bytes before the switch read as they were,
// a break after it fires; off again, the same bytes are plain data.
TEST_F(ComPortBreakTest, SwitchedWhileOpen) {
    port.Open();
    EXPECT_FALSE(Marked());
    pty.Send("a\xff\xff");
    ASSERT_TRUE(Arrived("a\xff\xff"));

    port.SetReportBreaks(true);
    ASSERT_TRUE(Until([&] { return Marked(); }));
    pty.Send("b\xff");
    ASSERT_TRUE(Arrived("b\xff"));
    sys->InjectRead("\xff\0\0"s);
    pty.Send("c");
    ASSERT_TRUE(Arrived("<BREAK>c"));

    // A change of line settings keeps the marks.
    port.SetBaudRate("9600");
    EXPECT_TRUE(Marked());

    port.SetReportBreaks(false);
    ASSERT_TRUE(Until([&] { return !Marked(); }));
    sys->InjectRead("\xff\0\0"s);
    pty.Send("d");
    ASSERT_TRUE(
        Arrived("\xff\0\0"
                "d"s));
    EXPECT_EQ(trace,
              "a\xff\xff"
              "b\xff<BREAK>c\xff\0\0"
              "d"s);
    EXPECT_FALSE(port.ReportBreaks());
}

// Which ports can report a break they receive and send one.
TEST(ComPortBreaks, ByKindOfPort) {
    TPty pty;
    const struct {
        std::string Port;
        bool Uart;
        bool Reports, Sends;
    } cases[] = {
        {pty.SlavePath(), true, true, true},    // a termios device on a UART
        {pty.SlavePath(), false, false, true},  // a pseudo-terminal's slave receives none
        {"loop://", false, false, true},        // a plug: the break is a pause
        {"pty://", false, false, false},        // a pair carries no break
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Port + (c.Uart ? " as a UART" : ""));
        TUiQueue ui;
        TComPort port(ui.Poster());
        auto sys = std::make_shared<TFakeSysCalls>();
        sys->LooksLikeUart = c.Uart;
        port.SetSysCalls(sys);
        port.SetPort(c.Port);
        EXPECT_FALSE(port.CanReportBreaks());  // closed
        EXPECT_FALSE(port.CanSendBreaks());
        port.Open();
        EXPECT_EQ(port.CanReportBreaks(), c.Reports);
        EXPECT_EQ(port.CanSendBreaks(), c.Sends);
        // Asking a port that cannot changes nothing it reads.
        port.SetReportBreaks(true);
        EXPECT_NO_THROW(port.Close());
    }
}

}  // namespace
