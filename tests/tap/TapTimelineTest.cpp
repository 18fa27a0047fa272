// The tap's timeline model: bursts split by direction and by the idle gap,
// turnaround times, counters, pieces of a flood, independence of how the
// stream was split, and the text of bursts and notes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tap/TapTimeline.h"

namespace {

// Feeds a TTapTimeline chunks with made-up microsecond times, so gaps and turnarounds are exact
// and no test has to wait. Add extends the open burst or closes it and starts another, and closed
// bursts arrive through OnBurst. Since the last burst stays open until a Tick past the gap, a Note
// or a Flush, the tests end their input with Flush before judging the result. The remaining tests
// check how bursts, notes, counters and turnarounds are spelled as text.
constexpr TTapDir A = TTapDir::AtoB;
constexpr TTapDir B = TTapDir::BtoA;

struct TChunk {
    TTapDir Dir;
    std::string Bytes;
    std::uint64_t Us;
};

// Feeds chunks (each split into pieces of `split` bytes, 0: whole) and collects the bursts.
std::vector<TTapBurst> Feed(TTapTimeline& t, const std::vector<TChunk>& chunks,
                            std::size_t split = 0) {
    std::vector<TTapBurst> out;
    // The handler refers to this local vector, so a timeline goes through Feed once and callers
    // read only its counters afterwards.
    t.OnBurst = [&](const TTapBurst& b) { out.push_back(b); };
    for (const TChunk& c : chunks) {
        // Pieces of one chunk all carry the chunk's time. An empty chunk makes the step 0, but the
        // loop body then never runs.
        const std::size_t step = split ? split : c.Bytes.size();
        for (std::size_t i = 0; i < c.Bytes.size(); i += step)
            t.Add(c.Dir, std::string_view(c.Bytes).substr(i, step), c.Us);
    }
    // Without this the last burst would stay open and be absent from the result.
    t.Flush();
    return out;
}

// Writes bursts compactly for comparison: a B burst "OK" after 100 us becomes "<B+100[OK]". Times,
// numbers and pieces are left out.
std::string Shape(const std::vector<TTapBurst>& bursts) {
    std::string s;
    for (const TTapBurst& b : bursts) {
        s += DirMark(b.Dir);
        if (b.TurnaroundUs) s += "+" + std::to_string(*b.TurnaroundUs);
        s += "[" + b.Bytes + "]";
    }
    return s;
}

TEST(TapTimelineTest, BurstsEndAtDirectionChangesAndIdleGaps) {
    struct TCase {
        const char* Name;
        std::vector<TChunk> Chunks;
        const char* Expected;
    };
    // With a gap of 1000, idle time counts from the latest bytes, not from the burst's start:
    // chunks at 0, 1000 and 2000 stay one burst, while 0 and 1001 split. A turnaround also starts
    // at the other side's latest bytes, so 9000 to 9500 gives 500. A clock that steps back gives 0
    // instead of wrapping around.
    const std::vector<TCase> cases = {
        {"one direction within the gap", {{A, "ab", 0}, {A, "cd", 1000}}, "A>[abcd]"},
        {"exactly the gap still joins",
         {{A, "ab", 0}, {A, "cd", 1000}, {A, "e", 2000}},
         "A>[abcde]"},
        {"beyond the gap splits", {{A, "ab", 0}, {A, "cd", 1001}}, "A>[ab]A>[cd]"},
        {"direction change splits at once",
         {{A, "Q?", 0}, {B, "OK", 100}, {A, "Q2", 5100}},
         "A>[Q?]<B+100[OK]A>+5000[Q2]"},
        {"turnaround only after the other direction",
         {{A, "x", 0}, {A, "y", 9000}, {B, "z", 9500}},
         "A>[x]A>[y]<B+500[z]"},
        {"time going backwards counts as no time",
         {{A, "x", 5000}, {B, "y", 4000}},
         "A>[x]<B+0[y]"},
    };
    for (const TCase& c : cases) {
        TTapTimeline t(1000);
        EXPECT_EQ(Shape(Feed(t, c.Chunks)), c.Expected) << c.Name;
    }
}

TEST(TapTimelineTest, TheResultDoesNotDependOnHowChunksWereSplit) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Makes three bursts: A at 10, B at 20 joined by "tail" at 30, and A at 5000 joined by 5100.
    // The turnarounds are 20 - 10 = 10 and 5000 - 30 = 4970, the latter being the longest.
    const std::vector<TChunk> chunks = {
        {A, all, 10}, {B, all, 20}, {B, "tail", 30}, {A, all, 5000}, {A, all, 5100}};
    TTapTimeline whole(1000), bytes(1000), threes(1000);
    const auto w = Feed(whole, chunks);
    const auto b = Feed(bytes, chunks, 1);
    const auto t = Feed(threes, chunks, 3);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(Shape(w), Shape(b));
    EXPECT_EQ(Shape(w), Shape(t));
    EXPECT_EQ(whole.Counters(), bytes.Counters());
    EXPECT_EQ(whole.Counters().Bytes[0], 3u * 256);
    EXPECT_EQ(whole.Counters().Bytes[1], 256u + 4);
    EXPECT_EQ(whole.Counters().Bursts[0], 2u);
    EXPECT_EQ(whole.Counters().Bursts[1], 1u);
    EXPECT_EQ(whole.Counters().LongestTurnaroundUs, 4970u);
}

TEST(TapTimelineTest, TickClosesAQuietBurstAndNotesCloseTheOpenOne) {
    TTapTimeline t(1000);
    std::vector<std::string> seen;
    t.OnBurst = [&](const TTapBurst& b) { seen.push_back(std::string(DirMark(b.Dir)) + b.Bytes); };
    t.OnNote = [&](const TTapNote& n) { seen.push_back("--" + n.Text); };
    t.Add(A, "ab", 100);
    // 1100 - 100 is exactly the gap, so the burst stays open; one microsecond more closes it.
    t.Tick(1100);
    EXPECT_TRUE(seen.empty());
    ASSERT_NE(t.Open(), nullptr);
    EXPECT_EQ(t.Open()->Bytes, "ab");
    t.Tick(1101);
    EXPECT_EQ(seen, (std::vector<std::string>{"A>ab"}));
    t.Add(B, "c", 1200);
    // The note closes "c" before it is reported itself, which keeps the order seen. Without it
    // "d", only 101 us after "c", would have joined that burst.
    t.Note({TTapNote::TKind::Info, 1300, A, 0, {}, "note"});
    t.Add(B, "d", 1301);  // after a note: a new burst, same direction, no turnaround
    t.Flush();
    EXPECT_EQ(seen, (std::vector<std::string>{"A>ab", "<Bc", "--note", "<Bd"}));
    EXPECT_EQ(t.Counters().Bursts[1], 2u);
}

TEST(TapTimelineTest, AFloodComesInPiecesOfOneBurst) {
    TTapTimeline t(1000);
    std::vector<TTapBurst> out;
    t.OnBurst = [&](const TTapBurst& b) { out.push_back(b); };
    // Gives the flood another direction to answer, so that its first piece has a turnaround.
    t.Add(B, "x", 0);
    const std::string flood(TTapTimeline::kPieceBytes * 2 + 10, 'f');
    t.Add(A, flood, 300);
    t.Flush();
    // The burst "x", two full pieces and a rest of 10 bytes. The pieces share a number and count
    // as one burst, and only the first carries the turnaround.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1].Piece, 0u);
    EXPECT_EQ(out[1].TurnaroundUs, 300u);
    EXPECT_EQ(out[2].Piece, 1u);
    EXPECT_FALSE(out[2].TurnaroundUs);
    EXPECT_EQ(out[3].Bytes.size(), 10u);
    EXPECT_EQ(out[1].Number, out[3].Number);
    EXPECT_EQ(t.Counters().Bursts[0], 1u);
    EXPECT_EQ(t.Counters().Bytes[0], flood.size());
}

TEST(TapTimelineTest, DefaultGapIsThreeAndAHalfCharacters) {
    // 35 bits take 3645.8 us at 9600 baud, rounded to the nearest microsecond; with 11-bit
    // characters it is 38.5 bits, or 4010.4 us.
    EXPECT_EQ(TTapTimeline::DefaultGapUs(9600), 3646u);      // 35 bits at 9600
    EXPECT_EQ(TTapTimeline::DefaultGapUs(115200), 304u);     // 35 bits at 115200
    EXPECT_EQ(TTapTimeline::DefaultGapUs(9600, 11), 4010u);  // 8E1
}

TEST(TapTimelineTest, TextOfBurstsAndNotes) {
    TTapBurst b;
    b.Dir = B;
    b.StartUs = 3723000001ULL;  // 01:02:03.000001
    // The length is given because the zero byte would otherwise end the string early.
    b.Bytes = std::string("OK\r\n\\\x00\xff", 7);
    b.TurnaroundUs = 3200;
    EXPECT_EQ(BurstLine(b, {}), "<B +3.2 ms OK\\x0D\\x0A\\\\\\x00\\xFF");
    // The options are hex, time and zone offset in microseconds; hex needs no escapes, so the
    // backslash is plain 5C.
    EXPECT_EQ(BurstLine(b, {true, true, 0}), "01:02:03.000001 <B +3.2 ms 4F 4B 0D 0A 5C 00 FF");
    b.TurnaroundUs = 850;
    b.Dir = A;
    b.Bytes = "x";
    EXPECT_EQ(BurstLine(b, {false, true, 3600LL * 1000000}), "02:02:03.000001 A> +850 us x");
    TTapNote n;
    n.TimeUs = 1;
    n.Text = "B is gone";
    EXPECT_EQ(NoteLine(n, {false, true, 0}), "00:00:00.000001 -- B is gone");
    TTapCounters c;
    c.Bytes[0] = 5;
    c.Bursts[0] = 2;
    c.Bytes[1] = 7;
    c.Bursts[1] = 1;
    c.LongestTurnaroundUs = 12345;
    EXPECT_EQ(CountersText(c),
              "A>: 5 bytes in 2 bursts; <B: 7 bytes in 1 burst; longest turnaround 12.3 ms");
}

// Every byte value, as text and as hex, after what a line already holds: the
// rules of the header spelled out byte by byte.
TEST(TapTimelineTest, EveryByteValueIsSpelledByTheRules) {
    TTapBurst b;
    for (int c = 0; c < 256; ++c) b.Bytes += static_cast<char>(c);
    std::string text = "A> ", hex = "A> ";
    char pair[8];
    for (int c = 0; c < 256; ++c) {
        // Must come before the printable range, which includes the backslash and would leave it
        // single.
        if (c == '\\') {
            text += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            std::snprintf(pair, sizeof pair, "\\x%02X", c);
            text += pair;
        }
        // The space goes before each pair but the first, giving "00 01 02" with none at the end.
        std::snprintf(pair, sizeof pair, c ? " %02X" : "%02X", c);
        hex += pair;
    }
    // Text already in the line must survive, as AppendBurstLine adds to it.
    std::string line = "kept|";
    AppendBurstLine(line, b, {});
    EXPECT_EQ(line, "kept|" + text);
    line = "kept|";
    AppendBurstLine(line, b, {true, false, 0});
    EXPECT_EQ(line, "kept|" + hex);
    b.Bytes.clear();
    EXPECT_EQ(BurstLine(b, {true, false, 0}), "A> ");
    EXPECT_EQ(BurstLine(b, {}), "A> ");
}

// Turnarounds read as printf's "%.1f ms" would give them (halves included)
// and in whole microseconds below a millisecond.
TEST(TapTimelineTest, TurnaroundsRoundAsPrintfDoes) {
    char want[48];
    // Tries each value below 3000, then every seventh. Exact halves follow printf's default
    // rounding to even: 1250 is 1.25 and reads 1.2, while 1750 reads 1.8.
    for (std::uint64_t us = 0; us < 200000; us += us < 3000 ? 1 : 7) {
        if (us < 1000) {
            std::snprintf(want, sizeof want, "+%llu us", static_cast<unsigned long long>(us));
        } else {
            std::snprintf(want, sizeof want, "+%.1f ms", static_cast<double>(us) / 1000.0);
        }
        ASSERT_EQ(TurnaroundText(us), want) << us;
    }
    // A whole day in microseconds, too large for 32 bits, still reads in milliseconds.
    EXPECT_EQ(TurnaroundText(86400000000ULL), "+86400000.0 ms");
}

}  // namespace
