// The plot models' speed and memory: values parsed per second for 1, 3, 8
// and 32 series (plain columns and named values); the whole recorder
// (parser and history, as the Plot panel runs it) on the window bench's
// lines in 64 KiB chunks; the parser on bad input (binary junk, 1 MB lines
// without an end, a million distinct labels, 400-digit numbers, NaN and
// infinities): its rate and the memory it holds afterwards; the time to
// decimate a whole history of 1 M and 10 M samples into 1920 pixel columns
// (and a zoomed-in view), and the bytes held per sample (the history's own
// count and the growth of the process's resident memory).
//
// Usage: kavlin_bench_plot [MB of lines per parser run] [parser|recorder|bad]
//   (default 32 MB; a section's name runs that section only)
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "plot/PlotHistory.h"
#include "plot/PlotParser.h"
#include "plot/PlotRecorder.h"

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point since) {
    return std::chrono::duration<double>(TClock::now() - since).count();
}

// Resident memory of this process in bytes (Linux; 0 elsewhere).
std::size_t Resident() {
    std::ifstream in("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    if (!(in >> pages >> resident)) return 0;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Lines as a device prints them: "12.345 -0.5 ..." or "s0:12.345 s1:-0.5 ...".
std::string Lines(std::size_t series, bool named, std::size_t bytes) {
    std::mt19937 rng(1);
    std::string text;
    char buf[64];
    while (text.size() < bytes) {
        for (std::size_t s = 0; s < series; ++s) {
            const double v = static_cast<double>(static_cast<int>(rng() % 200000) - 100000) / 1000;
            if (named) {
                std::snprintf(buf, sizeof buf, "%ss%zu:%.3f", s ? " " : "", s, v);
            } else {
                std::snprintf(buf, sizeof buf, "%s%.3f", s ? " " : "", v);
            }
            text += buf;
        }
        text += "\r\n";
    }
    return text;
}

void ParserBench(std::size_t mb) {
    std::printf("parser: %zu MB of lines in 4 KiB chunks\n", mb);
    for (const bool named : {false, true}) {
        for (const std::size_t series : {1, 3, 8, 32}) {
            const std::string text = Lines(series, named, mb << 20);
            TPlotParser parser;
            std::vector<TPlotValue> out;
            out.reserve(8192);
            const auto start = TClock::now();
            std::uint64_t values = 0;
            for (std::size_t i = 0; i < text.size(); i += 4096) {
                out.clear();
                parser.Feed(std::string_view(text).substr(i, 4096), static_cast<TPlotTime>(i), out);
                values += out.size();
            }
            const double s = Seconds(start);
            std::printf("  %-6s %2zu series: %6.2f M values/s  (%5.1f MB/s)\n",
                        named ? "named" : "plain", series, values / s / 1e6, text.size() / s / 1e6);
        }
    }
}

// The recorder as the panel feeds it: "s0:12.345,s1:-3.25,..." lines (the
// window bench's), 64 KiB chunks (the most one receive event hands out),
// history limit 1 M per series, so the later part of the run also drops.
void RecorderBench(std::size_t mb) {
    std::printf("recorder (parser and history): %zu MB of named lines in 64 KiB chunks\n", mb);
    for (const std::size_t series : {1, 3, 8, 32}) {
        std::mt19937 rng(1);
        std::string text;
        char buf[64];
        while (text.size() < (mb << 20)) {
            for (std::size_t s = 0; s < series; ++s) {
                const double v =
                    static_cast<double>(static_cast<int>(rng() % 200000) - 100000) / 1000;
                std::snprintf(buf, sizeof buf, "%ss%zu:%.3f", s ? "," : "", s, v);
                text += buf;
            }
            text += "\r\n";
        }
        TPlotRecorder recorder;
        const auto start = TClock::now();
        std::uint64_t values = 0;
        for (std::size_t i = 0; i < text.size(); i += 65536) {
            values += recorder.Feed(std::string_view(text).substr(i, 65536),
                                    static_cast<TPlotTime>(i >> 12));
        }
        const double s = Seconds(start);
        std::printf("  %2zu series: %6.2f M values/s  (%5.1f MB/s, %.2f ns per byte)\n", series,
                    values / s / 1e6, text.size() / s / 1e6, s * 1e9 / text.size());
    }
}

// Bad input of each kind, `mb` MB of it in 4 KiB chunks: the parser's rate
// and what it holds afterwards (names, the pending line, the resident growth).
void BadInputBench(std::size_t mb) {
    std::printf("parser on bad input: %zu MB each in 4 KiB chunks\n", mb);
    const std::size_t size = mb << 20;
    struct TKind {
        const char* Name;
        std::string Text;
    };
    std::vector<TKind> kinds;
    {
        std::mt19937 rng(7);
        std::string t(size, '\0');
        for (char& c : t) c = static_cast<char>(rng());
        kinds.push_back({"binary junk", std::move(t)});
    }
    {
        std::string t;
        while (t.size() < size) t += "12.5,-3.25,7 ";
        kinds.push_back({"one line without an end", std::move(t)});
    }
    {
        std::string t;
        while (t.size() < size) {
            t += std::string(1 << 20, '7');
            t += '\n';
        }
        kinds.push_back({"1 MB lines", std::move(t)});
    }
    {
        std::string t;
        char buf[48];
        for (std::size_t n = 0; t.size() < size; ++n) {
            std::snprintf(buf, sizeof buf, "label%zu:%zu\n", n, n % 1000);
            t += buf;
        }
        kinds.push_back({"distinct labels, one a line", std::move(t)});
    }
    {
        std::string t;
        const std::string big = std::string(400, '9') + "," + "0." + std::string(398, '0') + "1";
        while (t.size() < size) t += big + "\n";
        kinds.push_back({"400-digit numbers", std::move(t)});
    }
    {
        std::string t;
        while (t.size() < size) t += "nan,inf,-inf,NaN,1e999\n";
        kinds.push_back({"nan and infinities", std::move(t)});
    }
    for (const TKind& k : kinds) {
        const std::size_t before = Resident();
        TPlotParser parser;
        std::vector<TPlotValue> out;
        const auto start = TClock::now();
        std::uint64_t values = 0;
        for (std::size_t i = 0; i < k.Text.size(); i += 4096) {
            out.clear();
            parser.Feed(std::string_view(k.Text).substr(i, 4096), static_cast<TPlotTime>(i), out);
            values += out.size();
        }
        const double s = Seconds(start);
        const long grown = static_cast<long>(Resident()) - static_cast<long>(before);
        std::printf(
            "  %-28s %6.1f MB/s, %9llu values, %2zu series, %4zu B pending, resident %+ld kB; "
            "%s\n",
            k.Name, k.Text.size() / s / 1e6, static_cast<unsigned long long>(values),
            parser.Names().size(), parser.PendingBytes(), grown / 1024,
            PlotCountsText(parser.Counts()).c_str());
    }
}

void DecimateBench(std::size_t samples) {
    const std::size_t before = Resident();
    TPlotHistory h(samples);
    for (std::size_t n = 0; n < samples; ++n) {
        const double v = std::sin(static_cast<double>(n) * 1e-4) + (n % 7 == 0 ? 0.1 : 0);
        h.Add(0, static_cast<TPlotTime>(n / 4), v);  // four samples per millisecond
    }
    const std::size_t grown = Resident() - before;
    std::vector<TPlotColumn> cols;
    const double tEnd = static_cast<double>(h.Time(0, h.End(0) - 1)) + 1;
    struct TView {
        const char* Name;
        TPlotAxis Axis;
        double X0, X1;
    };
    const TView views[] = {
        {"whole, by time", TPlotAxis::Time, 0, tEnd},
        {"whole, by number", TPlotAxis::Number, 0, static_cast<double>(samples)},
        {"last 5000, by number", TPlotAxis::Number, static_cast<double>(samples - 5000),
         static_cast<double>(samples)},
    };
    std::printf(
        "history of %zu samples: %.2f bytes per sample held, resident memory grew "
        "%.2f bytes per sample\n",
        samples, double(h.MemoryUsed()) / double(samples), double(grown) / double(samples));
    for (const TView& v : views) {
        const int rounds = 20;
        const auto start = TClock::now();
        for (int i = 0; i < rounds; ++i) h.Decimate(0, v.Axis, v.X0, v.X1, 1920, cols);
        std::printf("  decimate %-22s into 1920 columns: %7.3f ms (%zu steps, %zu columns)\n",
                    v.Name, Seconds(start) / rounds * 1e3, h.LastCost(), cols.size());
    }
    const auto start = TClock::now();
    const auto range = h.YRange(0, TPlotAxis::Time, 0, tEnd);
    std::printf("  y range of the whole history: %.3f ms (%g .. %g)\n", Seconds(start) * 1e3,
                range ? range->Min : 0.0, range ? range->Max : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 32;
    const std::string only = argc > 2 ? argv[2] : "";
    if (only.empty() || only == "parser") ParserBench(mb);
    if (only.empty() || only == "recorder") RecorderBench(mb);
    if (only.empty() || only == "bad") BadInputBench(mb);
    if (!only.empty()) return 0;
    DecimateBench(1000000);
    DecimateBench(10000000);
    return 0;
}
