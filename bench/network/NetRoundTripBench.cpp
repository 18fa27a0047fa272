// Round trip of a short message through the kinds of port, as the link test
// sees it: TComPort writes 8 bytes, a thread echoes them on the device side,
// and the time until all 8 are back through OnRxChar is taken.
//
//   local pty    a pseudo-terminal pair, the echo on its master side
//   rfc2217      ser2net on 127.0.0.1 (Telnet with RFC 2217) serving that pty
//   tcp          ser2net's raw TCP port on the same pty
//   tcp plain    the same raw port from a blocking socket client with no
//                port layer at all: what ser2net and the network take alone
//   loop://      the built-in loop-back (no device, no echo thread)
//
// Usage: kavlin_bench_network [rounds]   (default 300)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "serial/ComPort.h"
#include "serial/UiQueue.h"
#include "support/Pty.h"
#include "support/PtyEcho.h"
#include "support/Ser2net.h"

namespace {

using Clock = std::chrono::steady_clock;

void Report(const char* label, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    std::printf("%-10s  median %7.0f us   p95 %7.0f us   max %7.0f us\n", label, us[us.size() / 2],
                us[us.size() * 95 / 100], us.back());
}

// The same round trip from a plain blocking socket.
void MeasurePlain(int port, int rounds) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::printf("tcp plain   failed to connect\n");
        close(s);
        return;
    }
    std::vector<double> us;
    const std::string msg = "Hello A\n";
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        if (send(s, msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size()))
            break;
        std::size_t got = 0;
        char buf[64];
        while (got < msg.size()) {
            const ssize_t r = recv(s, buf, sizeof buf, 0);
            if (r <= 0) {
                close(s);
                return;
            }
            got += static_cast<std::size_t>(r);
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    close(s);
    if (!us.empty()) Report("tcp plain", us);
}

// Median, 95th percentile and maximum in microseconds.
void Measure(const char* label, const std::string& name, int rounds) {
    TUiQueue ui;
    TComPort port(ui.Poster());
    std::size_t got = 0;
    port.OnRxChar = [&](std::size_t n) { got += port.Read(n).size(); };
    port.SetPort(name);
    try {
        port.Open();
    } catch (const EComPort& e) {
        std::printf("%-10s  failed: %s\n", label, e.what());
        return;
    }
    // Let an RFC 2217 negotiation settle before timing.
    ui.PumpFor(std::chrono::milliseconds(300));
    got = 0;
    std::vector<double> us;
    const std::string msg = "Hello A\n";
    for (int i = 0; i < rounds; ++i) {
        const std::size_t want = got + msg.size();
        const auto t0 = Clock::now();
        port.Write(msg);
        if (!ui.PumpUntil([&] { return got >= want; }, std::chrono::seconds(5))) {
            std::printf("%-10s  lost a message after %d rounds\n", label, i);
            return;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    Report(label, us);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    std::printf("round trip of 8 bytes, %d rounds each\n", rounds);
    {
        TPty pty;
        TEcho echo(pty.MasterFd());
        Measure("local pty", pty.SlavePath(), rounds);
    }
    {
        TPty pty;
        pty.HoldSlave();
        TSer2net server(pty.SlavePath());
        if (!server.Ok()) {
            std::printf("ser2net: %s\n", server.Problem().c_str());
            return 1;
        }
        TEcho echo(pty.MasterFd());
        Measure("rfc2217", server.Rfc2217Url(), rounds);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Measure("tcp", server.RawUrl(), rounds);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        MeasurePlain(server.RawPort(), rounds);
    }
    Measure("loop://", "loop://", rounds);
    return 0;
}
