// The tap's timeline over any stream of chunks (direction, time step,
// bytes), against a reference that walks the bytes one at a time with the
// documented rules: a burst ends at a change of direction, after a pause
// longer than the gap, and at a note; a burst after one of the other
// direction carries the pause between them; pieces of a long burst are
// kPieceBytes long. The same stream cut into single bytes gives the same
// bursts, and the text of a burst reads back to its bytes.
#include <algorithm>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "tap/TapTimeline.h"

namespace {

struct TStep {
    bool Note = false;
    TTapDir Dir = TTapDir::AtoB;
    std::uint64_t Us = 0;
    std::string Bytes;
};

// Whole bursts (pieces joined) as "dir|start|end|turnaround|bytes".
struct TWhole {
    TTapDir Dir;
    std::uint64_t Start, End;
    long long Turn;  // -1: none
    std::string Bytes;
    bool operator==(const TWhole&) const = default;
};

KAVLIN_FUZZ_PLAIN std::vector<TWhole> Reference(const std::vector<TStep>& steps,
                                                std::uint64_t gap) {
    std::vector<TWhole> out;
    bool open = false;
    std::uint64_t last = 0;
    for (const TStep& s : steps) {
        if (!s.Note && s.Bytes.empty()) continue;  // no bytes: nothing happened
        const std::uint64_t us = std::max(s.Us, last);
        last = us;
        if (s.Note) {
            open = false;
            continue;
        }
        for (const char c : s.Bytes) {
            if (open && (out.back().Dir != s.Dir || us - out.back().End > gap)) open = false;
            if (!open) {
                long long turn = -1;
                if (!out.empty() && out.back().Dir != s.Dir)
                    turn = static_cast<long long>(us - out.back().End);
                out.push_back({s.Dir, us, us, turn, {}});
                open = true;
            }
            out.back().Bytes += c;
            out.back().End = us;
        }
    }
    return out;
}

std::vector<TWhole> Run(const std::vector<TStep>& steps, std::uint64_t gap, bool byteByByte) {
    TTapTimeline t(gap);
    std::vector<TWhole> out;
    std::uint64_t number = 0;
    t.OnBurst = [&](const TTapBurst& b) {
        FUZZ_CHECK(b.Bytes.size() <= TTapTimeline::kPieceBytes);
        FUZZ_CHECK(!b.Bytes.empty());
        if (b.Number == number) {
            FUZZ_CHECK(b.Piece > 0 && !b.TurnaroundUs && b.Dir == out.back().Dir);
            FUZZ_CHECK(out.back().Bytes.size() % TTapTimeline::kPieceBytes == 0);
            out.back().Bytes += b.Bytes;
            out.back().End = b.EndUs;
            return;
        }
        FUZZ_CHECK(b.Number == number + 1 && b.Piece == 0);
        number = b.Number;
        out.push_back({b.Dir, b.StartUs, b.EndUs,
                       b.TurnaroundUs ? static_cast<long long>(*b.TurnaroundUs) : -1, b.Bytes});
        // The text reads back to the bytes.
        const std::string text = EscapedText(b.Bytes);
        std::string back;
        for (std::size_t i = 0; i < text.size(); ++i) {
            FUZZ_CHECK(static_cast<unsigned char>(text[i]) >= 0x20 &&
                       static_cast<unsigned char>(text[i]) < 0x7F);
            if (text[i] != '\\') {
                back += text[i];
            } else if (text[i + 1] == '\\') {
                back += '\\';
                ++i;
            } else {
                back += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
                i += 3;
            }
        }
        FUZZ_CHECK(back == b.Bytes.substr(0, back.size()) && back.size() == b.Bytes.size());
    };
    for (const TStep& s : steps) {
        if (s.Note) {
            t.Note({TTapNote::TKind::Info, s.Us, TTapDir::AtoB, 0, {}, "note"});
        } else if (byteByByte) {
            for (const char c : s.Bytes) t.Add(s.Dir, std::string_view(&c, 1), s.Us);
        } else {
            t.Add(s.Dir, s.Bytes, s.Us);
        }
    }
    t.Flush();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    const std::uint64_t gap = 1 + in.Byte() * 10u;
    std::vector<TStep> steps;
    std::uint64_t now = 0;
    while (!in.Empty()) {
        TStep s;
        const std::uint8_t head = in.Byte();
        s.Note = (head & 0x80) != 0 && (head & 0x40) != 0;
        s.Dir = (head & 1) ? TTapDir::BtoA : TTapDir::AtoB;
        // Mostly forward, now and then a step back (a clock that went back).
        const std::uint64_t step = std::uint64_t{in.Byte()} * 13u;
        now = (head & 2) && now > step ? now - step : now + step;
        s.Us = now;
        const std::size_t len = in.Byte();
        s.Bytes = in.Take(len);
        // Now and then more than a piece.
        if (head & 4) s.Bytes.resize(len * 300, static_cast<char>(head));
        steps.push_back(std::move(s));
    }
    const std::vector<TWhole> expected = Reference(steps, gap);
    FUZZ_CHECK(Run(steps, gap, false) == expected);
    FUZZ_CHECK(Run(steps, gap, true) == expected);
    return 0;
}
