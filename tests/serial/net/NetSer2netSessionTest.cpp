// The RFC 2217 client session against the real ser2net, through a plain
// socket: the protocol as a real server speaks it, before any port code.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "serial/net/Rfc2217.h"
#include "support/Pty.h"
#include "support/Ser2net.h"

using namespace std::chrono_literals;

namespace {

int Connect(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

void SendAll(int s, const std::string& b) {
    std::size_t done = 0;
    while (done < b.size()) {
        const ssize_t w = send(s, b.data() + done, b.size() - done, MSG_NOSIGNAL);
        if (w <= 0) return;
        done += static_cast<std::size_t>(w);
    }
}

// Feeds the session from the socket until pred() holds or the time-out passed.
template <class Pred>
bool Pump(int s, TRfc2217Session& session, std::string& data, Pred pred,
          std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        SendAll(s, session.TakeOutgoing());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50))) > 0) {
            char buf[4096];
            const ssize_t r = recv(s, buf, sizeof buf, 0);
            if (r <= 0) return pred();
            session.Receive(buf, static_cast<std::size_t>(r), data);
        }
    }
    SendAll(s, session.TakeOutgoing());
    return true;
}

std::string AllBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

TEST(NetSer2netSession, NegotiatesSetsTheLineAndCarriesEveryByte) {
    TPty pty;
    pty.HoldSlave();
    TSer2net server(pty.SlavePath());
    ASSERT_TRUE(server.Ok()) << server.Problem();
    const int s = Connect(server.TelnetPort());
    ASSERT_GE(s, 0);

    TRfc2217Session session;
    TRfc2217Line line;
    line.Baud = 19200;
    line.Parity = 3;  // even
    line.StopSize = 2;
    line.DataSize = 7;
    session.Start(line, true, true);
    std::string data;
    ASSERT_TRUE(Pump(s, session, data,
                     [&] {
                         return session.State() == TRfc2217Session::TState::Ready &&
                                session.Confirmed().StopSize;
                     }))
        << "state " << static_cast<int>(session.State());
    // ser2net answers with what its device now uses.
    EXPECT_EQ(session.Confirmed().Baud, 19200u);
    EXPECT_EQ(session.Confirmed().DataSize, 7);
    EXPECT_EQ(session.Confirmed().Parity, 3);
    EXPECT_EQ(session.Confirmed().StopSize, 2);
    // Speed and stop bits reach the device. (The Linux pseudo-terminal driver
    // keeps CS8 and clears PARENB whatever is asked, so the server's answers
    // above are what shows data size and parity.)
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    termios t{};
    for (;;) {
        tcgetattr(pty.MasterFd(), &t);
        if (cfgetospeed(&t) == B19200 && (t.c_cflag & CSTOPB) != 0) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "settings did not arrive: speed " << cfgetospeed(&t) << " cflag " << std::hex
            << t.c_cflag;
        std::this_thread::sleep_for(10ms);
    }
    // A pseudo-terminal has no modem lines: ser2net leaves SET-CONTROL unanswered.
    Pump(
        s, session, data, [] { return false; }, 300ms);
    EXPECT_FALSE(session.HasModemLines());

    // Back to 8 bits for the byte test.
    line.DataSize = 8;
    line.Parity = 1;
    session.SetLine(line);
    Pump(
        s, session, data, [] { return false; }, 200ms);
    const std::string all = AllBytes();
    session.SendData(all.data(), all.size());
    SendAll(s, session.TakeOutgoing());
    EXPECT_EQ(pty.Receive(all.size()), all);
    pty.Send(all);
    data.clear();
    ASSERT_TRUE(Pump(s, session, data, [&] { return data.size() >= all.size(); }));
    EXPECT_EQ(data, all);
    close(s);
}

TEST(NetSer2netSession, RawPortCarriesEveryByte) {
    TPty pty;
    pty.HoldSlave();
    TSer2net server(pty.SlavePath());
    ASSERT_TRUE(server.Ok()) << server.Problem();
    const int s = Connect(server.RawPort());
    ASSERT_GE(s, 0);
    const std::string all = AllBytes();
    SendAll(s, all);
    EXPECT_EQ(pty.Receive(all.size()), all);
    pty.Send(all);
    std::string got;
    while (got.size() < all.size()) {
        pollfd p{s, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 5000), 0);
        char buf[512];
        const ssize_t r = recv(s, buf, sizeof buf, 0);
        ASSERT_GT(r, 0);
        got.append(buf, static_cast<std::size_t>(r));
    }
    EXPECT_EQ(got, all);
    close(s);
}

}  // namespace
