// Throughput of framing and checking, and the time of one reply decision.
//  - each check of the catalogue over one buffer (MB/s);
//  - each framing mode over a stream made for it, fed in 4 KiB chunks
//    (MB/s), then the same with the frame's check verified (Modbus RTU
//    frames with CRC-16/MODBUS under the idle gap, CRC-32 otherwise);
//  - the frame view of a session (TFrameWatch: framing, the check, a
//    decoder, the records) over the same streams, each chunk one read
//    (MB/s);
//  - the frame view with the Modbus decoder over a master's polling (read
//    requests of 8 bytes and responses of 25 back to back, as the window
//    bench feeds them), alone and with each frame's line text (MB/s, ns per
//    frame);
//  - the reply engine: one decision for a frame that the last of 20 rules
//    matches, and for a Modbus read that the register table answers (ns).
//
// Usage: kavlin_bench_frames [megabytes per run, default 64]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/support/ModbusPolling.h"
#include "frames/Checks.h"
#include "frames/FrameWatch.h"
#include "frames/Framer.h"
#include "frames/Replies.h"
#include "frames/SlipCobs.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string Random(std::size_t n, std::mt19937& rng) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

struct TRun {
    const char* Name;
    std::string Mode;
    std::string Stream;
    TCheckKind Check;
    std::vector<std::size_t> Ends = {};  // idle gap: where each frame ends
};

constexpr std::size_t kChunk = 4096;

// Frames of 64..255 bytes (fixed length: 200) with their check. The idle-gap
// stream comes one frame per chunk with a gap between, as a Modbus line does;
// the others in chunks of 4 KiB.
TRun Make(const char* name, const std::string& mode, std::size_t size, std::mt19937& rng) {
    TRun r{name, mode, {}, mode.starts_with("gap") ? TCheckKind::Crc16Modbus : TCheckKind::Crc32};
    r.Stream.reserve(size + 1024);
    while (r.Stream.size() < size) {
        const std::string body = Random(mode.starts_with("fixed") ? 196 : 64 + rng() % 192, rng);
        const std::string framed = AppendCheck(r.Check, body);
        if (mode == "slip") {
            r.Stream += SlipEncode(framed);
        } else if (mode == "cobs") {
            r.Stream += CobsEncode(framed);
        } else if (mode.starts_with("delim")) {
            // Printable text and its check (which now and then holds a CR LF
            // and cuts its frame short).
            std::string text = body;
            for (char& c : text) c = static_cast<char>(32 + static_cast<unsigned char>(c) % 95);
            r.Stream += AppendCheck(r.Check, text) + "\r\n";
        } else {
            r.Stream += framed;
        }
        r.Ends.push_back(r.Stream.size());
    }
    if (!mode.starts_with("gap")) r.Ends.clear();
    return r;
}

void Line(const char* what, double mbps) {
    std::printf("  %-42s %8.0f MB/s\n", what, mbps);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const std::size_t size = std::max<std::size_t>(1, mb) << 20;
    std::mt19937 rng(42);
    std::printf("frames benchmark, %zu MiB per run\n", size >> 20);

    std::printf("checks\n");
    const std::string buffer = Random(size, rng);
    for (const TCheckInfo& info : CheckCatalogue()) {
        const auto t0 = Clock::now();
        volatile std::uint32_t sink = ComputeCheck(info.Kind, buffer);
        (void)sink;
        Line(info.Token, static_cast<double>(size) / 1e6 / Seconds(t0));
    }

    std::printf("framing, then framing + verifying each frame's check\n");
    const TLineTiming line{115200, 8, false, 2};
    const nanoseconds c = CharTime(line);
    const std::vector<TRun> runs = {
        Make("idle gap (auto, 115200)", "gap:auto", size, rng),
        Make("delimiter CR LF", "delim:0D 0A", size, rng),
        Make("SLIP", "slip", size, rng),
        Make("COBS", "cobs", size, rng),
        Make("fixed length 200", "fixed:200", size, rng),
    };
    for (const TRun& run : runs) {
        for (const bool verify : {false, true}) {
            TFramerSettings s = ParseFramerSettings(run.Mode);
            s.Line = line;
            TFramer framer(s);
            std::vector<TFrame> out;
            std::size_t frames = 0, good = 0;
            nanoseconds at{0};
            const auto t0 = Clock::now();
            std::size_t from = 0;
            std::size_t next = 0;
            while (from < run.Stream.size()) {
                const std::size_t to = run.Ends.empty() ? std::min(run.Stream.size(), from + kChunk)
                                                        : run.Ends[next++];
                const std::string_view chunk = std::string_view(run.Stream).substr(from, to - from);
                from = to;
                at += std::chrono::milliseconds(10) + c * static_cast<std::int64_t>(chunk.size());
                framer.Feed(chunk, at, out);
                for (const TFrame& f : out) {
                    ++frames;
                    if (verify && VerifyCheck(run.Check, f.Payload).Good) ++good;
                }
                out.clear();
            }
            framer.Flush(out);
            if (verify && !out.empty() && VerifyCheck(run.Check, out[0].Payload).Good) ++good;
            frames += out.size();
            const double secs = Seconds(t0);
            char what[96];
            std::snprintf(what, sizeof what, "%s%s", run.Name, verify ? " + check" : "");
            Line(what, static_cast<double>(run.Stream.size()) / 1e6 / secs);
            if (verify)
                std::printf("  %-42s %8zu frames, %zu with a good check\n", "", frames, good);
        }
    }

    std::printf("frame view: framing + check (+ decoder), one read per chunk\n");
    for (const TRun& run : runs) {
        for (const char* decoder : {"", "modbus"}) {
            const bool modbus = std::string(decoder) == "modbus";
            if (modbus && !run.Mode.starts_with("gap")) continue;
            TFrameWatchSetup setup;
            TFramerSettings base;
            base.Line = line;
            setup.Framing = ParseFramerSettings(run.Mode, base);
            setup.Check = run.Check;
            setup.Decoder = decoder;
            nanoseconds at{0};
            TFrameWatch watch(setup, [&] { return at; });
            std::size_t frames = 0;
            watch.OnFrame = [&](const TFrameRecord&) { ++frames; };
            const auto t0 = Clock::now();
            std::size_t from = 0;
            std::size_t next = 0;
            while (from < run.Stream.size()) {
                const std::size_t to = run.Ends.empty() ? std::min(run.Stream.size(), from + kChunk)
                                                        : run.Ends[next++];
                const std::string_view chunk = std::string_view(run.Stream).substr(from, to - from);
                from = to;
                at += std::chrono::milliseconds(10) + c * static_cast<std::int64_t>(chunk.size());
                const TRxArrival read{chunk.size(), at.count()};
                watch.Feed(chunk, 0, std::span<const TRxArrival>(&read, 1));
            }
            watch.Flush();
            const double secs = Seconds(t0);
            char what[96];
            std::snprintf(what, sizeof what, "%s + check%s", run.Name,
                          modbus ? " + Modbus decoder" : "");
            Line(what, static_cast<double>(run.Stream.size()) / 1e6 / secs);
            std::printf("  %-42s %8zu frames, %llu bad\n", "", frames,
                        static_cast<unsigned long long>(watch.Bad()));
        }
    }

    std::printf("frame view: Modbus polling back to back (8 + 25 bytes), 4 KiB reads\n");
    const std::string polling = ModbusPolling(size, rng);
    for (const bool text : {false, true}) {
        TFrameWatchSetup setup;
        TFramerSettings base;
        base.Line = line;
        setup.Framing = ParseFramerSettings("gap:auto", base);
        setup.Decoder = "modbus";
        nanoseconds at{0};
        TFrameWatch watch(setup, [&] { return at; });
        std::size_t frames = 0, chars = 0;
        watch.OnFrame = [&](const TFrameRecord& r) {
            ++frames;
            if (text) chars += FrameLineText(r).size();
        };
        const auto t0 = Clock::now();
        for (std::size_t from = 0; from < polling.size(); from += kChunk) {
            const std::string_view chunk = std::string_view(polling).substr(from, kChunk);
            at += c * static_cast<std::int64_t>(chunk.size());
            const TRxArrival read{chunk.size(), at.count()};
            watch.Feed(chunk, 0, std::span<const TRxArrival>(&read, 1));
        }
        watch.Flush();
        const double secs = Seconds(t0);
        Line(text ? "Modbus decoder + line text" : "Modbus decoder",
             double(polling.size()) / 1e6 / secs);
        std::printf(
            "  %-42s %8zu frames, %llu bad, %.0f ns per frame%s\n", "", frames,
            static_cast<unsigned long long>(watch.Bad()), secs * 1e9 / double(frames),
            text ? (", " + std::to_string(chars / frames) + " chars per line").c_str() : "");
    }

    std::printf("reply decision (ns per frame, median and 99th percentile)\n");
    std::string rules;
    for (int i = 0; i < 19; ++i)
        rules += "match hex 7F " + std::to_string(10 + i) + " * ; reply text x\n";
    rules += "match hex 01 03 ?? ?? 00 02 * ; reply hex 01 03 04 00 01 00 02 ; check crc16modbus\n";
    rules += "registers unit 2 start 0 count 100\n";
    const std::string ruleFrame =
        AppendCheck(TCheckKind::Crc16Modbus, std::string("\x01\x03\x00\x10\x00\x02", 6));
    const std::string tableFrame =
        AppendCheck(TCheckKind::Crc16Modbus, std::string("\x02\x03\x00\x10\x00\x08", 6));
    for (const auto& [name, frame] : {std::pair{"last of 20 rules matches", ruleFrame},
                                      std::pair{"register table answers (read 8)", tableFrame}}) {
        TReplyEngine engine(ParseReplyFile(rules));
        engine.Enable(true);
        std::vector<double> ns;
        nanoseconds now{0};
        for (int i = 0; i < 20000; ++i) {
            now += std::chrono::milliseconds(100);  // below the safety limit
            const auto t0 = Clock::now();
            engine.OnFrame(frame, now);
            const auto due = engine.TakeDue(now);
            ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
            if (due.empty()) {
                std::fprintf(stderr, "no reply\n");
                return 1;
            }
        }
        std::sort(ns.begin(), ns.end());
        std::printf("  %-42s %8.0f ns  p99 %8.0f ns\n", name, ns[ns.size() / 2],
                    ns[ns.size() * 99 / 100]);
    }
    return 0;
}
