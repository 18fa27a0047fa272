// Flow over network ports against a TCP server the test owns: a port whose
// reader is held makes the server wait instead of losing bytes; a server that
// floods Telnet requests and never reads is not answered without bound; a
// server that takes no data is a write time-out, not a closed connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "serial/ComPort.h"
#include "serial/UiQueue.h"
#include "serial/net/NetLink.h"
#include "serial/net/Telnet.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Listens on 127.0.0.1 (a free port); the accepted socket keeps the small
// receive buffer set here, so the server's kernel holds little of what the
// port sends.
class TServer {
  public:
    TServer() {
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        setsockopt(FListen, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            listen(FListen, 1) == 0 &&
            getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            FPort = ntohs(a.sin_port);
        }
    }
    ~TServer() {
        if (FClient >= 0) close(FClient);
        if (FListen >= 0) close(FListen);
    }
    int Port() const { return FPort; }
    std::string Url(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(FPort);
    }
    // The client's socket (non-blocking), or -1 when none came within 10 s.
    int Accept() {
        pollfd p{FListen, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return -1;
        FClient = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        return FClient;
    }

  private:
    int FListen = -1;
    int FPort = 0;
    int FClient = -1;
};

// Sends head, then total bytes made by next(i), as fast as the client takes
// them, on a thread of its own; never reads.
class TFlood {
  public:
    template <class F>
    TFlood(int fd, std::string head, std::uint64_t total, F next)
        : FThread([this, fd, head = std::move(head), total, next] {
              std::string block;
              std::uint64_t made = 0;
              std::size_t at = 0;
              std::string pending = head;
              while (!FStop.load()) {
                  if (at == pending.size()) {
                      if (made == total) break;
                      pending.clear();
                      at = 0;
                      while (pending.size() < 65536 && made < total) pending += next(made++);
                  }
                  const ssize_t w = send(fd, pending.data() + at, pending.size() - at,
                                         MSG_DONTWAIT | MSG_NOSIGNAL);
                  if (w > 0) {
                      at += static_cast<std::size_t>(w);
                      FSent += static_cast<std::uint64_t>(w);
                      FWaitedMs.store(0);
                      continue;
                  }
                  if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
                  pollfd p{fd, POLLOUT, 0};
                  if (poll(&p, 1, 50) == 0) FWaitedMs += 50;
              }
              FDone.store(at == pending.size() && made == total);
              FEnded.store(true);
          }) {}
    ~TFlood() {
        FStop.store(true);
        FThread.join();
    }
    bool Done() const { return FDone.load(); }    // everything went out
    bool Ended() const { return FEnded.load(); }  // done, failed or stopped
    std::uint64_t Sent() const { return FSent.load(); }
    // How long the present send has been waiting for room.
    int WaitedMs() const { return FWaitedMs.load(); }

  private:
    std::atomic<bool> FStop{false};
    std::atomic<bool> FDone{false};
    std::atomic<bool> FEnded{false};
    std::atomic<std::uint64_t> FSent{0};
    std::atomic<int> FWaitedMs{0};
    std::thread FThread;
};

template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() >= until) return pred();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The flood's data byte at position i: never 0xFF, so Telnet carries it as is.
char Pattern(std::uint64_t i) {
    return static_cast<char>(i % 251);
}

std::string Neg(std::uint8_t verb, std::uint8_t option) {
    return Telnet::Negotiation(verb, option);
}

}  // namespace

// The port's reader is held (the UI thread busy) while the server floods: the
// receive store fills, the port stops reading, TCP makes the server wait; once
// the reader goes on, every byte arrives in order and nothing is reported lost.
TEST(NetFlowTest, HeldReaderMakesTheServerWaitAndLosesNothing) {
    constexpr std::size_t kLimit = 256u << 10;
    constexpr std::uint64_t kTotal = 16u << 20;  // beyond the store, the link and TCP's buffers
    const struct {
        const char* Scheme;
        std::string Head;  // what the server sends first
    } cases[] = {{"tcp", ""}, {"rfc2217", Neg(Telnet::DO, Telnet::OPT_COM_PORT)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Scheme);
        TServer server;
        ASSERT_NE(server.Port(), 0);
        TUiQueue ui;
        TComPort port(ui.Poster());
        port.SetRxBufferLimit(kLimit);
        std::uint64_t received = 0;
        std::uint64_t wrong = 0;
        std::uint64_t firstWrong = 0;
        std::uint64_t lost = 0;
        std::vector<std::string> errors;
        port.OnRxChar = [&](std::size_t n) {
            for (char b : port.Read(n)) {
                if (b != Pattern(received) && wrong++ == 0) firstWrong = received;
                ++received;
            }
        };
        port.OnRxGap = [&](std::uint64_t n) { lost += n; };
        port.OnError = [&](const EComPort& e) { errors.push_back(e.what()); };
        port.SetPort(server.Url(c.Scheme));
        port.Open();
        const int client = server.Accept();
        ASSERT_GE(client, 0);
        TFlood flood(client, c.Head, kTotal, Pattern);

        // Held: nothing is pumped until the server sent everything (a port
        // that drops bytes) or has waited a while with the store full.
        ASSERT_TRUE(WaitFor(
            [&] {
                return flood.Ended() || (port.InputCount() >= kLimit && flood.WaitedMs() >= 500);
            },
            60s));
        EXPECT_TRUE(ui.PumpUntil([&] { return received >= kTotal || lost > 0; }, 60s))
            << received << " of " << kTotal << " bytes arrived";
        EXPECT_EQ(lost, 0u);
        EXPECT_EQ(received, kTotal);
        EXPECT_EQ(wrong, 0u) << "first wrong byte at " << firstWrong;
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_TRUE(port.Connected());
        port.Close();
    }
}

// A server that sends option requests and never reads: the port stops
// reading once its unsent answers reach a bound, so the server's sends stall
// instead of the answers piling up in the port.
TEST(NetFlowTest, TelnetAnswersToAServerThatNeverReadsAreBounded) {
    constexpr std::uint64_t kRequests = (64u << 20) / 3;  // 64 MB of IAC DO ECHO
    TServer server;
    ASSERT_NE(server.Port(), 0);
    TUiQueue ui;
    TComPort port(ui.Poster());
    port.OnRxChar = [&](std::size_t n) { port.Read(n); };
    port.SetPort(server.Url("rfc2217"));
    port.Open();
    const int client = server.Accept();
    ASSERT_GE(client, 0);
    std::string request = Neg(Telnet::DO, Telnet::OPT_ECHO);  // answered IAC WONT ECHO
    TFlood flood(client, Neg(Telnet::DO, Telnet::OPT_COM_PORT), kRequests,
                 [&request](std::uint64_t) { return request; });
    const auto until = Clock::now() + 60s;
    while (!flood.Ended() && flood.WaitedMs() < 1000 && Clock::now() < until) ui.PumpFor(20ms);
    EXPECT_FALSE(flood.Done()) << "the port took all " << flood.Sent() << " bytes of requests";
    EXPECT_GE(flood.WaitedMs(), 1000);
    EXPECT_LT(flood.Sent(), kRequests * request.size());
    port.Close();
}

namespace {

class TRawBytes : public TNetProtocol {
  public:
    void FromNetwork(const char* p, std::size_t n, std::string& toLocal, std::string&) override {
        toLocal.append(p, n);
    }
    void ToNetwork(const char* p, std::size_t n, std::string& toNet) override {
        toNet.append(p, n);
    }
};

// Writes up to n bytes through the link's port end until it takes none for a
// second; returns the count taken.
std::size_t WriteWhileTaken(TNetLink& link, std::size_t n) {
    const std::string data(n, 'x');
    std::size_t done = 0;
    auto idleSince = Clock::now();
    while (done < n && Clock::now() - idleSince < 1s) {
        const long w = link.Write(data.data() + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            idleSince = Clock::now();
        } else if (w < 0) {
            break;
        } else {
            pollfd p{link.PollFd(), POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
    return done;
}

// Reads the port end until the link's failure; its code, or 0 after the time-out.
int WaitFailure(TNetLink& link, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    char buf[4096];
    while (Clock::now() < until) {
        pollfd p{link.PollFd(), POLLIN, 0};
        poll(&p, 1, 100);
        const long r = link.Read(buf, sizeof buf);
        if (r < 0 && r != -EINTR) return static_cast<int>(-r);
    }
    return 0;
}

}  // namespace

// A server that accepts and never reads, with bytes waiting to go out: a
// write time-out naming the bytes that did not go out (the time-out is
// shortened here; the port's links use 15 s).
TEST(NetFlowTest, ServerThatTakesNoDataIsAWriteTimeout) {
    TServer server;
    ASSERT_NE(server.Port(), 0);
    TNetTimeouts t;
    t.Stall = 1500ms;
    TNetLink link("127.0.0.1", static_cast<std::uint16_t>(server.Port()),
                  std::make_unique<TRawBytes>(), t);
    link.Start("tcp://127.0.0.1");
    ASSERT_GE(server.Accept(), 0);
    ASSERT_TRUE(WaitFor([&] { return link.Connected(); }, 10s));
    const std::size_t written = WriteWhileTaken(link, 8u << 20);
    ASSERT_GT(written, 0u);

    EXPECT_EQ(WaitFailure(link, 10s), ETIMEDOUT);
    TComErrorKind kind = TComErrorKind::IO;
    std::string text;
    std::string hint;
    ASSERT_TRUE(link.DescribeFailure(ETIMEDOUT, kind, text, hint));
    EXPECT_EQ(kind, TComErrorKind::Timeout);
    EXPECT_EQ(text, ComMsg::Write);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(hint, m,
                                 std::regex("The server at 127\\.0\\.0\\.1:[0-9]+ took no data for "
                                            "1 s: ([0-9]+) bytes did not go out \\(write "
                                            "time-out\\)\\.")))
        << hint;
    const std::uint64_t left = std::stoull(m[1]);
    EXPECT_GT(left, 0u);
    EXPECT_LE(left, written);
}

// A server that reads slowly takes data all the time: no time-out however
// long the bytes wait.
TEST(NetFlowTest, SlowReaderIsNoWriteTimeout) {
    TServer server;
    ASSERT_NE(server.Port(), 0);
    TNetTimeouts t;
    t.Stall = 1500ms;
    TNetLink link("127.0.0.1", static_cast<std::uint16_t>(server.Port()),
                  std::make_unique<TRawBytes>(), t);
    link.Start("tcp://127.0.0.1");
    const int client = server.Accept();
    ASSERT_GE(client, 0);
    ASSERT_TRUE(WaitFor([&] { return link.Connected(); }, 10s));
    ASSERT_GT(WriteWhileTaken(link, 4u << 20), 0u);
    // 2 KiB every 100 ms for 4 s: far less than is waiting.
    std::uint64_t taken = 0;
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(100ms);
        char buf[2048];
        const ssize_t r = recv(client, buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0) taken += static_cast<std::uint64_t>(r);
    }
    EXPECT_GT(taken, 0u);
    EXPECT_TRUE(link.Connected());
    EXPECT_EQ(link.Failure().Code, 0) << link.Failure().Hint;
}
