// Ports hosted by the session loop (serial/PortHost.h): no thread per port
// (a network port's link handed to the loop once connected), bytes and events
// in stream order, modem lines and breaks from the loop's
// deadlines, break marking switched at once, a vanishing device, and a close
// or reopen from inside a callback.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serial/ComPort.h"
#include "serial/FakeSysCalls.h"
#include "serial/net/NetLink.h"
#include "session/PortSession.h"
#include "session/SessionLoop.h"
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {

std::size_t ThreadCount() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    return n;
}

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// A hosted port with its events written down, "kind@bytes received before".
class HostedPortTest : public ::testing::Test {
  protected:
    HostedPortTest() {
        port.OnAfterClose = [this] { log.push_back("close@" + std::to_string(received.size())); };
        port.OnLinesChanged = [this](const TModemLines& l) {
            log.push_back(std::string("lines:") + (l.CTS ? "C" : "-") + "@" +
                          std::to_string(received.size()));
        };
        port.OnRing = [this] { log.push_back("ring@" + std::to_string(received.size())); };
        port.OnError = [this](const EComPort& e) {
            log.push_back("error:" + std::to_string(static_cast<int>(e.Kind())) + "@" +
                          std::to_string(received.size()));
        };
        port.OnRxChar = [this](std::size_t count) {
            received += port.Read(count);
            if (OnRx) OnRx();
        };
    }
    void OpenOn(const TPty& pty) {
        port.SetPort(pty.SlavePath());
        port.Open();
        log.clear();  // the lamps' update at open
    }
    bool Until(const std::function<bool()>& pred) { return loop.RunUntil(pred, 20s); }

    TSessionLoop loop;
    TComPort port{loop.Poster(), &loop};
    std::vector<std::string> log;
    std::string received;
    std::function<void()> OnRx;
};

// Sixteen sessions on one loop start no thread, and every device's bytes
// reach its own session.
TEST(HostedPorts, ManySessionsOnOneLoopStartNoThread) {
    TSessionLoop loop;
    std::vector<std::unique_ptr<TPty>> pty;
    std::vector<std::unique_ptr<TPortSession>> sessions;
    struct TCollect : TSessionConsumer {
        void OnChunk(std::string_view b, TSessionTime) override { Rx.append(b); }
        void OnEvent(const TSessionEvent&) override {}
        std::string Rx;
    };
    std::vector<TCollect> got(16);
    const std::size_t before = ThreadCount();
    for (std::size_t i = 0; i < got.size(); ++i) {
        pty.push_back(std::make_unique<TPty>());
        TComSettings s;
        s.Port = pty.back()->SlavePath();
        sessions.push_back(std::make_unique<TPortSession>(loop, s));
        sessions.back()->Subscribe(&got[i]);
        sessions.back()->Open();
    }
    EXPECT_EQ(ThreadCount(), before);
    for (std::size_t i = 0; i < got.size(); ++i) pty[i]->Send("port " + std::to_string(i));
    ASSERT_TRUE(loop.RunUntil(
        [&] {
            for (std::size_t i = 0; i < got.size(); ++i)
                if (got[i].Rx != "port " + std::to_string(i)) return false;
            return true;
        },
        20s));
    for (std::size_t i = 0; i < got.size(); ++i) {
        sessions[i]->Write("back " + std::to_string(i));
        EXPECT_EQ(pty[i]->Receive(std::to_string(i).size() + 5), "back " + std::to_string(i));
    }
    EXPECT_EQ(ThreadCount(), before);
    for (auto& s : sessions) s->Close();
}

// A network port on a host: its link's thread connects, then hands the link
// to the loop and ends; bytes go both ways on the loop alone.
TEST(HostedPorts, ANetworkPortNeedsNoThreadOnceConnected) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);

    TSessionLoop loop;
    struct TCollect : TSessionConsumer {
        void OnChunk(std::string_view b, TSessionTime) override { Rx.append(b); }
        void OnEvent(const TSessionEvent& e) override {
            if (e.Kind == TSessionEvent::TKind::Error) Errors.push_back(e.Error->what());
        }
        std::string Rx;
        std::vector<std::string> Errors;
    } got;
    TComSettings s;
    s.Port = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    const std::size_t before = ThreadCount();
    TPortSession session(loop, s);
    session.Subscribe(&got);
    session.Open();
    const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
    ASSERT_TRUE(loop.RunUntil([&] { return ThreadCount() == before; }, 20s))
        << ThreadCount() << " threads, " << before << " before";
    session.Write("ping");
    std::string atServer;
    ASSERT_TRUE(loop.RunUntil(
        [&] {
            char buf[64];
            const ssize_t n = recv(server, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) atServer.append(buf, static_cast<std::size_t>(n));
            return atServer == "ping";
        },
        20s));
    ASSERT_EQ(send(server, "pong", 4, 0), 4);
    ASSERT_TRUE(loop.RunUntil([&] { return got.Rx == "pong"; }, 20s));
    EXPECT_EQ(ThreadCount(), before);
    // The server goes: the port's loss is told as for a device.
    ::close(server);
    ASSERT_TRUE(loop.RunUntil([&] { return !session.Connected(); }, 20s));
    loop.RunFor(50ms);
    ASSERT_EQ(got.Errors.size(), 1u);
    EXPECT_NE(got.Errors[0].find("closed"), std::string::npos) << got.Errors[0];
    ::close(listener);
}

// A link on a host whose server accepts and never reads: the loop's own
// look at the progress ends it as a write time-out (shortened here; ports use
// 15 s), as the link's thread would.
TEST(HostedPorts, ANetworkServerThatTakesNoDataIsAWriteTimeoutOnTheLoop) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    struct TRaw : TNetProtocol {
        void FromNetwork(const char* p, std::size_t n, std::string& toLocal,
                         std::string&) override {
            toLocal.append(p, n);
        }
        void ToNetwork(const char* p, std::size_t n, std::string& toNet) override {
            toNet.append(p, n);
        }
    };
    TSessionLoop loop;
    const TSessionLoop::TId beat = loop.AddTimer(10ms, [] {});  // turns while nothing moves
    TNetTimeouts t;
    t.Stall = 1500ms;
    TNetLink link("127.0.0.1", ntohs(a.sin_port), std::make_unique<TRaw>(), t);
    link.Start("tcp://127.0.0.1", &loop);
    const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
    ASSERT_TRUE(loop.RunUntil([&] { return link.Connected(); }, 10s));
    const std::string data(std::size_t{64} * 1024, 'x');
    std::size_t written = 0;
    auto idleSince = TSessionLoop::Clock::now();
    loop.RunUntil(
        [&] {
            const long w = link.Write(data.data(), data.size());
            if (w > 0) {
                written += static_cast<std::size_t>(w);
                idleSince = TSessionLoop::Clock::now();
            }
            return w < 0 || TSessionLoop::Clock::now() - idleSince > 500ms;
        },
        30s);
    ASSERT_GT(written, 0u);
    ASSERT_TRUE(loop.RunUntil([&] { return link.Failure().Code != 0; }, 10s));
    EXPECT_EQ(link.Failure().Code, ETIMEDOUT);
    EXPECT_EQ(link.Failure().Kind, TComErrorKind::Timeout);
    EXPECT_TRUE(link.Failure().Write);
    loop.Remove(beat);
    link.Stop();
    ::close(server);
    ::close(listener);
}

// The device goes after a burst: every byte first, then one close (Gone)
// and no spinning on the hung-up descriptor.
TEST_F(HostedPortTest, BytesBeforeAVanishedDeviceArriveBeforeTheCloseOnce) {
    TPty pty;
    OpenOn(pty);
    const std::string data = Pattern(300000);
    std::thread feeder([&] { pty.Send(data); });
    const bool all = Until([&] { return received.size() == data.size(); });
    feeder.join();
    ASSERT_TRUE(all) << received.size();
    pty.CloseMaster();
    ASSERT_TRUE(Until([&] { return !port.Connected(); }));
    loop.RunFor(50ms);
    const std::string gone = std::to_string(static_cast<int>(TComErrorKind::Gone));
    EXPECT_EQ(log, (std::vector<std::string>{"lines:-@300000", "close@300000",
                                             "error:" + gone + "@300000"}))
        << ::testing::PrintToString(log);
    EXPECT_TRUE(received == data);
    EXPECT_EQ(port.LastCloseReason(), TCloseReason::Gone);
}

// Modem lines without a thread: looked at from the loop's deadlines (no
// TIOCMIWAIT wait even where the driver has one), a change at its place
// between the bytes, a pulse between two looks caught by the counters.
TEST_F(HostedPortTest, LinesAreLookedAtFromTheLoopAtTheirPlaceInTheStream) {
    TPty pty;
    auto sys = std::make_shared<TFakeSysCalls>();
    sys->CanWait = true;
    sys->CanCount = true;
    port.SetSysCalls(sys);
    OpenOn(pty);
    ASSERT_TRUE(port.HasModemLines());
    pty.Send("A");
    ASSERT_TRUE(Until([&] { return received == "A"; }));
    sys->Lines = TIOCM_CTS;
    ASSERT_TRUE(Until([&] { return !log.empty(); }));
    pty.Send("B");
    ASSERT_TRUE(Until([&] { return received == "AB"; }));
    ++sys->CountRing;
    ASSERT_TRUE(Until([&] { return log.size() >= 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"lines:C@1", "ring@2"}));
    EXPECT_EQ(sys->Waits, 0u);
    // Every TComPort::kLinePollMs: the looks go on, and the loop does not spin.
    const std::size_t looks = sys->LineGets;
    ASSERT_TRUE(Until([&] { return sys->LineGets >= looks + 3; }));
    const std::size_t later = sys->LineGets;
    loop.RunFor(200ms);
    EXPECT_LE(sys->LineGets, later + 50);
    port.Close();
    const std::size_t closed = sys->LineGets;
    loop.RunFor(100ms);
    EXPECT_EQ(sys->LineGets, closed);  // nothing is looked at after the close
}

// A break ends from a deadline of the loop; room to write is reported once
// per request.
TEST_F(HostedPortTest, BreakEndsAndRoomToWriteIsReportedFromTheLoop) {
    TPty pty;
    auto sys = std::make_shared<TFakeSysCalls>();
    port.SetSysCalls(sys);
    OpenOn(pty);
    port.SendBreak(30);
    EXPECT_EQ(sys->Breaks, 1u);
    EXPECT_EQ(sys->BreakEnds, 0u);
    ASSERT_TRUE(Until([&] { return sys->BreakEnds == 1u; }));
    int writable = 0;
    port.OnWritable = [&] { ++writable; };
    port.WatchWritable(true);
    ASSERT_TRUE(Until([&] { return writable == 1; }));
    loop.RunFor(50ms);
    EXPECT_EQ(writable, 1);
}

// Breaks asked for on an open hosted port: the marking switches at the
// loop's next turn, before any byte comes, also on a device that shows no
// modem lines (no deadline to wait for), so a break in the first bytes is a
// break and not a NUL byte.
TEST_F(HostedPortTest, BreakMarkingSwitchesBeforeTheFirstBytes) {
    TPty pty;
    auto sys = std::make_shared<TFakeSysCalls>();
    sys->LooksLikeUart = true;  // a pseudo-terminal never receives a break
    sys->HasLines = false;
    port.SetSysCalls(sys);
    port.OnBreak = [this] { received += "<BREAK>"; };
    OpenOn(pty);
    ASSERT_TRUE(port.CanReportBreaks());
    port.SetReportBreaks(true);
    const auto marked = [&] {
        const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        const bool ok = fd >= 0 && tcgetattr(fd, &t) == 0 && (t.c_iflag & PARMRK) != 0;
        if (fd >= 0) ::close(fd);
        return ok;
    };
    ASSERT_TRUE(Until(marked));
    sys->InjectRead(std::string("\xff\0\0", 3));
    pty.Send("x");
    ASSERT_TRUE(Until([&] { return received.size() >= 8; }));
    EXPECT_EQ(received, "<BREAK>x");
}

// A handler may close the port, or close and reopen it, while the loop is
// inside the port's own callback.
TEST_F(HostedPortTest, CloseAndReopenFromInsideTheDelivery) {
    TPty pty;
    OpenOn(pty);
    OnRx = [&] {
        OnRx = nullptr;
        port.Close();
        port.Open();
    };
    pty.Send("one");
    ASSERT_TRUE(Until([&] { return received == "one"; }));
    EXPECT_TRUE(port.Connected());
    pty.Send("two");
    ASSERT_TRUE(Until([&] { return received == "onetwo"; }));
    OnRx = [&] { port.Close(); };
    pty.Send("three");
    ASSERT_TRUE(Until([&] { return !port.Connected(); }));
    pty.Send("four");
    loop.RunFor(50ms);
    EXPECT_EQ(received.substr(0, 6), "onetwo");
    EXPECT_EQ(received.find("four"), std::string::npos);
}

}  // namespace
