// The tap's lines for the window's view and log: marks, turnaround labels,
// times, wrapping, the growing line of an open burst (replaced as it grows,
// left as it was when the view took a line after it), spellings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tap/TapView.h"

namespace {

using namespace std::string_literals;

TTapBurst Make(TTapDir dir, std::uint64_t number, std::string bytes, std::uint64_t startUs = 1000,
               std::optional<std::uint64_t> turn = std::nullopt, std::size_t piece = 0) {
    TTapBurst b;
    b.Dir = dir;
    b.Number = number;
    b.Bytes = std::move(bytes);
    b.StartUs = b.EndUs = startUs;
    b.TurnaroundUs = turn;
    b.Piece = piece;
    return b;
}

// The open burst as the timeline shows it.
void Grow(TTapView& v, const TTapBurst& open) {
    v.Open(&open);
}

// Lines as "TEXT" with "|open" and "@time" when present.
struct TRecorder {
    explicit TRecorder(TTapView& v) {
        v.OnLine = [this](const TTapViewLine& l) {
            std::string s = l.Text;
            if (l.TimeUs) s += "@" + std::to_string(*l.TimeUs);
            if (l.Open) s += "|open";
            Lines.push_back(s);
            Kinds.push_back(l.Kind);
        };
    }
    std::vector<std::string> Lines;
    std::vector<TTapViewLine::TKind> Kinds;
};

TEST(TapView, BurstsWithMarksTurnaroundsAndTimes) {
    TTapView v;
    v.SetOptions({.ZoneOffsetUs = 7});
    TRecorder r(v);
    v.Burst(Make(TTapDir::AtoB, 1, "hello", 1000));
    v.Burst(Make(TTapDir::BtoA, 2, "world", 4200, 3200));
    v.Burst(Make(TTapDir::BtoA, 3, "again", 900000));  // same way again: no turnaround
    TTapNote n;
    n.TimeUs = 2000000;
    n.Text = "B is gone: it went";
    v.Note(n);
    EXPECT_EQ(r.Lines,
              (std::vector<std::string>{"A> hello@1007", "<B +3.2 ms world@4207", "<B again@900007",
                                        "--- B is gone: it went@2000007"}));
    EXPECT_EQ(r.Kinds, (std::vector<TTapViewLine::TKind>{
                           TTapViewLine::TKind::FromA, TTapViewLine::TKind::FromB,
                           TTapViewLine::TKind::FromB, TTapViewLine::TKind::Note}));
}

// Wrapped at the width, the mark counted; continuation lines carry the mark
// and no time; a later piece of a long burst starts a line without the label.
TEST(TapView, LongBurstsWrapAndPiecesGoOnWithoutTheLabel) {
    TTapView v;
    v.SetOptions({.Columns = 30});
    TRecorder r(v);
    v.Burst(Make(TTapDir::BtoA, 1, std::string(50, 'x'), 10, 850));
    v.Burst(Make(TTapDir::BtoA, 1, "yy", 20, std::nullopt, 1));
    EXPECT_EQ(r.Lines, (std::vector<std::string>{"<B +850 us " + std::string(19, 'x') + "@10",
                                                 "<B " + std::string(27, 'x'),
                                                 "<B " + std::string(4, 'x'), "<B yy"}));
}

// The open burst is shown as it grows; the next line replaces it; the same
// text is not sent twice; the closed burst ends it.
TEST(TapView, AGrowingBurstReplacesItsOpenLine) {
    TTapView v;
    v.SetOptions({.Columns = 24});
    TRecorder r(v);
    Grow(v, Make(TTapDir::AtoB, 1, "ab"));
    Grow(v, Make(TTapDir::AtoB, 1, "ab"));
    Grow(v, Make(TTapDir::AtoB, 1, "abc"));
    EXPECT_TRUE(v.LineOpen());
    Grow(v, Make(TTapDir::AtoB, 1, std::string(25, 'q')));  // past the width: one line full
    v.Burst(Make(TTapDir::AtoB, 1, std::string(26, 'q')));
    EXPECT_FALSE(v.LineOpen());
    EXPECT_EQ(r.Lines, (std::vector<std::string>{"A> ab@1000|open", "A> abc@1000|open",
                                                 "A> " + std::string(21, 'q') + "@1000",
                                                 "A> qqqq|open", "A> qqqqq"}));
}

// An event line the view took after the open line: that line stays as it
// was and the burst goes on below, without its label; the next burst's
// open line never replaces another burst's line.
TEST(TapView, AnOpenLineTheViewMovedPastStaysAsShown) {
    TTapView v;
    bool shown = true;
    v.OpenLineShown = [&] { return shown; };
    TRecorder r(v);
    Grow(v, Make(TTapDir::BtoA, 1, "ab", 5, 40));
    shown = false;  // the view added an event line
    Grow(v, Make(TTapDir::BtoA, 1, "abcd", 5, 40));
    shown = true;
    v.Burst(Make(TTapDir::BtoA, 1, "abcde", 5, 40));
    Grow(v, Make(TTapDir::AtoB, 2, "z", 9, 1));
    EXPECT_EQ(r.Lines, (std::vector<std::string>{"<B +40 us ab@5|open", "<B cd|open", "<B cde",
                                                 "A> +1 us z@9|open"}));
}

TEST(TapView, SpellingsAsTheViewSpellsReceivedBytes) {
    const std::string bytes = "A\r\n\x01\xff"s;
    struct {
        TTapView::TOptions Options;
        const char* Line;
    } cases[] = {
        {{}, "A> A\r\n\x01\xff"},
        {{.ControlChars = true}, "A> A#13#10#01\xff"},
        {{.Hex = true}, "A> 41 0D 0A 01 FF"},
    };
    for (const auto& c : cases) {
        TTapView v;
        v.SetOptions(c.Options);
        TRecorder r(v);
        TTapBurst b = Make(TTapDir::AtoB, 1, bytes);
        b.StartUs = 0;
        v.Burst(b);
        ASSERT_EQ(r.Lines.size(), 1u);
        EXPECT_EQ(r.Lines[0], std::string(c.Line) + "@0");
    }
    // Hex pairs and #NN spellings are never cut at the wrap.
    TTapView v;
    v.SetOptions({.Hex = true, .Columns = 24});
    TRecorder r(v);
    v.Burst(Make(TTapDir::AtoB, 1, std::string(8, '\x10')));
    EXPECT_EQ(r.Lines, (std::vector<std::string>{"A> 10 10 10 10 10 10 10@1000", "A> 10"}));
}

// The text log: one line per burst, never wrapped, with its time in
// microseconds, the mark, the turnaround and the log's spelling.
TEST(TapView, LogLines) {
    TTapView v;
    v.SetOptions({.Columns = 24});
    const TTapBurst b = Make(TTapDir::BtoA, 2, "OK\r\n" + std::string(40, 'z'),
                             (3600ULL * 12 + 61) * 1000000 + 250, 3250);
    EXPECT_EQ(v.LogBurst(b), "12:01:01.000250 <B +3.2 ms OK^M^J" + std::string(40, 'z'));
    v.SetOptions({.Hex = true});
    EXPECT_EQ(v.LogBurst(Make(TTapDir::AtoB, 3, "\x01\x02", 0)), "00:00:00.000000 A> 01 02");
    v.SetOptions({.ControlChars = true});
    EXPECT_EQ(v.LogBurst(Make(TTapDir::AtoB, 3, "\r", 0)), "00:00:00.000000 A> #13");
    TTapNote n;
    n.Text = "A> BREAK";
    EXPECT_EQ(v.LogNote(n), "00:00:00.000000 --- A> BREAK");
}

}  // namespace
