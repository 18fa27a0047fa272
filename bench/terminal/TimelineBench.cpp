// Search time over a large received-data view and the memory a hex capture
// holds with and without timestamps.
//
// Usage: kavlin_bench_timeline [lines]   (default 1,000,000 lines of ~100 bytes)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "terminal/RxView.h"
#include "terminal/Search.h"

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point since) {
    return std::chrono::duration<double>(TClock::now() - since).count();
}

void SearchBench(std::size_t lines) {
    // A fixed seed gives the same text, and so comparable search times, on every run.
    std::mt19937 rng(1);
    TRxView view;
    view.SetKeepTimes(true);
    std::size_t bytes = 0;
    TRxTime now = 0;
    std::string line;
    for (std::size_t i = 0; i < lines; ++i) {
        line.clear();
        const std::size_t n = 90 + rng() % 20;
        for (std::size_t k = 0; k < n; ++k) line.push_back(static_cast<char>('a' + rng() % 26));
        if (i % 100000 == 77) line.replace(0, 6, "NEEDLE");
        line += "\r\n";
        // The huge width keeps lines of at most 111 bytes, ending included, from being split. All
        // bytes of a line carry the same time.
        for (unsigned char b : line) view.ShowRxChar(b, false, false, 2000000000, now);
        if (i % 64 == 0) view.Flush();
        bytes += line.size();
        now += 1;
    }
    view.Flush();
    std::printf("view: %zu lines, %.1f MB of text, %.2f bytes held per byte (times on)\n",
                view.LineCount(), bytes / 1e6, double(view.MemoryUsed()) / double(bytes));
    struct TQuery {
        const char* Name;
        std::string Pattern;
        bool IgnoreCase;
    };
    // The hex pattern is CR LF followed by "NE", so it matches only where a line ending meets a
    // planted word on the next line.
    const TQuery queries[] = {
        {"text \"NEEDLE\"", "NEEDLE", false},
        {"text \"needle\", ignore case", "needle", true},
        {"hex 0D 0A 4E 45 (across lines)", *ParseHexSequence("0D 0A 4E 45"), false},
        {"text \"zzzzzz\" (no hit)", "zzzzzz", false},
    };
    for (const TQuery& q : queries) {
        const auto start = TClock::now();
        const auto hits = FindAll(view, q.Pattern, q.IgnoreCase, TRxFinder::kMaxHits);
        std::printf("search %-32s %7zu hits  %.3f s\n", q.Name, hits.size(), Seconds(start));
    }
}

void HexMemory(std::size_t bytes, bool times, double bytesPerMs) {
    std::mt19937 rng(2);
    TRxView view;
    view.SetKeepTimes(times);
    for (std::size_t i = 0; i < bytes; ++i) {
        // Rounds down, so neighbouring bytes share a time: at 11.5 bytes/ms bytes 0 to 11 get 0
        // and byte 12 gets 1.
        const auto now = static_cast<TRxTime>(static_cast<double>(i) / bytesPerMs);
        view.ShowRxChar(static_cast<unsigned char>(rng()), true, false, 800, now);
    }
    std::printf("hex %zu lines, times %-3s, %8.0f bytes/ms: %.2f bytes held per hex line\n",
                view.LineCount(), times ? "on" : "off", bytesPerMs,
                double(view.MemoryUsed()) / double(view.LineCount()));
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    SearchBench(lines);
    // Same bytes and rate as the next run but without times, so the difference between the two is
    // what timestamps cost. The later runs vary how many bytes share one time.
    HexMemory(16u << 20, false, 11.5);
    HexMemory(16u << 20, true, 11.5);   // 115200 baud
    HexMemory(16u << 20, true, 1.0);    // 9600 baud
    HexMemory(16u << 20, true, 30000);  // a flood
    return 0;
}
