// Round trip of a short message through the kinds of port, as the link test
// sees it: TComPort writes 8 bytes, a thread echoes them on the device side,
// and the time until all 8 are back through OnRxChar is taken.
//
//   local pty    a pseudo-terminal pair, the echo on its master side
//   rfc2217      ser2net on 127.0.0.1 (Telnet with RFC 2217) serving that pty
//   tcp          ser2net's raw TCP port on the same pty
//   loop://      the built-in loop-back (no device, no echo thread)
//
// Usage: kavlin_bench_network [rounds]   (default 300)

#include <poll.h>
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
#include "support/Ser2net.h"

namespace {

using Clock = std::chrono::steady_clock;

class TEcho {
  public:
    explicit TEcho(int fd) : FFd(fd), FThread([this] { Run(); }) {}
    ~TEcho() {
        FStop = true;
        FThread.join();
    }

  private:
    void Run() {
        char buf[4096];
        while (!FStop) {
            pollfd p{FFd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t r = read(FFd, buf, sizeof buf);
            for (ssize_t done = 0; r > 0 && done < r;) {
                const ssize_t w = write(FFd, buf + done, static_cast<std::size_t>(r - done));
                if (w > 0) done += w;
            }
        }
    }
    int FFd;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Median, 95th percentile and maximum in microseconds, or an empty line when it failed.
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
    std::sort(us.begin(), us.end());
    std::printf("%-10s  median %7.0f us   p95 %7.0f us   max %7.0f us\n", label,
                us[us.size() / 2], us[us.size() * 95 / 100], us.back());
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
    }
    Measure("loop://", "loop://", rounds);
    return 0;
}
