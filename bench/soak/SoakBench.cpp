// Soak: two ports over a null-modem pseudo-terminal pair, one echoing every
// chunk back (the link-test server), the other running the link test at the
// fastest rate (one probe every 50 ms), for a set time. Reports probes out,
// in and lost, the round-trip delay, and the CPU time and memory of the
// process at the start and at the end of the run.
//
// The null-modem cable: two pseudo-terminals whose master sides a relay
// thread joins (what one port writes, the other reads). Both ports are
// TComPort on the slave sides, driven by one event loop as a window would be.
// The relay's own CPU time is left out of the figures.
//
// Usage: kavlin_bench_soak [seconds]   (default 600)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "linktest/LinkProbe.h"
#include "linktest/TickCount.h"
#include "serial/ComPort.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(50);  // slider position 20

[[noreturn]] void Fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

// Adds user and system time. RUSAGE_SELF covers the whole process; RUSAGE_THREAD covers only the
// calling thread, so the relay has to take that figure itself.
double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resident memory of the process in KiB.
long RssKiB() {
    // Looks for the line that starts with "VmRSS:". The number is read from just past those 6
    // characters; strtol skips the blanks before it and stops at the unit after it. Without such a
    // line the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

struct TPty {
    int Master = -1, Slave = -1;
    std::string Path;
    TPty() {
        char name[256] = {};
        if (openpty(&Master, &Slave, name, nullptr, nullptr) != 0) {
            Fail("openpty");
        }
        // Raw mode turns off echo, line buffering and CR/LF translation, which would otherwise
        // alter the probes or send them back twice.
        termios t{};
        tcgetattr(Slave, &t);
        cfmakeraw(&t);
        tcsetattr(Slave, TCSANOW, &t);
        // The relay must not block in write: a full buffer gives EAGAIN, which Copy answers by
        // polling for room.
        fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
        Path = name;
    }
    ~TPty() {
        // The slave stays open for the life of the pair, so the master sees no hangup while the
        // port on Path is not open yet or is already closed.
        close(Slave);
        close(Master);
    }
};

// Joins two masters both ways until stopped; counts its own CPU time.
class TNullModem {
  public:
    TNullModem(int a, int b) : FA(a), FB(b) {
        if (pipe(FStop) != 0) {
            Fail("pipe");
        }
        // Started last, because Run polls the stop pipe from its first round.
        FThread = std::thread([this] { Run(); });
    }
    // The byte wakes Run from its unlimited poll. The pipe is closed only after the join, as the
    // thread may be polling it until then.
    ~TNullModem() {
        const char c = 0;
        (void)!write(FStop[1], &c, 1);
        FThread.join();
        close(FStop[0]);
        close(FStop[1]);
    }
    double CpuSeconds() const { return FCpu.load(); }

  private:
    // Moves one read's worth of bytes. Short writes go on from where they stopped: if 1000 of 4096
    // bytes are taken, the next write offers the other 3096. A full buffer is waited on for up to
    // 10 ms and tried again, so nothing is lost; another write error drops the rest.
    static void Copy(int from, int to) {
        char buf[4096];
        const ssize_t n = read(from, buf, sizeof buf);
        for (ssize_t done = 0; n > 0 && done < n;) {
            const ssize_t w = write(to, buf + done, static_cast<std::size_t>(n - done));
            if (w > 0) {
                done += w;
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                pollfd p{to, POLLOUT, 0};
                poll(&p, 1, 10);
            }
        }
    }
    void Run() {
        for (;;) {
            pollfd p[3] = {{FA, POLLIN, 0}, {FB, POLLIN, 0}, {FStop[0], POLLIN, 0}};
            // An interrupted poll leaves the zeroed revents alone, so the round does nothing and
            // the loop polls again.
            if (poll(p, 3, -1) < 0 && errno != EINTR) {
                return;
            }
            if (p[2].revents != 0) {
                return;
            }
            if ((p[0].revents & POLLIN) != 0) {
                Copy(FA, FB);
            }
            if ((p[1].revents & POLLIN) != 0) {
                Copy(FB, FA);
            }
            // A hangup or error makes poll return at once every time; the short sleep keeps the
            // thread from spinning.
            if (((p[0].revents | p[1].revents) & (POLLHUP | POLLERR)) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The leading :: is needed because the member of the same name hides the free
            // function. The value is published through an atomic since the main thread reads it.
            FCpu.store(::CpuSeconds(RUSAGE_THREAD));
        }
    }
    int FA, FB;
    int FStop[2] = {-1, -1};
    std::atomic<double> FCpu{0};
    std::thread FThread;
};

// The "UI thread": closures posted from any thread, run in order.
class TEventLoop {
  public:
    TPoster Poster() {
        // The closure keeps a pointer to this loop, so the loop must outlive whatever holds the
        // poster.
        return [this](std::function<void()> fn) {
            {
                std::lock_guard<std::mutex> lock(FMutex);
                FQueue.push_back(std::move(fn));
            }
            FCv.notify_one();
        };
    }
    void PumpUntil(Clock::time_point until) {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(FMutex);
                // The deadline is checked again after the wait, because a queue that never runs
                // empty would otherwise hold the caller past it. Closures left over stay queued
                // for the next call.
                if (!FCv.wait_until(lock, until, [this] { return !FQueue.empty(); }) ||
                    Clock::now() >= until) {
                    return;
                }
                // The closure is taken out of the queue and the lock released before it runs, so
                // it can post again without deadlocking on the mutex.
                fn = std::move(FQueue.front());
                FQueue.pop_front();
            }
            fn();
        }
    }

  private:
    std::mutex FMutex;
    std::condition_variable FCv;
    std::deque<std::function<void()>> FQueue;
};

// Takes the value at the rank rounded down, without interpolation: of 5 delays, p = 0.5 gives
// index 2 and p = 0.99 gives index 3. Works on a sorted copy, so the caller's order is kept. The
// empty check also keeps size() - 1 from wrapping.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
    TPty ptyServer, ptyClient;
    // Declared after the terminals so that it is destroyed first: the relay thread has ended
    // before the masters it uses are closed.
    TNullModem cable(ptyServer.Master, ptyClient.Master);
    TEventLoop loop;

    TComPort server(loop.Poster());
    TComPort client(loop.Poster());
    server.SetPort(ptyServer.Path);
    client.SetPort(ptyClient.Path);
    std::uint64_t echoed = 0;
    server.OnRxChar = [&](std::size_t n) {
        const std::string chunk = server.Read(n);
        echoed += chunk.size();
        server.Write(chunk);
    };
    TLinkProbe probe;
    std::vector<double> delays;
    client.OnRxChar = [&](std::size_t n) {
        const std::string chunk = client.Read(n);
        const std::uint32_t now = TickCount();
        for (const char c : chunk) {
            // The state has to be read before parsing, which may change it; the delay is read
            // after, once the character has been taken in. Only a capital letter arriving in state
            // 6 adds a sample.
            const int before = probe.ParseState();
            probe.ParseTestChar(static_cast<unsigned char>(c), now);
            if (before == 6 && c >= 'A' && c <= 'Z') {
                delays.push_back(probe.Delay(c));
            }
        }
    };
    int errors = 0;
    // Both ports get the same handler and share one counter, so one error on either side makes the
    // run fail.
    server.OnError = client.OnError = [&](const EComPort& e) {
        ++errors;
        std::fprintf(stderr, "port error: %s\n", e.what());
    };
    server.Open();
    client.Open();
    probe.Start();

    // A quarter of the run, at most a minute, so the first and last windows can't overlap: 600 s
    // gives 60 s, 100 s gives 25 s, 10 s gives 2 s.
    const auto window = std::chrono::seconds(std::min(60, seconds / 4));
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    double cpuStartWindow = -1;
    double cpuEndWindowFrom = -1;
    long rssStart = 0;
    // CPU already spent on setup, relay excluded; it is taken off the first window's figure.
    const double cpu0 = CpuSeconds(RUSAGE_SELF) - cable.CpuSeconds();
    std::printf("soak: %d s, one probe every %lld ms, window %lld s\n", seconds,
                static_cast<long long>(kTick.count()), static_cast<long long>(window.count()));
    std::fflush(stdout);

    auto next = start + kTick;
    while (Clock::now() < end) {
        loop.PumpUntil(next);
        // Deadlines step from the start time, not from the current time, so small delays don't add
        // up and slow the probe rate.
        next += kTick;
        probe.Tick('.');
        client.Write(probe.NextProbe());
        probe.ProbeSent(TickCount());
        const auto now = Clock::now();
        // The negative start value marks the figure as not taken yet, so it is set once, in the
        // first round after the window has passed.
        if (cpuStartWindow < 0 && now - start >= window) {
            cpuStartWindow = CpuSeconds(RUSAGE_SELF) - cable.CpuSeconds() - cpu0;
            rssStart = RssKiB();
        }
        if (cpuEndWindowFrom < 0 && end - now <= window) {
            cpuEndWindowFrom = CpuSeconds(RUSAGE_SELF) - cable.CpuSeconds();
        }
    }
    // A difference of two running totals, so cpu0 cancels out. Taken before the final wait, which
    // would otherwise count as part of the window.
    const double cpuEndWindow = CpuSeconds(RUSAGE_SELF) - cable.CpuSeconds() - cpuEndWindowFrom;
    const long rssEnd = RssKiB();
    loop.PumpUntil(Clock::now() + std::chrono::seconds(1));  // the last probes come home
    probe.Stop();
    // Called here for the totals it returns, after late echoes have been counted.
    const TLinkProbe::TStats s = probe.Tick('.');
    client.Close();
    server.Close();

    const double w = static_cast<double>(window.count());
    const double mean =
        delays.empty() ? 0 : std::accumulate(delays.begin(), delays.end(), 0.0) / delays.size();
    std::printf("probes out %d, in %d, lost %s, errors %d, bytes echoed %llu\n", s.Out, s.In,
                s.LostText.c_str(), errors, static_cast<unsigned long long>(echoed));
    std::printf("delay ms: mean %.2f, median %.0f, p99 %.0f, max %.0f\n", mean,
                Percentile(delays, 0.5), Percentile(delays, 0.99), Percentile(delays, 1.0));
    // CPU seconds as a share of one core: 0.6 s in a 60 s window prints 1.00 %.
    std::printf("cpu (both ports, one loop): first %.0f s %.2f %%, last %.0f s %.2f %%\n", w,
                100.0 * cpuStartWindow / w, w, 100.0 * cpuEndWindow / w);
    std::printf("memory (resident): after %.0f s %ld KiB, at the end %ld KiB\n", w, rssStart,
                rssEnd);
    // Succeeds only if every probe came back and no port reported an error, so a script can rely
    // on the exit status.
    return s.Out == s.In && errors == 0 ? 0 : 1;
}
