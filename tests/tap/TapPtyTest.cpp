// The tap on real pseudo-terminals: every byte value both ways at once,
// interleaved bursts with known pauses (directions, order, turnaround
// times), a host program that opens the pty:// side with its own line
// settings, and a side that vanishes mid-stream and comes back.
#include <sys/wait.h>
#include <termios.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tap/TapFixture.h"

namespace fs = std::filesystem;

namespace {

std::string AllBytes(int rounds) {
    std::string s;
    for (int r = 0; r < rounds; ++r)
        for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

using TapPtyTest = TTapBoth<TapFixture>;

TEST_P(TapPtyTest, EveryByteValuePassesBothWaysAtOnceUnchanged) {
    StartTap();
    const std::string down = AllBytes(64);  // 16 KiB each way, more than a pty buffer
    std::string up = AllBytes(64);
    std::reverse(up.begin(), up.end());
    std::thread device([&] { Device.Send(down); });
    std::thread host([&] { Host.Send(up); });
    std::string atHost, atDevice;
    const bool done = Until([&] {
        TakeFrom(Host.MasterFd(), atHost);
        TakeFrom(Device.MasterFd(), atDevice);
        return atHost.size() >= down.size() && atDevice.size() >= up.size();
    });
    device.join();
    host.join();
    ASSERT_TRUE(done) << atHost.size() << " " << atDevice.size();
    EXPECT_EQ(atHost, down);
    EXPECT_EQ(atDevice, up);
    Tap->Timeline().Flush();
    const TTapCounters& c = Tap->Timeline().Counters();
    EXPECT_EQ(c.Bytes[0], down.size());
    EXPECT_EQ(c.Bytes[1], up.size());
    std::string seenDown, seenUp;
    for (const TTapBurst& b : Bursts) (b.Dir == TTapDir::AtoB ? seenDown : seenUp) += b.Bytes;
    EXPECT_EQ(seenDown, down);
    EXPECT_EQ(seenUp, up);
    EXPECT_TRUE(Until(
        [&] { return Tap->Waiting(TTapDir::AtoB) == 0 && Tap->Waiting(TTapDir::BtoA) == 0; }));
    // Pseudo-terminals carry no modem lines, and the tap says so.
    EXPECT_GE(CountNotes(TTapNote::TKind::Info), 2u);
}

TEST_P(TapPtyTest, InterleavedBurstsKeepDirectionOrderAndTurnaround) {
    StartTap();
    Tap->SetGapUs(5000);
    // Device and host answer each other after known pauses (ms).
    std::thread device([&] {
        Device.Send("REQ1");
        Device.Receive(4);
        std::this_thread::sleep_for(30ms);
        Device.Send("REQ2a");
        // Far longer than the gap: a new burst, same direction (the pause
        // seen may be shorter by however late the tap's loop took the first).
        std::this_thread::sleep_for(150ms);
        Device.Send("REQ2b");
        Device.Receive(4);
    });
    std::thread host([&] {
        Host.Receive(4);
        std::this_thread::sleep_for(20ms);
        Host.Send("ANS1");
        Host.Receive(10);
        std::this_thread::sleep_for(15ms);
        Host.Send("ANS2");
    });
    const bool done = Until([&] {
        return Tap->Timeline().Counters().Bytes[1] == 8 && Tap->Timeline().Open() == nullptr;
    });
    device.join();
    host.join();
    ASSERT_TRUE(done);
    ASSERT_EQ(Bursts.size(), 5u);
    const struct {
        TTapDir Dir;
        const char* Bytes;
        long long MinTurnUs;  // -1: none
    } expected[] = {{TTapDir::AtoB, "REQ1", -1},
                    {TTapDir::BtoA, "ANS1", 20000},
                    {TTapDir::AtoB, "REQ2a", 30000},
                    {TTapDir::AtoB, "REQ2b", -1},
                    {TTapDir::BtoA, "ANS2", 15000}};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bursts[i].Dir, expected[i].Dir);
        EXPECT_EQ(Bursts[i].Bytes, expected[i].Bytes);
        if (expected[i].MinTurnUs < 0) {
            EXPECT_FALSE(Bursts[i].TurnaroundUs);
        } else {
            ASSERT_TRUE(Bursts[i].TurnaroundUs);
            // Never shorter than the pause (the tap stamps before it passes
            // bytes on); the upper bound only allows for a loaded machine.
            EXPECT_GE(static_cast<long long>(*Bursts[i].TurnaroundUs), expected[i].MinTurnUs);
            EXPECT_LT(static_cast<long long>(*Bursts[i].TurnaroundUs),
                      expected[i].MinTurnUs + 2000000);
        }
        if (i > 0) {
            EXPECT_GE(Bursts[i].StartUs, Bursts[i - 1].EndUs);
        }
    }
    EXPECT_GT(Bursts[3].StartUs - Bursts[2].EndUs, Tap->Timeline().GapUs());
    const TTapCounters& c = Tap->Timeline().Counters();
    EXPECT_EQ(c.Bursts[0], 3u);
    EXPECT_EQ(c.Bursts[1], 2u);
    EXPECT_EQ(c.LongestTurnaroundUs, std::max({*Bursts[1].TurnaroundUs, *Bursts[2].TurnaroundUs,
                                               *Bursts[4].TurnaroundUs}));
}

// A host program (Python's termios, a process of its own) opens the pty://
// side by its link name, sets 9600 baud, 7E2 and writes: the device's port follows
// before the bytes reach it.
TEST_P(TapPtyTest, AHostProgramSetsTheLineOnThePtySide) {
    char pattern[] = "/tmp/kavlin-tap-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string link = dir + "/ttyHOST";
    StartTap(Device.SlavePath(), "pty://" + link);
    ASSERT_TRUE(Tap->HostReportsSettings());
    EXPECT_EQ(Tap->Timeline().GapUs(), TTapTimeline::DefaultGapUs(115200));

    const std::string script = dir + "/host.py";
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(
            "import os, sys, termios\n"
            "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
            "a = termios.tcgetattr(fd)\n"
            "a[2] = (a[2] & ~(termios.CSIZE | termios.PARODD)) | termios.CS7 | termios.PARENB | "
            "termios.CSTOPB\n"
            "a[4] = a[5] = termios.B9600\n"
            "termios.tcsetattr(fd, termios.TCSANOW, a)\n"
            "os.write(fd, b'hello')\n"
            "got = b''\n"
            "while len(got) < 5: got += os.read(fd, 5)\n"
            "sys.exit(0 if got == b'world' else 3)\n",
            f);
        std::fclose(f);
    }
    std::atomic<int> status{-1};
    std::thread hostProgram([&] {
        const std::string cmd = "python3 " + script + " " + link;
        status = std::system(cmd.c_str());
    });
    std::string atDevice;
    const bool got = Until([&] {
        TakeFrom(Device.MasterFd(), atDevice);
        return atDevice.size() >= 5;
    });
    if (got) Device.Send("world");
    const bool ended = Until([&] { return status != -1; });
    hostProgram.join();
    std::error_code ec;
    fs::remove_all(dir, ec);
    ASSERT_TRUE(got);
    ASSERT_TRUE(ended);
    EXPECT_EQ(atDevice, "hello");
    EXPECT_TRUE(WIFEXITED(status.load()) && WEXITSTATUS(status.load()) == 0) << status;

    // The rate and stop bits reach the device's port; data bits and parity
    // stay A's (a Linux pseudo-terminal keeps 8 bits without parity whatever
    // the host asks, so it cannot report them).
    EXPECT_EQ(A->Port().Settings().BaudRate, "9600");
    EXPECT_EQ(A->Port().Settings().StopBits, "2");
    EXPECT_EQ(A->Port().Settings().DataBits, "8");
    EXPECT_EQ(A->Port().Settings().Parity, "None");
    termios t{};
    ASSERT_EQ(tcgetattr(Device.MasterFd(), &t), 0);  // the device's own end of its line
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_EQ(Tap->Timeline().GapUs(), TTapTimeline::DefaultGapUs(9600, 11));
    EXPECT_EQ(CountNotes(TTapNote::TKind::Settings), 1u);
}

// Side A's device is pulled while the host writes, and plugged in again: the
// loss is reported once and nothing the host wrote meanwhile is lost.
TEST_P(TapPtyTest, AVanishedSideComesBackWithoutLosingTheOtherSidesBytes) {
    char pattern[] = "/tmp/kavlin-tap-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string link = dir + "/ttyDEV";
    fs::create_symlink(Device.SlavePath(), link);
    StartTap(link, Host.SlavePath());
    A->SetReconnect(true);
    int lost = 0;
    Tap->OnSideLost = [&](char side, const EComPort&) { lost += side == 'A' ? 1 : 100; };

    Host.Send("before|");
    std::string atDevice;
    ASSERT_TRUE(Until([&] {
        TakeFrom(Device.MasterFd(), atDevice);
        return atDevice == "before|";
    }));
    Device.Send("up1|");
    std::string atHost;
    ASSERT_TRUE(Until([&] {
        TakeFrom(Host.MasterFd(), atHost);
        return atHost == "up1|";
    }));
    fs::remove(link);      // the name goes with the device, as udev does
    Device.CloseMaster();  // pulled mid-stream
    ASSERT_TRUE(Until([&] { return A->Waiting(); }));
    Host.Send("while-gone|");
    Loop.RunFor(300ms);
    Host.Send("more|");
    Loop.RunFor(300ms);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(CountNotes(TTapNote::TKind::Gone), 1u);
    EXPECT_EQ(Tap->Waiting(TTapDir::BtoA), std::string("while-gone|more|").size());

    TPty second;
    fs::create_symlink(second.SlavePath(), link);
    std::string atSecond;
    ASSERT_TRUE(Until([&] {
        TakeFrom(second.MasterFd(), atSecond);
        return atSecond.size() >= 16;
    }));
    EXPECT_EQ(atSecond, "while-gone|more|");
    EXPECT_EQ(CountNotes(TTapNote::TKind::Back), 1u);
    second.Send("up2|");
    ASSERT_TRUE(Until([&] {
        TakeFrom(Host.MasterFd(), atHost);
        return atHost.size() >= 8;
    }));
    EXPECT_EQ(atHost, "up1|up2|");
    EXPECT_EQ(lost, 1);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST_P(TapPtyTest, WithoutReconnectALostSideIsReportedOnce) {
    StartTap();
    std::string sides;
    Tap->OnSideLost = [&](char side, const EComPort&) { sides += side; };
    Host.CloseMaster();
    ASSERT_TRUE(Until([&] { return !B->Connected() && !sides.empty(); }));
    Loop.RunFor(200ms);
    EXPECT_EQ(sides, "B");
    EXPECT_EQ(CountNotes(TTapNote::TKind::Gone), 1u);
}

// A far side that cannot keep up: bytes wait up to the limit, then a gap is
// marked once with the count, and what was taken still arrives in order.
TEST_P(TapPtyTest, BytesBeyondTheQueueLimitAreMarkedAsAGap) {
    StartTap();
    Tap->SetQueueLimit(1000);
    B->Close();  // the host side is closed: everything waits
    Device.Send(std::string(600, 'a'));
    ASSERT_TRUE(Until([&] { return Tap->Waiting(TTapDir::AtoB) == 600; }));
    Device.Send(std::string(600, 'b'));
    ASSERT_TRUE(Until([&] { return Tap->Dropped(TTapDir::AtoB) == 200; }));
    EXPECT_EQ(Tap->Waiting(TTapDir::AtoB), 1000u);
    EXPECT_EQ(CountNotes(TTapNote::TKind::Gap), 0u);  // marked where bytes pass again
    Tap->Stop();
    ASSERT_EQ(CountNotes(TTapNote::TKind::Gap), 1u);
    for (const TTapNote& n : Notes) {
        if (n.Kind == TTapNote::TKind::Gap) {
            EXPECT_EQ(n.Lost, 200u);
        }
    }
}

// A far side that takes nothing for a while (closed here): the run of bytes
// dropped meanwhile is one gap, marked where bytes pass again; what waited
// goes out when the side opens again.
TEST_P(TapPtyTest, AnOverflowRunIsOneGapAndWaitingBytesGoOutOnReopen) {
    StartTap();
    Tap->SetQueueLimit(1000);
    B->Close();
    Device.Send(std::string(1000, 'a'));
    ASSERT_TRUE(Until([&] { return Tap->Waiting(TTapDir::AtoB) == 1000; }));
    for (int i = 0; i < 5; ++i) {
        Device.Send(std::string(100, 'b'));
        ASSERT_TRUE(Until(
            [&] { return Tap->Dropped(TTapDir::AtoB) == 100ull * static_cast<unsigned>(i + 1); }));
    }
    EXPECT_EQ(CountNotes(TTapNote::TKind::Gap), 0u);
    B->Open();
    std::string atHost;
    ASSERT_TRUE(Until([&] {
        TakeFrom(Host.MasterFd(), atHost);
        return atHost.size() >= 1000 && Tap->Waiting(TTapDir::AtoB) == 0;
    }));
    EXPECT_EQ(atHost, std::string(1000, 'a'));
    Device.Send("c");
    ASSERT_TRUE(Until([&] {
        TakeFrom(Host.MasterFd(), atHost);
        return atHost.size() >= 1001;
    }));
    EXPECT_EQ(atHost.substr(1000), "c");
    ASSERT_EQ(CountNotes(TTapNote::TKind::Gap), 1u);
    for (const TTapNote& n : Notes) {
        if (n.Kind == TTapNote::TKind::Gap) {
            EXPECT_EQ(n.Lost, 500u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sides, TapPtyTest, BothSides(), SidesName);

}  // namespace
