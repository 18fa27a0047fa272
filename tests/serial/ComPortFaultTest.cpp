// Faults injected into the system calls a port makes (EINTR, EAGAIN, EIO
// mid-stream, short reads and writes, a poll that wakes with nothing, ENOTTY
// on line requests): each gives a clear error or carries on, no byte is lost
// or doubled, nothing spins. Also writes that never wait and breaks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeSysCalls.h"
#include "UiQueue.h"
#include "serial/ComPort.h"
#include "support/Pty.h"

using namespace std::chrono_literals;
using TFault = TFakeSysCalls::TFault;

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class ComPortFaultTest : public ::testing::Test {
  protected:
    ComPortFaultTest() {
        port.SetSysCalls(sys);
        port.OnAfterClose = [this] { log.push_back("close"); };
        port.OnError = [this](const EComPort& e) {
            log.push_back("error:" + std::to_string(static_cast<int>(e.Kind())) + ":" +
                          std::to_string(e.Code()));
        };
        port.OnRxChar = [this](std::size_t count) { received += port.Read(count); };
        port.SetPort(pty.SlavePath());
        port.Open();
    }

    TPty pty;
    std::shared_ptr<TFakeSysCalls> sys = std::make_shared<TFakeSysCalls>();
    TUiQueue ui;
    TComPort port{ui.Poster()};
    std::vector<std::string> log;
    std::string received;
};

// Faults the receive side rides out: every byte arrives once, in order.
TEST_F(ComPortFaultTest, ReadAndPollHiccupsLoseAndDoubleNothing) {
    struct TCase {
        const char* Name;
        void (*Inject)(TFakeSysCalls&);
    };
    const TCase cases[] = {
        {"read EINTR",
         [](TFakeSysCalls& s) {
             s.FailRead({EINTR, 0});
         }},
        {"read EAGAIN",
         [](TFakeSysCalls& s) {
             s.FailRead({EAGAIN, 0});
         }},
        {"short reads",
         [](TFakeSysCalls& s) {
             for (int i = 0; i < 5; ++i) s.FailRead({0, 1});
         }},
        {"poll EINTR",
         [](TFakeSysCalls& s) {
             s.FailPoll({EINTR, 0});
         }},
        {"poll wakes with nothing",
         [](TFakeSysCalls& s) {
             for (int i = 0; i < 20; ++i) s.FailPoll({0, 0});
         }},
    };
    std::string sent;
    for (const TCase& c : cases) {
        c.Inject(*sys);
        const std::string part = std::string(c.Name) + "|";
        pty.Send(part);
        sent += part;
        ASSERT_TRUE(ui.PumpUntil([&] { return received.size() >= sent.size(); })) << c.Name;
        EXPECT_EQ(received, sent) << c.Name;
    }
    ui.PumpFor(50ms);
    EXPECT_EQ(received, sent);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(port.Connected());
}

// A read that fails mid-stream closes the port after the bytes before it, with
// the kind that says why.
TEST_F(ComPortFaultTest, ReadFailureMidStreamClosesAfterTheBytesBeforeIt) {
    struct TCase {
        int Error;
        TComErrorKind Kind;
        TCloseReason Reason;
    };
    for (const TCase& c : {TCase{EIO, TComErrorKind::Gone, TCloseReason::Gone},
                           TCase{EPROTO, TComErrorKind::IO, TCloseReason::Error}}) {
        log.clear();
        received.clear();
        if (!port.Connected()) port.Open();
        pty.Send("abc");
        ASSERT_TRUE(ui.PumpUntil([&] { return received.size() >= 3; }));
        sys->FailRead({c.Error, 0});
        pty.Send("def");
        ASSERT_TRUE(ui.PumpUntil([&] { return !port.Connected(); })) << c.Error;
        ui.PumpFor(20ms);
        EXPECT_EQ(received, "abc");
        EXPECT_EQ(log, (std::vector<std::string>{
                           "close", "error:" + std::to_string(static_cast<int>(c.Kind)) + ":" +
                                        std::to_string(c.Error)}));
        EXPECT_EQ(port.LastCloseReason(), c.Reason);
    }
}

// A device that keeps waking the port with nothing to read is given up as
// gone, without the event thread spinning for long.
TEST_F(ComPortFaultTest, EndlessEmptyWakeupsEndAsAVanishedDevice) {
    for (int i = 0; i < 1200; ++i) sys->FailPoll({0, 0});
    const double cpu0 = CpuSeconds();
    ASSERT_TRUE(ui.PumpUntil([&] { return !port.Connected(); }, 10s));
    EXPECT_LT(CpuSeconds() - cpu0, 2.0);
    EXPECT_EQ(port.LastCloseReason(), TCloseReason::Gone);
}

TEST_F(ComPortFaultTest, WritesRideOutShortWritesAndInterruptionsAndReportFailures) {
    sys->FailWrite({0, 3});
    sys->FailWrite({EINTR, 0});
    sys->FailWrite({EAGAIN, 0});
    sys->FailWrite({0, 1});
    port.Write("hello world");
    EXPECT_EQ(pty.Receive(11), "hello world");
    EXPECT_EQ(pty.ReceiveAvailable(50ms), "");

    // A failure after part of the bytes went out says how many.
    sys->FailWrite({0, 4});
    sys->FailWrite({EIO, 0});
    try {
        port.Write("0123456789");
        FAIL() << "a failed write reported success";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Kind(), TComErrorKind::Gone);
        EXPECT_EQ(e.Code(), EIO);
        EXPECT_EQ(e.Written(), 4u);
    }
    EXPECT_EQ(pty.Receive(4), "0123");

    sys->FailWrite({ENOSPC, 0});
    try {
        port.TryWrite("x", 1);
        FAIL() << "a failed write reported success";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Kind(), TComErrorKind::IO);
    }
}

// Line requests a device cannot answer (ENOTTY) are not errors; others are,
// and a failed break says the device cannot send one.
TEST_F(ComPortFaultTest, LineRequestsAndBreaks) {
    ASSERT_TRUE(port.HasModemLines());
    sys->LineSetError = ENOTTY;
    EXPECT_NO_THROW(port.SetRTS(true));
    sys->LineSetError = EIO;
    EXPECT_THROW(port.SetRTS(true), EComPort);
    sys->LineSetError = 0;

    port.SendBreak(30);
    EXPECT_EQ(sys->Breaks, 1u);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sys->BreakEnds == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(sys->BreakEnds, 1u);

    sys->BreakError = ENOTTY;
    try {
        port.SendBreak(250);
        FAIL() << "break on a device that cannot";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Kind(), TComErrorKind::IO);
        EXPECT_EQ(std::string(e.what()), "Unable to send break " + pty.SlavePath() +
                                             ": Inappropriate ioctl for device (error code: "
                                             "25)\nThe device cannot send a break.");
    }
    port.Close();
    EXPECT_THROW(port.SendBreak(10), EComPort);
}

// TryWrite never waits; WatchWritable reports once when the device can take
// bytes again.
TEST_F(ComPortFaultTest, TryWriteStopsWhenFullAndWritableFiresOnceWhenThereIsRoom) {
    std::size_t writable = 0;
    port.OnWritable = [&] { ++writable; };
    const std::string block(4096, 'z');
    std::size_t accepted = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const std::size_t n = port.TryWrite(block.data(), block.size());
        accepted += n;
        if (n == 0) break;
        ASSERT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
    EXPECT_GT(accepted, 0u);
    // The terminal frees room as its far side takes the bytes.
    port.WatchWritable(true);
    EXPECT_EQ(pty.Receive(accepted, 10s).size(), accepted);
    ASSERT_TRUE(ui.PumpUntil([&] { return writable > 0; }));
    ui.PumpFor(100ms);
    EXPECT_EQ(writable, 1u);  // once per request, though it stays writable
    port.WatchWritable(true);
    ASSERT_TRUE(ui.PumpUntil([&] { return writable > 1; }));
    ui.PumpFor(100ms);
    EXPECT_EQ(writable, 2u);
    EXPECT_GT(port.TryWrite("a", 1), 0u);
}

// What the port says is still to go out: the driver's queue, then the
// transmitter's own state where the driver reports it; a pseudo-terminal's
// slave (no queue, no line status) cannot tell.
TEST_F(ComPortFaultTest, OutputPendingReadsTheQueueAndTheTransmitter) {
    struct TCase {
        const char* Name;
        int Queue;   // TIOCOUTQ, -1: the pty's own answer
        int Status;  // TIOCSERGETLSR, -1: the pty's own answer (ENOTTY)
        std::optional<std::size_t> Want;
    };
    const TCase cases[] = {
        {"bytes queued", 37, TIOCSER_TEMT, 37},
        {"queue empty, last byte shifting out", 0, 0, 1},
        {"queue empty, transmitter empty", 0, TIOCSER_TEMT, 0},
        {"pseudo-terminal", -1, -1, std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        sys->OutQueue = c.Queue;
        sys->LineStatus = c.Status;
        EXPECT_EQ(port.OutputPending(), c.Want);
    }
    port.Close();
    EXPECT_EQ(port.OutputPending(), std::nullopt);
}

}  // namespace
