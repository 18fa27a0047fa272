// The ANSI colour parser against its documented promises:
//  - the runs do not depend on how the stream was split: the whole input at
//    once, byte by byte, and in chunks of sizes drawn from the first input
//    byte all give the same runs;
//  - nothing is lost or added: the bytes of the runs, text and hidden, are
//    the input in order, and nothing is held after Flush;
//  - each hidden run is one complete sequence: it starts with ESC, keeps to
//    its length limit, and a fresh parser fed just its bytes gives it back
//    as one hidden run;
//  - styles follow a plain reference: SGR sequences made only of the simple
//    numbers (0, 1, 22, 30..37, 39, 40..47, 49, 90..97, 100..107, empty) set
//    the style as the reference does; other sequences change nothing unless
//    they end in 'm' (those the reference takes over from the parser); text
//    runs carry the style of the moment, and no two neighbouring text runs
//    share a style (they would have been joined).
//
// Input: one byte that seeds the chunk sizes, then the stream.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "terminal/AnsiText.h"

namespace {

std::vector<TAnsiRun> Parse(std::string_view in, std::uint32_t seed) {
    TAnsiParser p;
    std::vector<TAnsiRun> out;
    std::size_t at = 0;
    while (at < in.size()) {
        std::size_t n = in.size();
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            // Mostly short chunks (the sequences' sizes), now and then a long one.
            n = (seed >> 16) % 8 == 0 ? (seed >> 8) % 2048 : 1 + (seed >> 16) % 70;
        }
        p.Feed(in.substr(at, n), out);
        at += std::min(n, in.size() - at);
    }
    p.Flush(out);
    FUZZ_CHECK(p.Held().empty());
    return out;
}

// The reference for SGR made only of simple numbers; false when params hold
// anything else (a colour with values, a private marker, ':').
KAVLIN_FUZZ_PLAIN bool SimpleSgr(std::string_view params, TAnsiStyle& style) {
    std::vector<int> numbers(1, 0);
    for (const char c : params) {
        if (c == ';') {
            numbers.push_back(0);
        } else if (c >= '0' && c <= '9') {
            if (numbers.back() > 1000) return false;
            numbers.back() = numbers.back() * 10 + (c - '0');
        } else {
            return false;
        }
    }
    TAnsiStyle s = style;
    for (const int n : numbers) {
        if (n == 0) {
            s = {};
        } else if (n == 1) {
            s.Bold = true;
        } else if (n == 22) {
            s.Bold = false;
        } else if (n >= 30 && n <= 37) {
            s.Fg = TAnsiColor::Palette(static_cast<std::uint8_t>(n - 30));
        } else if (n == 39) {
            s.Fg = {};
        } else if (n >= 40 && n <= 47) {
            s.Bg = TAnsiColor::Palette(static_cast<std::uint8_t>(n - 40));
        } else if (n == 49) {
            s.Bg = {};
        } else if (n >= 90 && n <= 97) {
            s.Fg = TAnsiColor::Palette(static_cast<std::uint8_t>(n - 82));
        } else if (n >= 100 && n <= 107) {
            s.Bg = TAnsiColor::Palette(static_cast<std::uint8_t>(n - 92));
        } else {
            return false;
        }
    }
    style = s;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    const std::uint8_t seed = in.Byte();
    const std::string stream = in.Rest();

    const std::vector<TAnsiRun> whole = Parse(stream, 0);
    FUZZ_CHECK(Parse(stream, 1u + seed) == whole);
    {
        TAnsiParser p;
        std::vector<TAnsiRun> bytes;
        for (const char c : stream) p.Feed(std::string_view(&c, 1), bytes);
        p.Flush(bytes);
        FUZZ_CHECK(bytes == whole);
    }

    std::string joined;
    TAnsiStyle style;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const TAnsiRun& r = whole[i];
        FUZZ_CHECK(!r.Bytes.empty());
        joined += r.Bytes;
        if (r.Kind == TAnsiRun::TKind::Text) {
            FUZZ_CHECK(r.Style == style);
            if (i > 0 && whole[i - 1].Kind == TAnsiRun::TKind::Text) {
                FUZZ_CHECK(whole[i - 1].Style != r.Style);
            }
            continue;
        }
        const std::string& b = r.Bytes;
        FUZZ_CHECK(b[0] == '\x1b');
        const bool isString =
            b.size() >= 2 && std::string_view("]PX^_").find(b[1]) != std::string_view::npos;
        FUZZ_CHECK(b.size() <= (isString ? TAnsiParser::kMaxString : TAnsiParser::kMaxSequence));
        {
            TAnsiParser alone;
            std::vector<TAnsiRun> runs;
            alone.Feed(b, runs);
            FUZZ_CHECK(alone.Held().empty());
            FUZZ_CHECK(runs.size() == 1 && runs[0].Kind == TAnsiRun::TKind::Hidden &&
                       runs[0].Bytes == b);
        }
        const bool csi = b.size() >= 3 && b[1] == '[';
        if (csi && b.back() == 'm' &&
            SimpleSgr(std::string_view(b).substr(2, b.size() - 3), style)) {
            FUZZ_CHECK(r.Style == style);
        } else if (b.back() == 'm') {
            style = r.Style;  // beyond the reference
        } else {
            FUZZ_CHECK(r.Style == style);
        }
    }
    FUZZ_CHECK(joined == stream);
    return 0;
}
