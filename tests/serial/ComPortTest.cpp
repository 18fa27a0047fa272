#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "UiQueue.h"
#include "serial/ComPort.h"
#include "serial/LineSpeed.h"
#include "serial/SysCalls.h"
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {

std::string AllByteValues() {
    std::string s;
    for (int i = 0; i < 256; ++i) {
        s.push_back(static_cast<char>(i));
    }
    return s;
}

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return s;
}

std::string LinesText(const TModemLines& l) {
    std::string s = "lines:";
    s += l.CTS ? 'C' : '-';
    s += l.DSR ? 'D' : '-';
    s += l.Ring ? 'R' : '-';
    s += l.RLSD ? 'L' : '-';
    return s;
}

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A second descriptor on the slave, to look at the line settings the port
// made. Root passes the port's TIOCEXCL; other users cannot look.
class TSlaveView {
  public:
    explicit TSlaveView(const std::string& path)
        : FFd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~TSlaveView() {
        if (FFd >= 0) {
            close(FFd);
        }
    }
    bool Ok() const { return FFd >= 0; }
    termios Attr() const {
        termios t{};
        tcgetattr(FFd, &t);
        return t;
    }
    long Speed() const { return ReadLineSpeed(TSysCalls::System(), FFd); }
    // Whether the terminal is in exclusive mode (TIOCEXCL), or -1.
    int Exclusive() const {
        int on = 0;
        return ioctl(FFd, TIOCGEXCL, &on) == 0 ? on : -1;
    }

  private:
    int FFd;
};

// The queue outlives the port: it is declared first.
class ComPortTest : public ::testing::Test {
  protected:
    ComPortTest() : port(ui.Poster()) { Hook(port); }

    void Hook(TComPort& p) {
        p.OnAfterOpen = [this] { log.push_back("open"); };
        p.OnAfterClose = [this] { log.push_back("close"); };
        p.OnLinesChanged = [this](const TModemLines& l) { log.push_back(LinesText(l)); };
        p.OnRing = [this] { log.push_back("ring"); };
        p.OnError = [this](const EComPort& e) { log.push_back(std::string("error:") + e.what()); };
        p.OnRxChar = [this, &p](std::size_t count) {
            ++rxEvents;
            EXPECT_GT(count, 0u);
            EXPECT_LE(count, p.InputCount());
            EXPECT_LE(count, TComPort::kRxDispatchLimit);
            received += p.Read(count);
        };
    }

    void OpenOn(const TPty& pty) {
        port.SetPort(pty.SlavePath());
        port.Open();
    }

    std::size_t Count(const std::string& prefix) const {
        std::size_t n = 0;
        for (const std::string& s : log) {
            n += s.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }

    TUiQueue ui;
    TComPort port;
    std::vector<std::string> log;
    std::string received;
    std::size_t rxEvents = 0;
};

// Events of an open, and of an open and a close, on a device without modem lines.
std::vector<std::string> OpenEvents() {
    return {"open", "lines:----"};
}
std::vector<std::string> OpenCloseEvents() {
    return {"open", "lines:----", "lines:----", "close"};
}

TEST_F(ComPortTest, OpenAndCloseFireEventsInOrderAndRepeatAreNoOps) {
    TPty pty;
    OpenOn(pty);
    EXPECT_TRUE(port.Connected());
    port.Open();  // already open
    EXPECT_EQ(log, OpenEvents());

    port.Close();
    EXPECT_FALSE(port.Connected());
    port.Close();  // already closed
    EXPECT_EQ(log, OpenCloseEvents());

    // The pair survives: a second round works the same.
    log.clear();
    port.Open();
    port.Close();
    EXPECT_EQ(log, OpenCloseEvents());
}

TEST_F(ComPortTest, MissingDeviceGivesOpenErrorAndStaysClosed) {
    port.SetPort("/dev/kavlin-no-such-port");
    try {
        port.Open();
        FAIL() << "open succeeded";
    } catch (const EComPort& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Unable to open com port /dev/kavlin-no-such-port: "
                                              "No such file or directory (error code: 2)\n",
                                              0),
                  0u)
            << e.what();
        EXPECT_EQ(e.Text(), ComMsg::Open);
        EXPECT_EQ(e.Code(), 2);
        EXPECT_EQ(e.Kind(), TComErrorKind::Missing);
    }
    EXPECT_FALSE(port.Connected());
    EXPECT_TRUE(log.empty());
}

TEST_F(ComPortTest, RefusedSettingsAtOpenLeaveThePortClosed) {
    struct TCase {
        const char* Port;  // empty: the pty
        void (*Change)(TComSettings&);
        const char* Message;  // after the port name
    };
    const TCase cases[] = {
        {"/dev/null", [](TComSettings&) {}, ": Inappropriate ioctl for device (error code: 25)"},
        {"", [](TComSettings& s) { s.DataBits = "9"; }, ": Invalid argument (error code: 22)"},
        {"", [](TComSettings& s) { s.Parity = "Sometimes"; },
         ": Invalid argument (error code: 22)"},
        {"", [](TComSettings& s) { s.BaudRate = "12345"; }, ": Invalid argument (error code: 22)"},
        {"",
         [](TComSettings& s) {
             s.BaudRate = "Custom";
             s.CustomBaudRate = 0;
         },
         ": Invalid argument (error code: 22)"},
    };
    TPty pty;
    for (const TCase& c : cases) {
        TComSettings s;
        s.Port = *c.Port ? c.Port : pty.SlavePath();
        c.Change(s);
        port.SetSettings(s);
        try {
            port.Open();
            ADD_FAILURE() << "open succeeded: " << c.Message;
        } catch (const EComPort& e) {
            EXPECT_EQ(e.what(), "SetCommState function failed " + s.Port + c.Message);
            EXPECT_EQ(e.Kind(), TComErrorKind::Settings);
        }
        EXPECT_FALSE(port.Connected());
    }
    EXPECT_TRUE(log.empty());
    // The device was released each time: a valid open now works.
    TComSettings valid;
    valid.Port = pty.SlavePath();
    port.SetSettings(valid);
    EXPECT_NO_THROW(port.Open());
}

TEST_F(ComPortTest, SecondOpenOfTheSameDeviceIsRefused) {
    TPty pty;
    OpenOn(pty);
    TComPort other(ui.Poster());
    other.SetPort(pty.SlavePath());
    try {
        other.Open();
        FAIL() << "second open succeeded";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Text(), ComMsg::Open);
        EXPECT_EQ(e.Code(), EBUSY);
        EXPECT_EQ(e.Kind(), TComErrorKind::Busy);
        // The holder is this very process (the first port).
        EXPECT_NE(e.Hint().find("process " + std::to_string(getpid())), std::string::npos)
            << e.Hint();
    }
    EXPECT_FALSE(other.Connected());
    // The first holder is unharmed; after it closes, the other may open.
    port.Write("ok");
    EXPECT_EQ(pty.Receive(2), "ok");
    port.Close();
    EXPECT_NO_THROW(other.Open());
}

// Exclusive mode outlives a killed program while others hold the terminal
// (every later open by a non-root program fails), so the port never sets it:
// exclusive use among serial programs comes from flock and UUCP lock files.
TEST_F(ComPortTest, TerminalIsNeverLeftInExclusiveMode) {
    TPty pty;
    TSlaveView view(pty.SlavePath());
    ASSERT_TRUE(view.Ok());
    OpenOn(pty);
    EXPECT_EQ(view.Exclusive(), 0);
    port.Close();
    EXPECT_EQ(view.Exclusive(), 0);

    TComSettings s = port.Settings();
    s.DataBits = "4";
    port.SetSettings(s);
    EXPECT_THROW(port.Open(), EComPort);
    EXPECT_EQ(view.Exclusive(), 0);
}

TEST_F(ComPortTest, WrittenBytesArriveOnTheDeviceUnchanged) {
    TPty pty;
    OpenOn(pty);
    const std::string all = AllByteValues();
    port.Write(all);
    EXPECT_EQ(pty.Receive(all.size()), all);
    port.Write("\0\r\n", 3);
    EXPECT_EQ(pty.Receive(3), std::string("\0\r\n", 3));
    port.Write(std::string());
    EXPECT_EQ(port.WriteCallCount(), 3u);
}

// Closing a pseudo-terminal does not drop what the program at its other end
// has not read yet (its close never waits, unlike a line's).
TEST_F(ComPortTest, BytesNotYetReadOnAPseudoTerminalOutliveTheClose) {
    TPty pty;
    OpenOn(pty);
    // As much as the pair takes while nobody reads (some in the line
    // discipline, the rest still in the driver's buffers).
    std::string taken;
    for (int i = 0; i < 1000; ++i) {
        std::string block(1000, static_cast<char>('a' + i % 26));
        const std::size_t n = port.TryWrite(block.data(), block.size());
        taken.append(block, 0, n);
        if (n < block.size()) break;
    }
    ASSERT_GT(taken.size(), 4096u);
    port.Close();
    EXPECT_EQ(pty.Receive(taken.size()), taken);
}

TEST_F(ComPortTest, WriteOnClosedPortThrows) {
    try {
        port.Write("x");
        FAIL() << "write on closed port succeeded";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(),
                     "WriteFile function failed COM1: Bad file descriptor (error code: 9)");
        EXPECT_EQ(e.Kind(), TComErrorKind::IO);
    }
    EXPECT_EQ(port.WriteCallCount(), 0u);
}

TEST_F(ComPortTest, ReceivedChunkArrivesThroughRxCharInOrder) {
    TPty pty;
    OpenOn(pty);
    const std::string all = AllByteValues();  // XON/XOFF and NUL included
    pty.Send(all);
    ASSERT_TRUE(ui.PumpUntil([&] { return received.size() >= all.size(); }));
    EXPECT_EQ(received, all);
    EXPECT_EQ(port.Read(10), "");
    EXPECT_EQ(Count("error"), 0u);
}

TEST_F(ComPortTest, NothingIsLostWhileTheUiThreadIsBusy) {
    TPty pty;
    OpenOn(pty);
    const std::string data = Pattern(1u << 20);
    std::atomic<bool> sent{false};
    std::thread device([&] {
        pty.Send(data);
        sent = true;
    });
    // The UI thread does not pump: the device can only get rid of its megabyte
    // if the port keeps reading on its own.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!sent && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    device.join();
    EXPECT_TRUE(sent.load());
    // One notification waits however many reads happened.
    EXPECT_LE(ui.Pending(), 1u);

    ASSERT_TRUE(ui.PumpUntil([&] { return received.size() >= data.size(); }));
    EXPECT_TRUE(received == data) << "received " << received.size() << " bytes, not in order";
    EXPECT_EQ(Count("error"), 0u);
}

TEST_F(ComPortTest, ReceiveBufferOverflowDropsTheExcessAndReportsOnce) {
    TPty pty;
    port.SetRxBufferLimit(1000);
    OpenOn(pty);
    const std::string data = Pattern(5000);
    pty.Send(data);
    ASSERT_TRUE(ui.WaitPending(1));      // one delivery step however much happened
    std::this_thread::sleep_for(200ms);  // let the rest reach the full buffer
    ui.PumpFor(200ms);
    EXPECT_EQ(received, data.substr(0, 1000));
    EXPECT_EQ(Count("error:ReadFile function failed " + pty.SlavePath() +
                    ": No buffer space available (error code: 105)\n4000 bytes lost: receive "
                    "buffer full"),
              1u);
    EXPECT_TRUE(port.Connected());

    // With room again, reception goes on.
    pty.Send("more");
    ASSERT_TRUE(ui.PumpUntil([&] { return received.size() >= 1004; }));
    EXPECT_EQ(received.substr(1000), "more");
}

TEST_F(ComPortTest, PseudoTerminalHasNoModemLinesAndRaisesNothing) {
    TPty pty;
    OpenOn(pty);
    EXPECT_FALSE(port.HasModemLines());
    EXPECT_NO_THROW(port.SetDTR(true));
    EXPECT_NO_THROW(port.SetRTS(true));
    EXPECT_NO_THROW(port.SetDTR(false));
    EXPECT_NO_THROW(port.SetRTS(false));
    EXPECT_EQ(port.ModemLines(), TModemLines{});
    ui.PumpFor(100ms);
    EXPECT_EQ(log, OpenEvents());
}

TEST_F(ComPortTest, VanishedDeviceClosesThePortAndReportsOnceWithoutSpinning) {
    TPty pty;
    OpenOn(pty);
    log.clear();
    pty.CloseMaster();
    ASSERT_TRUE(ui.WaitPending(1));
    // Not pumping: the event thread must have stopped, not loop on the hang-up.
    const double cpu0 = ProcessCpuSeconds();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(ProcessCpuSeconds() - cpu0, 0.1);
    EXPECT_EQ(ui.Pending(), 1u);

    ui.PumpFor(200ms);
    const std::vector<std::string> expected = {"lines:----", "close",
                                               "error:ReadFile function failed " + pty.SlavePath() +
                                                   ": Input/output error (error code: 5)"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(port.LastCloseReason(), TCloseReason::Gone);
    EXPECT_FALSE(port.Connected());
    EXPECT_THROW(port.Write("x"), EComPort);
}

TEST_F(ComPortTest, EventsPostedBeforeCloseAreDropped) {
    TPty pty;
    OpenOn(pty);
    pty.Send("abc");
    ASSERT_TRUE(ui.WaitPending(1));
    port.Close();
    EXPECT_EQ(port.InputCount(), 0u);
    EXPECT_EQ(port.Read(10), "");
    ui.PumpFor(100ms);
    EXPECT_EQ(rxEvents, 0u);
    EXPECT_EQ(log, OpenCloseEvents());

    // A new open starts empty and is not disturbed by the old events.
    port.Open();
    pty.Send("xyz");
    ASSERT_TRUE(ui.PumpUntil([&] { return received.size() >= 3; }));
    EXPECT_EQ(received, "xyz");
}

TEST_F(ComPortTest, EventsOfADestroyedPortAreDropped) {
    TPty pty;
    bool fired = false;
    {
        TComPort doomed(ui.Poster());
        doomed.OnRxChar = [&](std::size_t) { fired = true; };
        doomed.OnAfterClose = [&] { fired = true; };
        doomed.SetPort(pty.SlavePath());
        doomed.Open();
        pty.Send("abc");
        ASSERT_TRUE(ui.WaitPending(1));
    }  // destroyed open, with an event queued
    ui.PumpFor(50ms);
    EXPECT_FALSE(fired);
}

TEST_F(ComPortTest, ChangingThePortWhileOpenMovesTheConnection) {
    TPty a, b;
    OpenOn(a);
    port.SetPort(b.SlavePath());
    EXPECT_TRUE(port.Connected());
    const std::vector<std::string> moved = {"open",  "lines:----", "lines:----",
                                            "close", "open",       "lines:----"};
    EXPECT_EQ(log, moved);
    port.Write("b");
    EXPECT_EQ(b.Receive(1), "b");
    EXPECT_EQ(a.ReceiveAvailable(50ms), "");

    // A port that cannot be opened: the open error, and the port is closed.
    log.clear();
    EXPECT_THROW(port.SetPort("/dev/kavlin-no-such-port"), EComPort);
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(log, (std::vector<std::string>{"lines:----", "close"}));
    EXPECT_EQ(port.Settings().Port, "/dev/kavlin-no-such-port");
}

TEST_F(ComPortTest, LineSettingsReachTheDevice) {
    TPty pty;
    OpenOn(pty);
    TSlaveView view(pty.SlavePath());
    if (!view.Ok()) {
        GTEST_SKIP() << "cannot look at the slave beside the port";
    }

    // Defaults: raw, two stop bits, no flow control, reads never wait.
    termios t = view.Attr();
    EXPECT_EQ(view.Speed(), 38400);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK | ISTRIP | ICRNL), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    // Every rate of the list, applied while open.
    for (std::size_t i = 1; i < kBaudRateNames.size(); ++i) {
        const std::string name(kBaudRateNames[i]);
        port.SetBaudRate(name);
        EXPECT_EQ(view.Speed(), std::stol(name)) << name;
        EXPECT_EQ(port.LineSpeed(), std::stol(name)) << name;  // read back by the port
    }
    TComSettings s = port.Settings();
    s.BaudRate = "Custom";
    s.CustomBaudRate = 250000;
    port.SetSettings(s);
    EXPECT_EQ(view.Speed(), 250000);
    EXPECT_EQ(port.LineSpeed(), 250000);

    // A refused rate: the port stays open, the name stays for the next open.
    EXPECT_THROW(port.SetBaudRate("12345"), EComPort);
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(port.Settings().BaudRate, "12345");

    // Flow control presets and stop bits.
    struct TCase {
        const char* Preset;
        const char* StopBits;
        tcflag_t CFlags;
        tcflag_t IFlags;
    };
    const TCase cases[] = {
        {"Hardware", "1", CRTSCTS, 0},
        {"Software", "1.5", CSTOPB, IXON | IXOFF},
        {"None", "2", CSTOPB, 0},
    };
    for (const TCase& c : cases) {
        s = port.Settings();
        s.BaudRate = "9600";
        s.StopBits = c.StopBits;
        ApplyFlowPreset(c.Preset, s.Flow);
        port.SetSettings(s);
        t = view.Attr();
        EXPECT_EQ(t.c_cflag & (CRTSCTS | CSTOPB), c.CFlags) << c.Preset;
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.IFlags) << c.Preset;
        EXPECT_EQ(t.c_cc[VSTART], 17) << c.Preset;
        EXPECT_EQ(t.c_cc[VSTOP], 19) << c.Preset;
    }
    EXPECT_TRUE(port.Connected());
}

TEST_F(ComPortTest, CustomBaudRateOpens) {
    TPty pty;
    TComSettings s;
    s.Port = pty.SlavePath();
    s.BaudRate = "custom";
    s.CustomBaudRate = 250000;
    port.SetSettings(s);
    ASSERT_NO_THROW(port.Open());
    TSlaveView view(pty.SlavePath());
    if (view.Ok()) {
        EXPECT_EQ(view.Speed(), 250000);
    }
}

// With XON/XOFF on output, the device's XOFF (here a custom character) holds
// our output: the write gives up after its time-out with a Timeout error that
// says nothing went out, and the device's XON lets the next write through.
TEST_F(ComPortTest, XoffHoldsOutputUntilTheWriteTimeOut) {
    TPty pty;
    TComSettings s;
    s.Port = pty.SlavePath();
    s.XonChar = 'Q';
    s.XoffChar = 'S';
    ApplyFlowPreset("Software", s.Flow);
    port.SetSettings(s);
    port.Open();

    pty.Send("S");
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    try {
        port.Write("A");
        ADD_FAILURE() << "a held write reported success";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Kind(), TComErrorKind::Timeout);
        EXPECT_EQ(e.Written(), 0u);
        EXPECT_NE(std::string(e.what()).find("Only 0 of 1 bytes went out"), std::string::npos)
            << e.what();
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
    EXPECT_EQ(pty.ReceiveAvailable(50ms), "");

    pty.Send("Q");
    std::this_thread::sleep_for(50ms);
    port.Write("B");
    EXPECT_EQ(pty.Receive(1), "B");
    ui.PumpFor(50ms);
    EXPECT_EQ(received, "");  // flow characters are not data
}

// A stop request ends a held write soon, saying so, instead of at the time-out.
TEST_F(ComPortTest, CancelFlagEndsAHeldWriteEarly) {
    TPty pty;
    TComSettings s;
    s.Port = pty.SlavePath();
    ApplyFlowPreset("Software", s.Flow);
    port.SetSettings(s);
    std::atomic<bool> cancel{false};
    port.SetWriteCancel(&cancel);
    port.Open();
    pty.Send("\x13");  // XOFF
    std::this_thread::sleep_for(50ms);
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        port.Write(std::string(200, 'A'));  // time-out 21 s
        ADD_FAILURE() << "a held write reported success";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Kind(), TComErrorKind::IO);
        EXPECT_EQ(e.Code(), ECANCELED);
    }
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the 21 s time-out
    port.SetWriteCancel(nullptr);
}

// Closing puts back the terminal settings found at open, on every way the
// port closes: a later `cat` on the device must not find VMIN 0 or raw mode.
TEST_F(ComPortTest, CloseRestoresTheTerminalSettingsFound) {
    TPty pty;
    pty.HoldSlave();
    TSlaveView view(pty.SlavePath());
    ASSERT_TRUE(view.Ok());
    // A cooked terminal as a shell leaves it, at 19200 baud with VMIN 1.
    termios cooked = view.Attr();
    cooked.c_iflag = ICRNL | IXON;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_cflag = (cooked.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8 | CREAD;
    cooked.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    cooked.c_cc[VMIN] = 1;
    cooked.c_cc[VTIME] = 0;
    cfsetispeed(&cooked, B19200);
    cfsetospeed(&cooked, B19200);
    auto same = [](const termios& a, const termios& b) {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
               a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
               a.c_cc[VTIME] == b.c_cc[VTIME] && cfgetospeed(&a) == cfgetospeed(&b);
    };
    TComSettings s;
    s.Port = pty.SlavePath();
    s.BaudRate = "115200";
    const char* ways[] = {"Close", "destructor", "custom rate, Close"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &cooked), 0);
        close(fd);
        const termios before = view.Attr();
        {
            TComPort p(ui.Poster());
            TComSettings ps = s;
            if (std::string(way).rfind("custom", 0) == 0) {
                ps.BaudRate = "custom";
                ps.CustomBaudRate = 250000;
            }
            p.SetSettings(ps);
            p.Open();
            EXPECT_EQ(view.Attr().c_cc[VMIN], 0);  // raw while open
            if (std::string(way) != "destructor") p.Close();
        }
        const termios after = view.Attr();
        EXPECT_TRUE(same(before, after))
            << "VMIN " << int(after.c_cc[VMIN]) << " lflag " << std::hex << after.c_lflag;
    }
}

TEST(EComPortTest, MessageCarriesTextAndCode) {
    const EComPort e(TComErrorKind::IO, ComMsg::Purge, 5, "/dev/ttyUSB0");
    EXPECT_STREQ(e.what(),
                 "PurgeComm function failed /dev/ttyUSB0: Input/output error (error code: 5)");
    EXPECT_EQ(e.Text(), "PurgeComm function failed");
    EXPECT_EQ(e.Code(), 5);
    EXPECT_EQ(e.Port(), "/dev/ttyUSB0");
    const EComPort hinted(TComErrorKind::Permission, ComMsg::Open, 13, "/dev/ttyUSB0", "Hint.");
    EXPECT_STREQ(hinted.what(),
                 "Unable to open com port /dev/ttyUSB0: Permission denied (error code: 13)\nHint.");
    EXPECT_EQ(hinted.Kind(), TComErrorKind::Permission);
    const EComPort bare(ComMsg::Registry, 2);
    EXPECT_STREQ(bare.what(), "Registry error: No such file or directory (error code: 2)");
}

TEST(DevicePathTest, MapsPortNamesToDevices) {
    struct TCase {
        const char* Name;
        const char* Path;
    };
    const TCase cases[] = {
        {"COM1", "/dev/ttyS0"},      {"com10", "/dev/ttyS9"},
        {"COM0", "/dev/COM0"},       {"COM", "/dev/COM"},
        {"COM1a", "/dev/COM1a"},     {"COM99999999999999999999", "/dev/COM99999999999999999999"},
        {"ttyUSB0", "/dev/ttyUSB0"}, {"/dev/pts/3", "/dev/pts/3"},
        {"./dev", "./dev"},          {"", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TComPort::DevicePath(c.Name), c.Path) << c.Name;
    }
}

}  // namespace
