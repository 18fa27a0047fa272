// Receive throughput of the serial layer: a pseudo-terminal feeds text lines
// into a TComPort whose events run on this thread (standing in for the UI
// thread), which takes the bytes with Read (or in place with Peek/Skip).
//
//   kavlin_bench_serial [MiB] [read|peek|held]
//     read  (default) take each slice with Read
//     peek  take each slice in place with Peek and Skip
//     held  the UI thread is held until the device has sent everything
//           (at most the 64 MiB store), then drains the backlog
//
// Reports MB/s until everything was taken, CPU seconds, the longest single
// event (how long the UI thread was kept from its loop) and peak memory.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "serial/ComPort.h"
#include "support/Pty.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class TLoop {
  public:
    TPoster Poster() {
        return [this](std::function<void()> fn) {
            std::lock_guard<std::mutex> lock(FLock);
            FQueue.push_back(std::move(fn));
            FCond.notify_one();
        };
    }
    // Runs closures until done() holds; returns the longest single run in ms.
    template <class Done>
    double RunUntil(Done done) {
        double longest = 0;
        while (!done()) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(FLock);
                if (!FCond.wait_for(lock, std::chrono::seconds(10),
                                    [this] { return !FQueue.empty(); })) {
                    std::fprintf(stderr, "stalled\n");
                    std::exit(1);
                }
                fn = std::move(FQueue.front());
                FQueue.pop_front();
            }
            const auto t0 = Clock::now();
            fn();
            longest = std::max(
                longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        return longest;
    }

  private:
    std::mutex FLock;
    std::condition_variable FCond;
    std::deque<std::function<void()>> FQueue;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const std::string mode = argc > 2 ? argv[2] : "read";
    const std::size_t total = (mode == "held" ? std::min<std::size_t>(mib, 64) : mib) << 20;

    // 66-byte text lines, as a device printing a log would send them.
    std::string block;
    for (int i = 0; block.size() < (64u << 10); ++i) {
        char line[80];
        std::snprintf(line, sizeof line,
                      "%08d the quick brown fox jumps over the lazy dog 0123456\r\n", i);
        block += line;
    }
    block.resize(64u << 10);

    TPty pty;
    TLoop loop;
    TComPort port(loop.Poster());
    port.SetPort(pty.SlavePath());
    std::size_t taken = 0;
    std::size_t events = 0;
    unsigned sum = 0;
    port.OnRxChar = [&](std::size_t count) {
        ++events;
        if (mode == "peek") {
            while (count > 0) {
                const std::string_view run = port.Peek(count);
                if (run.empty()) break;
                sum += static_cast<unsigned char>(run.back());
                taken += run.size();
                count -= run.size();
                port.Skip(run.size());
            }
        } else {
            const std::string chunk = port.Read(count);
            sum += chunk.empty() ? 0 : static_cast<unsigned char>(chunk.back());
            taken += chunk.size();
        }
    };
    port.OnError = [](const EComPort& e) { std::fprintf(stderr, "port error: %s\n", e.what()); };
    port.Open();

    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    std::thread device([&] {
        for (std::size_t sent = 0; sent < total; sent += block.size()) {
            pty.Send(block.substr(0, std::min(block.size(), total - sent)));
        }
    });
    if (mode == "held") {
        device.join();
        while (port.InputCount() < total) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto drain0 = Clock::now();
    const double longest = loop.RunUntil([&] { return taken >= total; });
    const auto t1 = Clock::now();
    if (device.joinable()) device.join();
    const double cpu = CpuSeconds() - cpu0;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);

    const double secs = std::chrono::duration<double>(t1 - t0).count();
    const double drain = std::chrono::duration<double>(t1 - drain0).count();
    std::printf(
        "mode %s: %zu MiB in %.2f s = %.0f MB/s%s, CPU %.2f s (%.0f MB per CPU-s), "
        "%zu events, longest event %.2f ms, peak RSS %ld MB (check %u)\n",
        mode.c_str(), total >> 20, secs, total / secs / 1e6,
        mode == "held"
            ? (", drain " + std::to_string(static_cast<int>(total / drain / 1e6)) + " MB/s").c_str()
            : "",
        cpu, total / cpu / 1e6, events, longest, ru.ru_maxrss / 1024, sum);
    return 0;
}
