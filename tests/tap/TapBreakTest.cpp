// BREAK through the tap, on two pseudo-terminal pairs opened as devices that
// the system-call seam shows as UARTs: side A's input is marked by the
// kernel (PARMRK) and a break comes in as a driver delivers one (FF 00 00,
// handed in through the seam: a pseudo-terminal never receives a break);
// side B's break requests are counted there. The break goes out in its place
// between the bytes, also after B was closed and opened again; where a side
// cannot carry one, the tap says so and passes the bytes as they are.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "serial/FakeSysCalls.h"
#include "tap/TapFixture.h"

using namespace std::string_literals;

namespace {

class TapBreakTest : public TTapBoth<TapFixture> {
  protected:
    // Starts the tap and waits until A's port marks its input (the port's
    // event thread switches a moment after Start asks).
    void StartWithFakes() {
        DeviceSys->LooksLikeUart = true;  // pseudo-terminals receive no break
        HostSys->LooksLikeUart = true;
        StartTap(Device.SlavePath(), Host.SlavePath(), DeviceSys, HostSys);
        const auto marked = [&] {
            const int fd = ::open(Device.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            termios t{};
            const bool ok = fd >= 0 && tcgetattr(fd, &t) == 0 && (t.c_iflag & PARMRK) != 0;
            if (fd >= 0) ::close(fd);
            return ok;
        };
        ASSERT_TRUE(Until(marked));  // the tap's tick wakes the loop every 10 ms
    }
    // Reads the host's end until it holds `n` bytes.
    bool HostGot(std::size_t n) {
        return Until([&] {
            TakeFrom(Host.MasterFd(), AtHost);
            return AtHost.size() >= n;
        });
    }
    std::string InfoText() const {
        std::string all;
        for (const TTapNote& n : Notes)
            if (n.Kind == TTapNote::TKind::Info) all += n.Text + "\n";
        return all;
    }
    // The timeline as "A>bytes" / "<Bbytes" / "[BREAK A>]" items.
    std::string Timeline() const {
        std::string out;
        std::size_t burst = 0, note = 0;
        // Bursts and notes were recorded apart: merge them by time.
        while (burst < Bursts.size() || note < Notes.size()) {
            const bool takeNote =
                note < Notes.size() &&
                (burst == Bursts.size() || Notes[note].TimeUs <= Bursts[burst].StartUs);
            if (takeNote) {
                const TTapNote& n = Notes[note++];
                if (n.Kind == TTapNote::TKind::Break)
                    out += std::string("[BREAK ") + DirMark(n.Dir) + "]";
            } else {
                const TTapBurst& b = Bursts[burst++];
                out += DirMark(b.Dir) + b.Bytes;
            }
        }
        return out;
    }

    std::shared_ptr<TFakeSysCalls> DeviceSys = std::make_shared<TFakeSysCalls>();
    std::shared_ptr<TFakeSysCalls> HostSys = std::make_shared<TFakeSysCalls>();
    std::string AtHost;
};

TEST_P(TapBreakTest, ABreakFromTheDeviceGoesOutOnTheHostSideInItsPlace) {
    StartWithFakes();
    EXPECT_TRUE(Tap->PassesBreaks(TTapDir::AtoB));
    EXPECT_TRUE(Tap->PassesBreaks(TTapDir::BtoA));
    EXPECT_NE(InfoText().find("BREAK A>: passed on; BREAK <B: passed on"), std::string::npos)
        << InfoText();
    EXPECT_TRUE(A->Port().ReportBreaks());

    Device.Send("before\xff");
    ASSERT_TRUE(HostGot(7));
    EXPECT_EQ(HostSys->Breaks, 0u);
    DeviceSys->InjectRead("\xff\0\0"s);
    Device.Send("after");
    ASSERT_TRUE(HostGot(12));
    EXPECT_EQ(AtHost,
              "before\xff"
              "after");
    EXPECT_EQ(HostSys->Breaks, 1u);
    ASSERT_TRUE(Until([&] { return HostSys->BreakEnds == 1; }));
    Tap->Timeline().Flush();
    EXPECT_EQ(Timeline(), "A>before\xff[BREAK A>]A>after");
    EXPECT_EQ(CountNotes(TTapNote::TKind::Break), 1u);

    // Stopping gives the ports back as they were.
    Tap->Stop();
    EXPECT_FALSE(A->Port().ReportBreaks());
    EXPECT_FALSE(B->Port().ReportBreaks());
}

// A break that arrives while B is closed waits with the bytes around it and
// goes out between them when B opens again.
TEST_P(TapBreakTest, ABreakWaitsInOrderWhileTheFarSideIsClosed) {
    StartWithFakes();
    B->Close();
    Device.Send("x");
    ASSERT_TRUE(Until([&] { return Tap->Waiting(TTapDir::AtoB) == 1; }));
    DeviceSys->InjectRead("\xff\0\0"s);
    Device.Send("y");
    ASSERT_TRUE(Until([&] { return Tap->Waiting(TTapDir::AtoB) == 2; }));
    EXPECT_EQ(HostSys->Breaks, 0u);
    B->Open();
    ASSERT_TRUE(HostGot(2));
    EXPECT_EQ(AtHost, "xy");
    EXPECT_EQ(HostSys->Breaks, 1u);
    ASSERT_TRUE(Until([&] { return Tap->Waiting(TTapDir::AtoB) == 0; }));
}

// The host's driver refuses the break: said once, the bytes still go out,
// and breaks stop passing that way.
TEST_P(TapBreakTest, AFarSideThatRefusesTheBreakIsToldOnceAndTheBytesGoOn) {
    HostSys->BreakError = EIO;
    StartWithFakes();
    DeviceSys->InjectRead("\xff\0\0"s);
    Device.Send("after");
    ASSERT_TRUE(HostGot(5));
    EXPECT_EQ(AtHost, "after");
    ASSERT_TRUE(Until([&] { return !Tap->PassesBreaks(TTapDir::AtoB); }));
    EXPECT_NE(InfoText().find("BREAK A>: B took no break (Unable to send break"), std::string::npos)
        << InfoText();
    EXPECT_FALSE(A->Port().ReportBreaks());
    EXPECT_TRUE(Tap->PassesBreaks(TTapDir::BtoA));
}

// Devices whose drivers show no modem lines (nothing then looks at them on
// a timer): A still marks its input from the start, not from its first
// bytes on, so a break among those is a break and not a NUL byte.
TEST_P(TapBreakTest, DevicesWithoutModemLinesMarkTheirInputFromTheStart) {
    DeviceSys->HasLines = false;
    HostSys->HasLines = false;
    StartWithFakes();  // waits until A marks its input, with no byte sent yet
    DeviceSys->InjectRead("\xff\0\0"s);
    Device.Send("after");
    ASSERT_TRUE(HostGot(5));
    EXPECT_EQ(AtHost, "after");
    EXPECT_EQ(HostSys->Breaks, 1u);
}

// A pseudo-terminal pair as B can neither send nor report a break: A is not
// asked to mark its input (a break there stays the NUL byte a raw line
// reads, passed on as data), and the tap says why for each way.
TEST_P(TapBreakTest, APtySideCarriesNoBreakAndTheTapSaysWhy) {
    DeviceSys->LooksLikeUart = true;
    StartTap(Device.SlavePath(), "pty://", DeviceSys);
    EXPECT_FALSE(Tap->PassesBreaks(TTapDir::AtoB));
    EXPECT_FALSE(Tap->PassesBreaks(TTapDir::BtoA));
    EXPECT_FALSE(A->Port().ReportBreaks());
    EXPECT_NE(InfoText().find("BREAK A>: not passed (B cannot send one; A reads a break as the "
                              "NUL byte a raw line gives); BREAK <B: not passed (B reports no "
                              "break it receives)"),
              std::string::npos)
        << InfoText();
}

// A pseudo-terminal's slave never receives a break: its input is not marked.
TEST_P(TapBreakTest, APseudoTerminalsSlaveReportsNoBreak) {
    StartTap();
    std::string info;
    for (const TTapNote& n : Notes)
        if (n.Kind == TTapNote::TKind::Info) info += n.Text + "\n";
    EXPECT_NE(info.find("BREAK A>: not passed (A reports no break it receives); BREAK <B: not "
                        "passed (B reports no break it receives)"),
              std::string::npos)
        << info;
    EXPECT_FALSE(A->Port().ReportBreaks());
}

INSTANTIATE_TEST_SUITE_P(Sides, TapBreakTest, BothSides(), SidesName);

}  // namespace
