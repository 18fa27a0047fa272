// The receive path under load: a held UI thread, a full receive store and the
// gap it leaves, bounded slices, the order of bytes and events, and output
// lines set only when they change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FakeSysCalls.h"
#include "UiQueue.h"
#include "serial/ComPort.h"
#include "serial/RxStore.h"
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {

std::string Pattern(std::size_t n, unsigned seed = 0) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
    }
    return s;
}

// Bytes waiting in the terminal's input queue (sent by the device, not yet
// read by the port), seen through a descriptor of our own.
class TInputQueue {
  public:
    explicit TInputQueue(const std::string& path)
        : FFd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~TInputQueue() {
        if (FFd >= 0) close(FFd);
    }
    // Waits until the port has read everything the device sent.
    bool WaitEmpty() const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        int n = 1;
        while (ioctl(FFd, FIONREAD, &n) == 0 && n > 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(20ms);  // the port stores what it read last
        return n == 0;
    }

  private:
    int FFd;
};

class ComPortRxTest : public ::testing::Test {
  protected:
    ComPortRxTest() {
        port.OnAfterClose = [this] { log.push_back("close@" + std::to_string(received.size())); };
        port.OnLinesChanged = [this](const TModemLines& l) {
            log.push_back(std::string("lines:") + (l.CTS ? "C" : "-") + "@" +
                          std::to_string(received.size()));
        };
        port.OnError = [this](const EComPort& e) {
            log.push_back("error:" + std::to_string(static_cast<int>(e.Kind())) + "@" +
                          std::to_string(received.size()));
            messages.push_back(e.what());
        };
        port.OnRxGap = [this](std::uint64_t lost) {
            log.push_back("gap:" + std::to_string(lost) + "@" + std::to_string(received.size()));
        };
        port.OnRxChar = [this](std::size_t count) {
            slices.push_back(count);
            received += port.Read(count);
        };
    }

    void OpenOn(const TPty& pty) {
        port.SetPort(pty.SlavePath());
        port.Open();
        log.clear();  // the lamps' update at open
    }

    TUiQueue ui;
    TComPort port{ui.Poster()};
    std::vector<std::string> log;
    std::vector<std::string> messages;
    std::vector<std::size_t> slices;
    std::string received;
};

TEST(RxStoreTest, KeepsOrderAcrossBlocksAndHonoursTheLimit) {
    TRxStore store(3 * TRxStore::kBlockSize + 10);
    const std::string data = Pattern(4 * TRxStore::kBlockSize);
    EXPECT_EQ(store.Append(data.data(), 100), 100u);
    EXPECT_EQ(store.Append(data.data() + 100, data.size() - 100),
              3 * TRxStore::kBlockSize + 10 - 100);
    EXPECT_EQ(store.Room(), 0u);
    EXPECT_EQ(store.Append("x", 1), 0u);
    // A run never crosses a block end; taking bytes makes room.
    EXPECT_EQ(store.Front(1u << 30).size(), TRxStore::kBlockSize);
    std::string out(store.Size(), '\0');
    EXPECT_EQ(store.Take(out.data(), 7), 7u);
    EXPECT_EQ(store.Room(), 7u);
    EXPECT_EQ(store.Take(out.data() + 7, out.size() - 7), out.size() - 7);
    EXPECT_EQ(out, data.substr(0, out.size()));
    EXPECT_EQ(store.Size(), 0u);
    EXPECT_EQ(store.Taken(), store.Stored());
    // Blocks come back from the free list.
    const std::size_t capacity = store.Capacity();
    store.Append(data.data(), data.size());
    EXPECT_EQ(store.Capacity(), capacity);
}

// The UI thread held while the device sends more than the store holds:
// everything up to the limit arrives in order, then the gap with the exact
// count lost, then what came after.
TEST_F(ComPortRxTest, FloodWhileHeldArrivesUpToTheLimitThenTheGapThenLaterBytes) {
    constexpr std::size_t kLimit = 1u << 20;
    TPty pty;
    port.SetRxBufferLimit(kLimit);
    OpenOn(pty);
    TInputQueue queue(pty.SlavePath());
    const std::string flood = Pattern(3 * kLimit + 12345);
    pty.Send(flood);  // the port keeps reading (and dropping) on its own
    ASSERT_TRUE(queue.WaitEmpty());
    EXPECT_LE(ui.Pending(), 1u);

    ASSERT_TRUE(ui.PumpUntil([&] { return !log.empty(); }));
    const std::string lost = std::to_string(flood.size() - kLimit);
    const std::vector<std::string> expected = {
        "gap:" + lost + "@" + std::to_string(kLimit),
        "error:" + std::to_string(static_cast<int>(TComErrorKind::Overflow)) + "@" +
            std::to_string(kLimit)};
    ASSERT_TRUE(ui.PumpUntil([&] { return log.size() >= 2; }));
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(received == flood.substr(0, kLimit)) << "bytes before the gap out of order";
    EXPECT_EQ(messages.back(), "ReadFile function failed " + pty.SlavePath() +
                                   ": No buffer space available (error code: 105)\n" + lost +
                                   " bytes lost: receive buffer full");

    pty.Send("after");
    ASSERT_TRUE(ui.PumpUntil([&] { return received.size() >= kLimit + 5; }));
    EXPECT_EQ(received.substr(kLimit), "after");
    ui.PumpFor(50ms);
    EXPECT_EQ(log.size(), 2u);  // one gap, one report
    for (std::size_t s : slices) {
        EXPECT_LE(s, TComPort::kRxDispatchLimit);
    }
}

// A backlog is handed out in bounded slices, and the UI thread gets its turn
// between them (here: a closure posted during the first slice runs before the
// last).
TEST_F(ComPortRxTest, BacklogIsDeliveredInBoundedSlicesThatLetTheUiThreadIn) {
    TPty pty;
    OpenOn(pty);
    TInputQueue queue(pty.SlavePath());
    const std::string data = Pattern(1u << 20);
    pty.Send(data);
    ASSERT_TRUE(queue.WaitEmpty());
    std::size_t seenByOther = 0;
    bool posted = false;
    port.OnRxChar = [&](std::size_t count) {
        slices.push_back(count);
        received += port.Read(count);
        if (!posted) {
            posted = true;
            ui.Poster()([&] { seenByOther = received.size(); });
        }
    };
    ASSERT_TRUE(ui.PumpUntil([&] { return received.size() >= data.size(); }));
    EXPECT_TRUE(received == data);
    EXPECT_GE(slices.size(), data.size() / TComPort::kRxDispatchLimit);
    for (std::size_t s : slices) {
        EXPECT_LE(s, TComPort::kRxDispatchLimit);
    }
    ui.PumpFor(20ms);
    EXPECT_GT(seenByOther, 0u);
    EXPECT_LT(seenByOther, data.size()) << "the UI thread waited for the whole backlog";
}

// A device that vanishes after a burst: every byte of the burst is delivered
// before the port closes, as before slicing.
TEST_F(ComPortRxTest, BytesBeforeAVanishedDeviceArriveBeforeTheClose) {
    TPty pty;
    OpenOn(pty);
    TInputQueue queue(pty.SlavePath());
    const std::string data = Pattern(300000);
    pty.Send(data);
    ASSERT_TRUE(queue.WaitEmpty());
    pty.CloseMaster();
    ASSERT_TRUE(ui.PumpUntil([&] { return !port.Connected(); }));
    ui.PumpFor(50ms);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "lines:-@300000");
    EXPECT_EQ(log[1], "close@300000");
    EXPECT_TRUE(received == data);
    EXPECT_EQ(port.LastCloseReason(), TCloseReason::Gone);
}

// A line change between two bursts is fired between them.
TEST_F(ComPortRxTest, LineChangesKeepTheirPlaceAmongTheBytes) {
    TPty pty;
    auto sys = std::make_shared<TFakeSysCalls>();
    port.SetSysCalls(sys);
    OpenOn(pty);
    ASSERT_TRUE(port.HasModemLines());
    TInputQueue queue(pty.SlavePath());
    pty.Send("A");
    ASSERT_TRUE(queue.WaitEmpty());
    const std::size_t looks = sys->LineGets;
    sys->Lines = TIOCM_CTS;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sys->LineGets < looks + 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    pty.Send("B");
    ASSERT_TRUE(queue.WaitEmpty());
    ASSERT_TRUE(ui.PumpUntil([&] { return received.size() >= 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"lines:C@1"}));
    EXPECT_EQ(received, "AB");
}

// A driver that counts line changes: a ring or a CTS pulse that came and went
// between two looks is still reported.
TEST_F(ComPortRxTest, ShortPulsesBetweenLooksAreCountedNotMissed) {
    TPty pty;
    auto sys = std::make_shared<TFakeSysCalls>();
    sys->CanCount = true;
    port.SetSysCalls(sys);
    std::size_t rings = 0;
    port.OnRing = [&] { ++rings; };
    OpenOn(pty);
    ++sys->CountRing;
    ASSERT_TRUE(ui.PumpUntil([&] { return rings == 1; }));
    sys->CountCTS += 2;  // on and off again
    ASSERT_TRUE(ui.PumpUntil([&] { return log.size() >= 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"lines:C@0", "lines:-@0"}));
    ui.PumpFor(100ms);
    EXPECT_EQ(rings, 1u);
    EXPECT_EQ(log.size(), 2u);
}

// Where the driver can wait for line changes, a thread waits (TIOCMIWAIT); a
// change it sees is reported, and closing ends the wait.
TEST_F(ComPortRxTest, AWaitingThreadSeesLineChangesAndCloseEndsTheWait) {
    TPty pty;
    auto sys = std::make_shared<TFakeSysCalls>();
    sys->CanWait = true;
    port.SetSysCalls(sys);
    OpenOn(pty);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sys->Waiting == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(sys->Waiting, 1);
    sys->Lines = TIOCM_CTS;
    sys->SignalLineChange();
    ASSERT_TRUE(ui.PumpUntil([&] { return !log.empty(); }));
    EXPECT_EQ(log[0], "lines:C@0");
    port.Close();
    EXPECT_EQ(sys->Waiting, 0);
    // A pseudo-terminal cannot wait: the port polls instead (see the order test).
}

// DTR and RTS are set at open and then only when the wanted state changes;
// received data causes no line requests at all.
TEST_F(ComPortRxTest, OutputLinesAreSetOnlyWhenTheyChange) {
    TPty pty;
    auto sys = std::make_shared<TFakeSysCalls>();
    port.SetSysCalls(sys);
    OpenOn(pty);
    EXPECT_EQ(sys->LineSets, 2u);  // DTR raised, RTS lowered
    EXPECT_EQ(port.LineCallCount(), 2u);
    EXPECT_EQ(sys->Outputs, TIOCM_DTR);

    port.SetDTR(true);   // already so
    port.SetRTS(false);  // already so
    EXPECT_EQ(sys->LineSets, 2u);
    port.SetRTS(true);
    EXPECT_EQ(sys->Outputs, TIOCM_DTR | TIOCM_RTS);
    EXPECT_EQ(sys->LineSets, 3u);

    // Steady state: a tick per received line, as the window does.
    for (int i = 0; i < 200; ++i) {
        pty.Send("line of text\r\n");
        port.SetDTR(true);
        port.SetRTS(true);
    }
    ASSERT_TRUE(ui.PumpUntil([&] { return received.size() >= std::size_t{200} * 14; }));
    EXPECT_EQ(sys->LineSets, 3u);
    EXPECT_EQ(port.LineCallCount(), 3u);

    // A failed request is tried again on the next call.
    sys->LineSetError = EIO;
    EXPECT_THROW(port.SetDTR(false), EComPort);
    sys->LineSetError = 0;
    port.SetDTR(false);
    EXPECT_EQ(sys->Outputs, TIOCM_RTS);
    EXPECT_EQ(sys->LineSets, 5u);

    // Every open starts from what it applies itself.
    port.Close();
    port.Open();
    EXPECT_EQ(sys->LineSets, 7u);
    port.SetRTS(true);
    EXPECT_EQ(sys->LineSets, 8u);
}

// In place: Peek shows held bytes without copying, Skip drops them, and
// neither crosses a gap that has not fired.
TEST_F(ComPortRxTest, PeekAndSkipTakeBytesInPlace) {
    TPty pty;
    OpenOn(pty);
    TInputQueue queue(pty.SlavePath());
    pty.Send("hello world");
    ASSERT_TRUE(queue.WaitEmpty());
    EXPECT_EQ(port.Peek(5), "hello");
    port.Skip(6);
    EXPECT_EQ(port.InputCount(), 5u);
    EXPECT_EQ(port.Peek(100), "world");
    EXPECT_EQ(port.Read(100), "world");
}

// Every read of the device is stamped when it is stored: bytes that came in
// one read share its time however the owner takes them, and a later read
// has a later time, so the stamps tell when bytes arrived rather than when
// the owner got round to them.
TEST_F(ComPortRxTest, ReadsCarryTheTimesTheirBytesArrived) {
    TPty pty;
    OpenOn(pty);
    TInputQueue queue(pty.SlavePath());
    const std::int64_t before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
    pty.Send("first");
    ASSERT_TRUE(queue.WaitEmpty());
    std::this_thread::sleep_for(150ms);
    pty.Send("second");
    ASSERT_TRUE(queue.WaitEmpty());

    // Nothing taken until both reads are held: taken in pieces of 3.
    std::vector<TRxArrival> all;
    std::string bytes;
    for (std::string piece = "x"; !piece.empty();) {
        std::vector<TRxArrival> stamps;
        piece = port.Read(3, stamps);
        if (piece.empty()) {
            EXPECT_TRUE(stamps.empty());
            break;
        }
        ASSERT_FALSE(stamps.empty());
        EXPECT_EQ(stamps.back().End, piece.size());
        for (const TRxArrival& a : stamps) all.push_back({bytes.size() + a.End, a.SteadyNs});
        bytes += piece;
    }
    EXPECT_EQ(bytes, "firstsecond");
    // Joined again: one time for the five bytes of the first read, one later
    // time for the six of the second.
    std::vector<std::pair<std::size_t, std::int64_t>> reads;
    for (const TRxArrival& a : all) {
        if (!reads.empty() && reads.back().second == a.SteadyNs) {
            reads.back().first = a.End;
        } else {
            reads.emplace_back(a.End, a.SteadyNs);
        }
    }
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].first, 5u);
    EXPECT_EQ(reads[1].first, 11u);
    EXPECT_GE(reads[0].second, before);
    EXPECT_GE(reads[1].second - reads[0].second, 100'000'000) << "the second read came later";
}

}  // namespace
