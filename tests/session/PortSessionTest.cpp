// The port session on real pseudo-terminals (the test plays the device on the
// master side) and on loop://: the fan-out in stream order, byte-by-byte
// delivery, the one write queue, time-outs, the drain, reconnect, and
// consumers that change the session from inside a callback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session/PortSession.h"
#include "session/SessionLoop.h"
#include "support/Pty.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* KindName(TSessionEvent::TKind k) {
    using K = TSessionEvent::TKind;
    switch (k) {
        case K::Opened:
            return "Opened";
        case K::Closed:
            return "Closed";
        case K::Lines:
            return "Lines";
        case K::Ring:
            return "Ring";
        case K::RxGap:
            return "RxGap";
        case K::Error:
            return "Error";
        case K::Waiting:
            return "Waiting";
        case K::Back:
            return "Back";
        case K::WaitEnded:
            return "WaitEnded";
        case K::SendFailed:
            return "SendFailed";
        case K::FileEnd:
            return "FileEnd";
        case K::Break:
            return "Break";
    }
    return "?";
}

// Writes down what it gets: received bytes joined into runs, each event as
// "[Name]" (Lines events, which depend on the device, are left out).
class TRecorder : public TSessionConsumer {
  public:
    explicit TRecorder(bool byteByByte = false) : FByte(byteByByte) {}
    bool ByteByByte() const override { return FByte; }
    // Records first and calls the hook last, so a hook already sees the current bytes in Rx, and a
    // hook that throws loses nothing from the record. For a byte-by-byte consumer Rx grows by one
    // per call, which lets a hook act after an exact number of bytes.
    void OnChunk(std::string_view bytes, TSessionTime) override {
        ++Calls;
        Rx.append(bytes);
        Trace.append(bytes);
        if (OnRx) OnRx(bytes);
    }
    void OnEvent(const TSessionEvent& e) override {
        Events.push_back(e);
        if (e.Kind != TSessionEvent::TKind::Lines)
            Trace += std::string("[") + KindName(e.Kind) + "]";
        if (OnEv) OnEv(e);
    }
    void OnSent(std::string_view bytes, TSessionTime) override { Sent.append(bytes); }
    bool Has(TSessionEvent::TKind k) const {
        for (const auto& e : Events)
            if (e.Kind == k) return true;
        return false;
    }
    // Gives the first event of the kind, or null if there was none. The pointer leads into Events,
    // so it holds only until the next event arrives: push_back may move the elements.
    const TSessionEvent* Find(TSessionEvent::TKind k) const {
        for (const auto& e : Events)
            if (e.Kind == k) return &e;
        return nullptr;
    }

    bool FByte;
    std::size_t Calls = 0;
    std::string Rx, Trace, Sent;
    std::vector<TSessionEvent> Events;
    std::function<void(std::string_view)> OnRx;
    std::function<void(const TSessionEvent&)> OnEv;
};

// The factor 131 is odd, so i * 131 alone would repeat every 256 bytes; adding i / 251 shifts the
// later rounds. Byte 0 is 0, byte 1 is 131, byte 2 is 262 & 0xff = 6, and byte 256 is 1, not 0. A
// lost or doubled block of 256 bytes therefore shows in a comparison.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return s;
}

// Each case runs twice: the session with threads of its own (the window's
// way), and on the loop as its host, with no thread at all (kavlin-cli's link
// test).
class PortSessionTest : public ::testing::TestWithParam<bool> {
  protected:
    TPortHost* Host() { return GetParam() ? &Loop : nullptr; }
    TComSettings On(const std::string& port) {
        TComSettings s;
        s.Port = port;
        return s;
    }
    bool Until(const std::function<bool()>& pred, std::chrono::seconds t = 20s) {
        return Loop.RunUntil(pred, t);
    }
    TSessionLoop Loop;
};

// ---------------------------------------------------------------- fan-out

TEST_P(PortSessionTest, EveryConsumerGetsEveryChunkAndEventInStreamOrder) {
    TPty pty;
    TPortSession session(Loop.Poster(), Host(), On(pty.SlavePath()));
    session.Port().SetRxBufferLimit(4096);  // small: a flood makes a gap
    TRecorder first, bytes(true), last;
    session.Subscribe(&first);
    session.Subscribe(&bytes);
    session.Subscribe(&last);
    session.Open();

    pty.Send("hello\r\n");
    ASSERT_TRUE(Until([&] { return last.Rx.size() == 7; }));
    const std::string flood = Pattern(std::size_t{64} * 1024);
    if (GetParam()) {
        // On the loop the port reads no more than its store holds, and
        // nothing while the loop is busy: the driver holds the rest (the
        // device waits), and the flood comes whole.
        std::thread feeder([&] { pty.Send(flood); });
        const bool whole = Until([&] { return last.Rx.size() == 7 + flood.size(); });
        feeder.join();
        ASSERT_TRUE(whole) << last.Rx.size();
        EXPECT_FALSE(last.Has(TSessionEvent::TKind::RxGap));
        EXPECT_EQ(last.Rx.substr(7), flood);
    } else {
        // Held off the loop: the flood overruns the store; a gap lies between.
        std::thread feeder([&] { pty.Send(flood); });
        feeder.join();
        ASSERT_TRUE(Until([&] { return last.Has(TSessionEvent::TKind::RxGap); }));
        for (std::size_t seen = 0; seen != last.Trace.size();) {  // until the flood is through
            seen = last.Trace.size();
            Loop.RunFor(200ms);
        }
    }
    pty.Send("tail");
    ASSERT_TRUE(Until([&] { return last.Rx.ends_with("tail"); }));
    pty.CloseMaster();  // the device vanishes after its last bytes
    ASSERT_TRUE(Until([&] { return last.Trace.ends_with("[Closed][Error]"); }))
        << last.Trace.substr(last.Trace.rfind("tail"));

    // The gap is told at its place, with the overflow error right after it.
    if (!GetParam()) {
        EXPECT_NE(first.Trace.find("[RxGap][Error]"), std::string::npos);
        EXPECT_EQ(first.Find(TSessionEvent::TKind::Error)->Error->Kind(), TComErrorKind::Overflow);
    }
    EXPECT_TRUE(first.Trace.starts_with("[Opened]hello\r\n")) << first.Trace.substr(0, 40);
    EXPECT_TRUE(first.Trace.ends_with("tail[Closed][Error]"))
        << first.Trace.substr(first.Trace.rfind("tail"));
    EXPECT_EQ(bytes.Trace, first.Trace);
    EXPECT_EQ(last.Trace, first.Trace);
    EXPECT_EQ(bytes.Calls, bytes.Rx.size());  // one call per byte
    EXPECT_LT(first.Calls, first.Rx.size() / 100);
    EXPECT_EQ(first.Find(TSessionEvent::TKind::Closed)->Reason, TCloseReason::Gone);
    EXPECT_EQ(first.Events.back().Error->Kind(), TComErrorKind::Gone);
}

TEST_P(PortSessionTest, LoopPortBytesComeBackTheSameToChunkAndByteConsumers) {
    TPortSession session(Loop.Poster(), Host(), On("loop://"));
    TRecorder chunks, bytes(true);
    session.Subscribe(&chunks);
    session.Subscribe(&bytes);
    session.Open();
    const std::string data = Pattern(std::size_t{300} * 1024);  // more than the loop's buffer
    bool done = false;
    session.Write(data, false, [&] { done = true; });
    ASSERT_TRUE(Until([&] { return done && chunks.Rx.size() == data.size(); }));
    EXPECT_TRUE(chunks.Rx == data);
    EXPECT_TRUE(bytes.Rx == data);
    EXPECT_TRUE(chunks.Sent == data);
}

// A consumer asks inside OnChunk when the chunk's bytes arrived: the port's
// read stamps, whole for every consumer, also when the loop took two reads
// as one chunk; outside a chunk there are none.
TEST_F(PortSessionTest, ChunksTellWhenTheirBytesArrived) {
    TPty pty;
    TPortSession session(Loop.Poster(), On(pty.SlavePath()));
    struct TStamps : TRecorder {
        explicit TStamps(const TPortSession& s, bool byteByByte = false)
            : TRecorder(byteByByte), Session(s) {}
        void OnChunk(std::string_view bytes, TSessionTime time) override {
            const std::vector<TRxArrival>& a = Session.ChunkArrivals();
            if (!FByte || Seen.empty() || Seen.back() != a) Seen.push_back(a);
            TRecorder::OnChunk(bytes, time);
        }
        const TPortSession& Session;
        std::vector<std::vector<TRxArrival>> Seen;
    } chunks(session), bytes(session, true);
    session.Subscribe(&chunks);
    session.Subscribe(&bytes);
    session.Open();
    // The loop does not run while the device sends twice, 150 ms apart.
    pty.Send("ping");
    std::this_thread::sleep_for(150ms);
    pty.Send("pong!");
    ASSERT_TRUE(Until([&] { return chunks.Rx.size() == 9; }));
    EXPECT_TRUE(session.ChunkArrivals().empty());

    std::vector<std::pair<std::size_t, std::int64_t>> reads;  // end in the stream, time
    std::size_t at = 0;
    for (const std::vector<TRxArrival>& chunk : chunks.Seen) {
        ASSERT_FALSE(chunk.empty());
        for (const TRxArrival& a : chunk) {
            if (!reads.empty() && reads.back().second == a.SteadyNs) {
                reads.back().first = at + a.End;
            } else {
                reads.emplace_back(at + a.End, a.SteadyNs);
            }
        }
        at += chunk.back().End;
    }
    EXPECT_EQ(at, 9u);
    // A read ended with "ping"; the next one came 150 ms later.
    std::size_t ping = 0;
    while (ping < reads.size() && reads[ping].first != 4) ++ping;
    ASSERT_LT(ping + 1, reads.size());
    EXPECT_GE(reads[ping + 1].second - reads[ping].second, 100'000'000);
    EXPECT_EQ(bytes.Seen, chunks.Seen);
}

// ---------------------------------------------------------------- writes

TEST_P(PortSessionTest, WritesFromEverywhereGoOutWholeInTheOrderMade) {
    TPty pty;
    TPortSession session(Loop.Poster(), Host(), On(pty.SlavePath()));
    TRecorder echo;  // writes from inside a callback join the same queue
    session.Subscribe(&echo);
    session.Open();
    echo.OnRx = [&](std::string_view b) { session.Write("<" + std::string(b) + ">"); };

    std::string expected;
    std::vector<int> doneOrder;
    const std::string big =
        Pattern(std::size_t{200} * 1024);  // outruns the pty: the rest waits in the queue
    session.Write(big, false, [&] { doneOrder.push_back(0); });
    expected += big;
    for (int i = 1; i <= 50; ++i) {
        const std::string piece = "#" + std::to_string(i) + ";";
        session.Write(piece, false, [&doneOrder, i] { doneOrder.push_back(i); });
        expected += piece;
    }
    std::string got;
    std::thread reader([&] {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (got.size() < expected.size() && std::chrono::steady_clock::now() < end)
            got += pty.ReceiveAvailable(50ms);
    });
    ASSERT_TRUE(Until([&] { return doneOrder.size() == 51; }));
    reader.join();
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    for (int i = 0; i <= 50; ++i) EXPECT_EQ(doneOrder[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(echo.Sent == expected);

    pty.Send("x");  // the echo consumer's write goes out through the queue too
    ASSERT_TRUE(Until([&] { return echo.Sent.ends_with("<x>"); }));
    EXPECT_EQ(pty.Receive(3), "<x>");
}

TEST_P(PortSessionTest, WriteOnAClosedPortThrowsAndQueuesNothing) {
    TPortSession session(Loop.Poster(), Host(), On("loop://"));
    try {
        session.Write("abc");
        FAIL() << "no error";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Kind(), TComErrorKind::IO);
    }
    EXPECT_TRUE(session.Queue().Idle());
}

TEST_P(PortSessionTest, WriteNowTakesWhatTheDeviceTakesOrWaitsItsTurn) {
    TPty pty;
    TPortSession session(Loop.Poster(), Host(), On(pty.SlavePath()));
    TRecorder rec;
    session.Subscribe(&rec);
    EXPECT_THROW(session.WriteNow("p"), EComPort);
    session.Open();
    EXPECT_EQ(session.WriteNow("probe"), 5u);  // nothing queued: out at once
    EXPECT_EQ(rec.Sent, "probe");
    EXPECT_TRUE(session.Queue().Idle());
    EXPECT_EQ(pty.Receive(5), "probe");

    // The device stalls with a write queued: a further one waits its turn whole.
    const std::string big = Pattern(std::size_t{256} * 1024);
    session.Write(big);
    ASSERT_FALSE(session.Queue().Idle());
    EXPECT_EQ(session.WriteNow("#"), 1u);
    std::string got;
    std::thread reader([&] {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (got.size() < big.size() + 1 && std::chrono::steady_clock::now() < end)
            got += pty.ReceiveAvailable(50ms);
    });
    ASSERT_TRUE(Until([&] { return session.Queue().Idle(); }));
    reader.join();
    EXPECT_TRUE(got == big + "#");
    EXPECT_TRUE(rec.Sent == "probe" + big + "#");
}

TEST_P(PortSessionTest, AStalledDeviceTimesOutWithTheByteCountWhileTheLoopRuns) {
    TPty pty;  // the device never reads
    TPortSession session(Loop.Poster(), Host(), On(pty.SlavePath()));
    TRecorder rec;
    session.Subscribe(&rec);
    session.Open();
    // Fill the terminal's buffers from a second descriptor until they take
    // no more, also after the kernel moved what it could to the master side.
    const int fill = ::open(pty.SlavePath().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    ASSERT_GE(fill, 0);
    const std::string block(4096, 'f');
    for (int refused = 0; refused < 10;) {
        if (::write(fill, block.data(), block.size()) > 0) {
            refused = 0;
        } else {
            ++refused;
            std::this_thread::sleep_for(20ms);
        }
    }
    ::close(fill);

    int ticks = 0;
    Loop.AddTimer(20ms, [&] { ++ticks; });
    bool done = false;
    session.Write("abc", false, [&] { done = true; });
    ASSERT_TRUE(Until([&] { return rec.Has(TSessionEvent::TKind::SendFailed); }, 30s))
        << "done " << done << " ticks " << ticks << " sent " << rec.Sent.size();
    const TSendFailure& f = *rec.Find(TSessionEvent::TKind::SendFailed)->Failure;
    EXPECT_TRUE(f.TimedOut);
    EXPECT_EQ(f.Size, 3u);
    EXPECT_EQ(f.Written, 0u);
    EXPECT_NE(FailureMessage(f).find("0 of 3 bytes"), std::string::npos) << FailureMessage(f);
    EXPECT_FALSE(done);
    EXPECT_GT(ticks, 10) << "the loop was held while the write waited";
    EXPECT_TRUE(session.Queue().Idle());
    EXPECT_TRUE(session.Connected());  // a time-out does not close the port
}

TEST_P(PortSessionTest, AFileGoesOutThroughTheSameQueueAndEndsWithAnEvent) {
    TPortSession session(Loop.Poster(), Host(), On("loop://"));
    TRecorder rec;
    session.Subscribe(&rec);
    session.Open();
    std::string file(std::size_t{100} * 1024, 'a');
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('a' + i % 26);
    std::size_t at = 0;
    ASSERT_TRUE(session.StartFile({[&](std::string& block, std::string&) {
        if (at == file.size()) return TFileBlocks::TState::End;
        block = file.substr(at, 256);
        at += block.size();
        return TFileBlocks::TState::Block;
    }}));
    session.Write("!");  // a foreground write goes out between two blocks
    ASSERT_TRUE(Until([&] { return rec.Has(TSessionEvent::TKind::FileEnd); }));
    const TFileEnd& end = *rec.Find(TSessionEvent::TKind::FileEnd)->File;
    EXPECT_EQ(end.Kind, TFileEnd::TKind::Done);
    EXPECT_EQ(end.Bytes, file.size());
    ASSERT_TRUE(Until([&] { return rec.Rx.size() == file.size() + 1; }));
    std::string withoutMark = rec.Rx;
    const std::size_t mark = withoutMark.find('!');
    ASSERT_NE(mark, std::string::npos);
    EXPECT_EQ(mark % 256, 0u) << "the write cut into a block";
    EXPECT_TRUE(withoutMark.erase(mark, 1) == file);
}

// ---------------------------------------------------------------- drain

TEST_P(PortSessionTest, DrainWaitsUntilTheDeviceTookEverything) {
    TPty pty;
    TPortSession session(Loop.Poster(), Host(), On(pty.SlavePath()));
    session.Open();
    const std::string data = Pattern(std::size_t{256} * 1024);
    session.Write(data);
    std::optional<bool> drained;
    session.WhenDrained([&](bool ok) { drained = ok; });
    Loop.RunFor(300ms);
    EXPECT_FALSE(drained) << "drained while the device held back";

    std::string got;
    std::thread reader([&] {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (got.size() < data.size() && std::chrono::steady_clock::now() < end)
            got += pty.ReceiveAvailable(100ms);
    });
    ASSERT_TRUE(Until([&] { return drained.has_value(); }));
    EXPECT_TRUE(*drained);
    reader.join();
    EXPECT_TRUE(got == data);
}

TEST_P(PortSessionTest, DrainAsksTheDeviceBufferUntilItIsEmpty) {
    TPortSession session(Loop.Poster(), Host(), On("loop://"));
    int left = 3;
    int asked = 0;
    session.SetOutputProbe([&]() -> std::optional<std::size_t> {
        ++asked;
        return static_cast<std::size_t>(left > 0 ? left-- : 0);
    });
    session.Open();
    session.Write("abc");
    std::optional<bool> drained;
    session.WhenDrained([&](bool ok) { drained = ok; });
    ASSERT_TRUE(Until([&] { return drained.has_value(); }));
    EXPECT_TRUE(*drained);
    EXPECT_EQ(asked, 4);
}

TEST_P(PortSessionTest, DrainFailsWhenThePortClosesFirst) {
    TPty pty;  // never reads: the write cannot finish
    TPortSession session(Loop.Poster(), Host(), On(pty.SlavePath()));
    TRecorder rec;
    session.Subscribe(&rec);
    session.Open();
    session.Write(Pattern(std::size_t{256} * 1024));
    std::optional<bool> drained;
    session.WhenDrained([&](bool ok) { drained = ok; });
    Loop.RunFor(100ms);
    session.Close();
    ASSERT_TRUE(Until([&] { return drained.has_value(); }));
    EXPECT_FALSE(*drained);
    EXPECT_TRUE(session.Queue().Idle());
}

// Drain by the port's own answer: a pty:// pair waits for the program on its
// other side to read, loop:// ends once the bytes came back, tcp:// waits
// for a server that reads slowly until it holds every byte.
TEST_P(PortSessionTest, DrainWaitsForAPseudoTerminalPairsReader) {
    TPortSession session(Loop.Poster(), Host(), On("pty://"));
    session.Open();
    const std::string peer = session.Port().PeerPath();
    const int reader = ::open(peer.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << peer;
    const std::string data = Pattern(300);  // fits the terminal's buffers: the queue empties
    session.Write(data);
    std::optional<bool> drained;
    session.WhenDrained([&](bool ok) { drained = ok; });
    ASSERT_TRUE(Until([&] { return session.Queue().Idle(); }));
    Loop.RunFor(300ms);
    EXPECT_FALSE(drained) << "drained while the reader had read nothing";

    std::string got;
    ASSERT_TRUE(Until([&] {
        char buf[512];
        const ssize_t r = ::read(reader, buf, sizeof buf);
        if (r > 0) got.append(buf, static_cast<std::size_t>(r));
        return drained.has_value();
    }));
    EXPECT_TRUE(*drained);
    EXPECT_TRUE(got == data);
    ::close(reader);
}

TEST_P(PortSessionTest, DrainEndsOnLoopBackOnceTheBytesCameBack) {
    TPortSession session(Loop.Poster(), Host(), On("loop://"));
    TRecorder rec;
    session.Subscribe(&rec);
    session.Open();
    const std::string data = Pattern(std::size_t{200} * 1024);
    session.Write(data);
    std::optional<bool> drained;
    std::size_t receivedAtDrain = 0;
    session.WhenDrained([&](bool ok) {
        drained = ok;
        receivedAtDrain = rec.Rx.size() + session.Port().InputCount();
    });
    ASSERT_TRUE(Until([&] { return drained.has_value(); }));
    EXPECT_TRUE(*drained);
    EXPECT_EQ(receivedAtDrain, data.size());
    ASSERT_TRUE(Until([&] { return rec.Rx.size() == data.size(); }));
    EXPECT_TRUE(rec.Rx == data);
}

TEST_P(PortSessionTest, DrainWaitsForASlowTcpServer) {
    // A server with a small receive buffer that reads nothing at first.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    const int small = 4096;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);

    TPortSession session(Loop.Poster(), Host(),
                         On("tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port))));
    session.Open();
    int server = -1;
    ASSERT_TRUE(Until([&] {
        if (server < 0) server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        return server >= 0;
    }));
    const std::string data = Pattern(1 << 20);
    session.Write(data);
    std::optional<bool> drained;
    std::size_t heldAtDrain = 0;
    std::mutex lock;  // the count of bytes read and the bytes in hand move together
    std::size_t got = 0;
    session.WhenDrained([&](bool ok) {
        drained = ok;
        std::lock_guard<std::mutex> g(lock);
        int inKernel = 0;
        ioctl(server, FIONREAD, &inKernel);
        heldAtDrain = got + static_cast<std::size_t>(inKernel);
    });
    Loop.RunFor(500ms);
    EXPECT_FALSE(drained) << "drained while the server read nothing";

    std::atomic<bool> stop{false};
    std::string received;
    std::thread reader([&] {
        char buf[4096];
        while (!stop) {
            ssize_t r = 0;
            {
                std::lock_guard<std::mutex> g(lock);
                r = recv(server, buf, sizeof buf, MSG_DONTWAIT);
                if (r > 0) {
                    received.append(buf, static_cast<std::size_t>(r));
                    got += static_cast<std::size_t>(r);
                }
            }
            if (r <= 0) std::this_thread::sleep_for(1ms);
        }
    });
    const bool ended = Until([&] { return drained.has_value(); }, 60s);
    stop = true;
    reader.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*drained);
    EXPECT_EQ(heldAtDrain, data.size()) << "the server did not hold every byte at the drain";
    EXPECT_TRUE(data.compare(0, received.size(), received) == 0);
    ::close(server);
    ::close(listener);
}

// ---------------------------------------------------------------- reconnect

// A device path that stays while the device behind it is replaced: a link
// to a pseudo-terminal, swapped to a new one.
class SessionReconnectTest : public PortSessionTest {
  protected:
    SessionReconnectTest() {
        // mkdtemp writes the final name over the X characters, so this must be an array of its own
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kavlin-session-XXXXXX";
        FDir = mkdtemp(pattern);
    }
    ~SessionReconnectTest() override {
        std::error_code ec;
        fs::remove_all(FDir, ec);
    }
    void PointAt(const TPty& pty) {
        std::error_code ec;
        fs::remove(Link(), ec);
        fs::create_symlink(pty.SlavePath(), Link());
    }
    // The adapter is pulled: the device goes, and so does its name (a
    // pseudo-terminal's number is reused at once by the next one opened,
    // maybe another test's, so the old name must not lead anywhere).
    void Unplug(TPty& pty) {
        pty.CloseMaster();
        std::error_code ec;
        fs::remove(Link(), ec);
    }
    std::string Link() const { return FDir + "/ttyTEST"; }
    std::string FDir;
};

TEST_P(SessionReconnectTest, ALostDeviceIsReopenedUnderItsName) {
    auto first = std::make_unique<TPty>();
    PointAt(*first);
    TPortSession session(Loop.Poster(), Host(), On(Link()));
    session.SetReconnect(true);
    TRecorder rec;
    session.Subscribe(&rec);
    session.Open();
    first->Send("one");
    ASSERT_TRUE(Until([&] { return rec.Rx == "one"; }));

    Unplug(*first);
    ASSERT_TRUE(Until([&] { return rec.Has(TSessionEvent::TKind::Error); }));
    EXPECT_EQ(rec.Trace, "[Opened]one[Closed][Waiting][Error]");
    EXPECT_TRUE(session.Waiting());
    Loop.RunFor(600ms);  // checks find no device
    EXPECT_FALSE(session.Connected());

    TPty second;  // plugged in again: the same name leads to a new device
    PointAt(second);
    ASSERT_TRUE(Until([&] { return session.Connected(); }));
    EXPECT_EQ(rec.Trace, "[Opened]one[Closed][Waiting][Error][Opened][Back]");
    second.Send("two");
    ASSERT_TRUE(Until([&] { return rec.Rx == "onetwo"; }));
    session.Write("k");
    EXPECT_EQ(second.Receive(1), "k");
}

TEST_P(SessionReconnectTest, CloseWhileWaitingEndsTheWait) {
    auto first = std::make_unique<TPty>();
    PointAt(*first);
    TPortSession session(Loop.Poster(), Host(), On(Link()));
    session.SetReconnect(true);
    TRecorder rec;
    session.Subscribe(&rec);
    session.Open();
    Unplug(*first);
    ASSERT_TRUE(Until([&] { return session.Waiting(); }));
    session.Close();
    EXPECT_FALSE(session.Waiting());
    EXPECT_TRUE(rec.Has(TSessionEvent::TKind::WaitEnded));
    TPty second;
    PointAt(second);
    Loop.RunFor(700ms);
    EXPECT_FALSE(session.Connected());
}

TEST_P(SessionReconnectTest, ADeviceMissingAtConnectIsWaitedForAndFound) {
    TPortSession session(Loop.Poster(), Host(), On(Link()));  // nothing behind the name yet
    TRecorder rec;
    session.Subscribe(&rec);
    EXPECT_THROW(session.Open(), EComPort);
    EXPECT_FALSE(session.WaitForDevice());  // reconnect off: nothing to wait for
    EXPECT_EQ(rec.Trace, "");

    session.SetReconnect(true);
    try {
        session.Open();
        FAIL() << "opened";
    } catch (const EComPort& e) {
        ASSERT_EQ(e.Kind(), TComErrorKind::Missing);
    }
    ASSERT_TRUE(session.WaitForDevice());
    EXPECT_EQ(rec.Trace, "[Waiting]");
    EXPECT_TRUE(session.Waiting());
    EXPECT_FALSE(session.WaitAfterLoss());
    Loop.RunFor(300ms);
    EXPECT_FALSE(session.Connected());

    TPty pty;
    PointAt(pty);
    session.Hint();  // the hot-plug signal: looked for at once
    ASSERT_TRUE(Until([&] { return session.Connected(); }));
    EXPECT_EQ(rec.Trace, "[Waiting][Opened][Back]");
    EXPECT_TRUE(rec.Find(TSessionEvent::TKind::Opened)->Reconnect);
    EXPECT_FALSE(session.WaitAfterLoss());
}

// A consumer learns at Closed that a wait follows (and at Opened that the
// port is back), and may end the wait right there: the events stay in order.
TEST_P(SessionReconnectTest, ClosedAndOpenedSayWhetherAWaitOrABackFollows) {
    auto first = std::make_unique<TPty>();
    PointAt(*first);
    TPortSession session(Loop.Poster(), Host(), On(Link()));
    session.SetReconnect(true);
    TRecorder rec, ender;
    session.Subscribe(&rec);
    session.Subscribe(&ender);
    std::vector<bool> waitingAtClosed;
    rec.OnEv = [&](const TSessionEvent& e) {
        if (e.Kind == TSessionEvent::TKind::Closed) waitingAtClosed.push_back(session.Waiting());
    };
    session.Open();
    EXPECT_FALSE(rec.Find(TSessionEvent::TKind::Opened)->Reconnect);
    Unplug(*first);
    ASSERT_TRUE(Until([&] { return rec.Has(TSessionEvent::TKind::Error); }));
    ASSERT_EQ(waitingAtClosed, std::vector<bool>{true});
    EXPECT_TRUE(rec.Find(TSessionEvent::TKind::Closed)->Reconnect);
    EXPECT_TRUE(session.WaitAfterLoss());
    TPty second;
    PointAt(second);
    ASSERT_TRUE(Until([&] { return session.Connected(); }));
    EXPECT_TRUE(rec.Trace.ends_with("[Opened][Back]")) << rec.Trace;
    std::vector<bool> reopened;
    for (const auto& e : rec.Events)
        if (e.Kind == TSessionEvent::TKind::Opened) reopened.push_back(e.Reconnect);
    EXPECT_EQ(reopened, (std::vector<bool>{false, true}));

    // A close by the user: no wait follows.
    session.Close();
    EXPECT_TRUE(rec.Trace.ends_with("[Back][Closed]")) << rec.Trace;
    EXPECT_EQ(waitingAtClosed, (std::vector<bool>{true, false}));

    // Ended from inside Closed: the Waiting still comes before WaitEnded.
    session.Open();
    ender.OnEv = [&](const TSessionEvent& e) {
        if (e.Kind == TSessionEvent::TKind::Closed) session.EndWaiting();
    };
    rec.Trace.clear();
    Unplug(second);
    ASSERT_TRUE(Until([&] { return rec.Has(TSessionEvent::TKind::WaitEnded); }));
    Loop.RunFor(50ms);
    EXPECT_EQ(rec.Trace, "[Closed][Waiting][WaitEnded][Error]");
    EXPECT_FALSE(session.Waiting());
}

TEST_P(PortSessionTest, WithoutReconnectALostPortStaysClosed) {
    auto pty = std::make_unique<TPty>();
    TPortSession session(Loop.Poster(), Host(), On(pty->SlavePath()));
    TRecorder rec;
    session.Subscribe(&rec);
    session.Open();
    pty->CloseMaster();
    ASSERT_TRUE(Until([&] { return rec.Has(TSessionEvent::TKind::Error); }));
    EXPECT_EQ(rec.Trace, "[Opened][Closed][Error]");
    EXPECT_FALSE(session.Waiting());
}

// ---------------------------------------------------------------- callbacks

TEST_P(PortSessionTest, SubscribeAndUnsubscribeInsideACallbackAreSafe) {
    TPty pty;
    TPortSession session(Loop.Poster(), Host(), On(pty.SlavePath()));
    TRecorder quitter, late, bytes(true), stays;
    session.Subscribe(&quitter);
    session.Subscribe(&bytes);
    session.Subscribe(&stays);
    session.Open();
    quitter.OnRx = [&](std::string_view) {
        session.Unsubscribe(&quitter);  // itself
        session.Subscribe(&late);       // gets the next chunk, not this one
    };
    bytes.OnRx = [&](std::string_view) {
        if (bytes.Rx.size() == 2) session.Unsubscribe(&bytes);  // in the middle of a chunk
    };
    pty.Send("abcd");
    ASSERT_TRUE(Until([&] { return stays.Rx == "abcd"; }));
    pty.Send("efgh");
    ASSERT_TRUE(Until([&] { return stays.Rx == "abcdefgh"; }));
    EXPECT_EQ(quitter.Rx, "abcd");
    EXPECT_EQ(late.Rx, "efgh");
    EXPECT_EQ(bytes.Rx, "ab");
}

TEST_P(PortSessionTest, CloseInsideACallbackComesAfterTheChunkForEveryone) {
    TPty pty;
    TPortSession session(Loop.Poster(), Host(), On(pty.SlavePath()));
    TRecorder closer, bytes(true), after;
    session.Subscribe(&closer);
    session.Subscribe(&bytes);
    session.Subscribe(&after);
    session.Open();
    closer.OnRx = [&](std::string_view) { session.Close(); };
    pty.Send("wxyz");
    ASSERT_TRUE(Until([&] { return after.Has(TSessionEvent::TKind::Closed); }));
    EXPECT_EQ(closer.Trace, "[Opened]wxyz[Closed]");
    EXPECT_EQ(bytes.Trace, closer.Trace);
    EXPECT_EQ(after.Trace, closer.Trace);
    EXPECT_EQ(after.Find(TSessionEvent::TKind::Closed)->Reason, TCloseReason::User);
}

TEST_P(PortSessionTest, AThrowingConsumerKeepsNothingFromTheOthersAndLeavesTheLoop) {
    TPty pty;
    TPortSession session(Loop.Poster(), Host(), On(pty.SlavePath()));
    TRecorder thrower, after;
    session.Subscribe(&thrower);
    session.Subscribe(&after);
    session.Open();
    thrower.OnRx = [&](std::string_view) {
        thrower.OnRx = nullptr;
        session.Close();  // queued behind the chunk under way
        throw std::runtime_error("consumer failed");
    };
    pty.Send("ab");
    EXPECT_THROW(Until([&] { return after.Has(TSessionEvent::TKind::Closed); }),
                 std::runtime_error);
    ASSERT_TRUE(Until([&] { return after.Has(TSessionEvent::TKind::Closed); }));
    EXPECT_EQ(thrower.Trace, "[Opened]ab[Closed]");
    EXPECT_EQ(after.Trace, thrower.Trace);  // the chunk under way still reached it
}

std::string PlaceName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "OnTheLoop" : "OwnThreads";
}
INSTANTIATE_TEST_SUITE_P(Place, PortSessionTest, ::testing::Bool(), PlaceName);
INSTANTIATE_TEST_SUITE_P(Place, SessionReconnectTest, ::testing::Bool(), PlaceName);

}  // namespace
