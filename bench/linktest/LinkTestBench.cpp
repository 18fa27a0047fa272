// How much the link tester adds to the delay it reports.
//
// A pseudo-terminal pair stands in for a serial line with a loop-back plug: a
// thread echoes on the master side everything it reads. The link test runs on
// the slave side through TComPort and the shared TLinkSession, one probe every
// 50 ms, on the headless TEventLoop (the port's events are run by the main
// thread between ticks). In turns with it, while the port is closed, a
// minimal echo client writes the same eight bytes straight to the slave and
// waits for them with a blocking poll/read: the round trip of the line itself.
// The difference is the tester's own overhead.
//
// Usage: kavlin_bench_linktest [probes]   (default 200, at 50 ms each)

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "linktest/LinkSession.h"
#include "linktest/TickCount.h"
#include "serial/ComPort.h"
#include "serial/EventLoop.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProbeInterval = std::chrono::milliseconds(50);

[[noreturn]] void Fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

// Writes all bytes to a file descriptor that may be non-blocking.
bool WriteAll(int fd, const char* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, data + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

// A pseudo-terminal pair in raw mode. The slave stays open here for the whole
// run, so the master never sees a hang-up while the port is closed; after the
// port is closed the same handle serves the minimal echo client.
class TPtyPair {
  public:
    TPtyPair() {
        char name[256] = {};
        if (::openpty(&FMaster, &FSlave, name, nullptr, nullptr) != 0) {
            Fail("openpty");
        }
        termios t{};
        ::tcgetattr(FSlave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(FSlave, TCSANOW, &t);
        ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
        FSlavePath = name;
    }
    ~TPtyPair() {
        ::close(FSlave);
        ::close(FMaster);
    }
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    int Master() const { return FMaster; }
    int Slave() const { return FSlave; }
    const std::string& SlavePath() const { return FSlavePath; }

  private:
    int FMaster = -1;
    int FSlave = -1;
    std::string FSlavePath;
};

// The loop-back plug: echoes on the master everything that arrives there.
class TEchoPlug {
  public:
    explicit TEchoPlug(int master) : FMaster(master) {
        if (::pipe(FStop) != 0) {
            Fail("pipe");
        }
        FThread = std::thread([this] { Run(); });
    }
    ~TEchoPlug() {
        const char c = 0;
        (void)!::write(FStop[1], &c, 1);
        FThread.join();
        ::close(FStop[0]);
        ::close(FStop[1]);
    }
    TEchoPlug(const TEchoPlug&) = delete;
    TEchoPlug& operator=(const TEchoPlug&) = delete;

  private:
    void Run() {
        char buf[4096];
        for (;;) {
            pollfd p[2] = {{FMaster, POLLIN, 0}, {FStop[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (p[1].revents != 0) {
                return;
            }
            if ((p[0].revents & POLLIN) != 0) {
                const ssize_t n = ::read(FMaster, buf, sizeof buf);
                if (n > 0) {
                    WriteAll(FMaster, buf, static_cast<std::size_t>(n));
                }
            } else if (p[0].revents != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no slave: idle
            }
        }
    }

    int FMaster;
    int FStop[2] = {-1, -1};
    std::thread FThread;
};

struct TSummary {
    double mean = 0, trimmed = 0, median = 0, p99 = 0, max = 0;
};

TSummary Summarise(std::vector<double> v) {
    TSummary s;
    if (v.empty()) {
        return s;
    }
    std::sort(v.begin(), v.end());
    s.mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    // Without the slowest 5 %: the stalls of a busy machine, not the tester.
    const std::size_t keep = std::max<std::size_t>(1, v.size() - v.size() / 20);
    s.trimmed = std::accumulate(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(keep), 0.0) /
                static_cast<double>(keep);
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    s.max = v.back();
    return s;
}

double Micro(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void PrintRow(const char* what, const TSummary& s, std::size_t count) {
    std::printf(
        "  %-44s mean %8.1f  trimmed %7.1f  median %7.1f  p99 %8.1f  max %8.1f us  (n=%zu)\n", what,
        s.mean, s.trimmed, s.median, s.p99, s.max, count);
}

}  // namespace

int main(int argc, char** argv) {
    const int probes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    // The two measurements alternate in rounds of one letter cycle, so that
    // load from elsewhere on the machine falls on both alike.
    const int rounds = std::max(1, probes / 25);

    TPtyPair pty;
    TEchoPlug plug(pty.Master());
    TEventLoop loop;
    TComPort port(loop.Poster());
    port.SetPort(pty.SlavePath());

    TLinkSession session(TLinkPort{[&] { return port.Connected(); },
                                   [&](std::string_view s) {
                                       port.Write(s.data(), s.size());
                                       return s.size();
                                   },
                                   TickCount});
    TLinkProbe& test = session.Probe();
    std::array<Clock::time_point, 26> sentAt{};
    std::vector<double> modelMs;  // the model's delay of each recognised probe
    std::vector<double> pathUs;   // write return -> ParseTestChar of the letter, sub-ms
    port.OnRxChar = [&](std::size_t count) {
        for (char c : port.Read(count)) {
            const auto b = static_cast<unsigned char>(c);
            const bool letter = test.ParseState() == 6 && b >= 'A' && b <= 'Z';
            const Clock::time_point now = Clock::now();
            session.Feed(std::string_view(&c, 1));
            if (letter) {
                modelMs.push_back(test.Delay(static_cast<char>(b)));
                pathUs.push_back(Micro(now - sentAt[b - 'A']));
            }
        }
    };
    port.OnError = [](const EComPort& e) { std::fprintf(stderr, "port error: %s\n", e.what()); };

    // The link tester over TComPort: one statistics tick and probe every 50 ms.
    auto testerRound = [&](int n) {
        ::ioctl(pty.Slave(), TIOCNXCL);  // the port's exclusive mark outlives its close
        port.Open();
        Clock::time_point next = Clock::now() + kProbeInterval;
        for (int i = 0; i < n; ++i) {
            loop.RunFor(next - Clock::now());
            next += kProbeInterval;
            session.Figures('.');
            session.SendProbe();
            sentAt[test.TestLetter() - 'A'] = Clock::now();
        }
        loop.RunFor(next - Clock::now());
        port.Close();
    };

    // The minimal echo client: the same bytes straight to the slave, blocking
    // poll/read for their return.
    std::vector<double> baseUs;
    unsigned char echoLetter = '@';
    auto echoRound = [&](int n) {
        const int fd = pty.Slave();
        char buf[64];
        Clock::time_point next = Clock::now() + kProbeInterval;
        for (int i = 0; i < n; ++i) {
            std::this_thread::sleep_until(next);
            next += kProbeInterval;
            if (++echoLetter == 'Z') {
                echoLetter = 'A';
            }
            const std::string probe = std::string("Hello ") + static_cast<char>(echoLetter) + '\n';
            const Clock::time_point t0 = Clock::now();
            if (!WriteAll(fd, probe.data(), probe.size())) {
                Fail("write");
            }
            std::size_t got = 0;
            while (got < probe.size()) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 1000) <= 0) {
                    Fail("echo did not come back");
                }
                const ssize_t r = ::read(fd, buf, sizeof buf);
                if (r > 0) {
                    got += static_cast<std::size_t>(r);
                } else if (r < 0 && errno != EAGAIN && errno != EINTR) {
                    Fail("read");
                }
            }
            baseUs.push_back(Micro(Clock::now() - t0));
        }
        std::this_thread::sleep_until(next);
    };

    TLinkProbe::TStats last;
    try {
        session.Start();
        for (int r = 0; r < rounds; ++r) {
            const int n = probes * (r + 1) / rounds - probes * r / rounds;
            testerRound(n);
            echoRound(n);
        }
        last = session.Figures('.');
        session.Stop();
    } catch (const EComPort& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    const TDelaySpread spread = session.Spread();
    const TSummary model = Summarise(modelMs);
    const TSummary path = Summarise(pathUs);
    const TSummary base = Summarise(baseUs);

    std::printf("Link test on a pseudo-terminal loop-back: %d probes at %lld ms, %d rounds\n",
                probes, static_cast<long long>(kProbeInterval.count()), rounds);
    std::printf("  last statistics tick: Out %s  In %s  Lost %s  Delay %s  Error %s\n",
                last.OutText.c_str(), last.InText.c_str(), last.LostText.c_str(),
                last.DelayText.c_str(), last.ErrorText.value_or("NA").c_str());
    std::printf("  reported delay, mean of the model's delays: %.3f ms (max %.0f ms, n=%zu)\n",
                model.mean, model.max, modelMs.size());
    std::printf("  session spread: p50 %d ms  p99 %d ms  max %d ms  jitter %.2f ms\n", spread.P50,
                spread.P99, spread.Max, spread.Jitter);
    std::printf(
        "  (the tick counts whole milliseconds: a delay well under 1 ms reads 0 or 1 ms\n"
        "   depending on where the tick edge falls; the rows below are sub-ms)\n");
    PrintRow("tester path: write return -> ParseTestChar", path, pathUs.size());
    PrintRow("minimal echo: write + blocking poll/read", base, baseUs.size());
    std::printf(
        "  tester overhead: mean %+.1f us, trimmed mean %+.1f us, median %+.1f us "
        "(mean %s 1 ms)\n",
        path.mean - base.mean, path.trimmed - base.trimmed, path.median - base.median,
        path.mean - base.mean < 1000.0 ? "under" : "NOT under");
    std::printf("  reported delay - echo round trip (means): %+.1f us\n",
                model.mean * 1000.0 - base.mean);
    return 0;
}
