#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "terminal/LineEnd.h"
#include "terminal/RxView.h"

namespace {

using TLines = std::vector<std::string>;

class RxViewTest : public ::testing::Test {
  protected:
    TRxView View;
    bool Hex = false;
    bool Control = false;
    int Width = 800;  // W = 110

    // Bytes of one receive event: no tick between them.
    void Burst(std::string_view bytes) {
        for (unsigned char b : bytes) View.ShowRxChar(b, Hex, Control, Width);
    }
    // One byte per receive event, a view tick after each.
    void Ticked(std::string_view bytes) {
        for (unsigned char b : bytes) {
            View.ShowRxChar(b, Hex, Control, Width);
            View.Flush();
        }
    }
    TLines Lines() const {
        TLines out;
        for (std::size_t i = 0; i < View.LineCount(); ++i) out.emplace_back(View.Line(i));
        return out;
    }
};

TEST_F(RxViewTest, StartsWithOneEmptyLineAndAnIdleTickChangesNothing) {
    EXPECT_EQ(Lines(), TLines{""});
    EXPECT_EQ(View.LineBuffer(), "");
    EXPECT_EQ(View.PrevRxChar(), 0);
    const auto revision = View.Revision();
    EXPECT_FALSE(View.Flush());
    EXPECT_EQ(View.Revision(), revision);

    Burst("abc");
    EXPECT_EQ(Lines(), TLines{""});  // text waits for the tick
    EXPECT_TRUE(View.Flush());
    EXPECT_EQ(Lines(), TLines{"abc"});
    const auto shown = View.Revision();
    EXPECT_FALSE(View.Flush());
    EXPECT_EQ(View.Revision(), shown);
    EXPECT_EQ(Lines(), TLines{"abc"});
}

TEST_F(RxViewTest, LineEndsStayOnTheLineTheyClose) {
    struct TCase {
        std::string In;
        bool Control;
        TLines Expected;
    };
    const TCase cases[] = {
        {"ab\r\nc", false, {"ab\r\n", "c"}},
        {"ab\r\nc", true, {"ab#13#10", "c"}},
        {"ab\r\n\r\ncd", false, {"ab\r\n\r\n", "cd"}},
        {"ab\r\n\r\ncd", true, {"ab#13#10#13#10", "cd"}},
        {"ab\rcd", false, {"ab\r", "cd"}},
        {"ab\n\rcd", false, {"ab\n\r", "cd"}},
        {"ab\r\r\ncd\n", false, {"ab\r\r\n", "cd\n"}},
        {"\r\nx", false, {"\r\n", "x"}},
    };
    for (const TCase& c : cases) {
        for (bool tickEach : {false, true}) {
            TRxView view;
            for (unsigned char b : c.In) {
                view.ShowRxChar(b, false, c.Control, 800);
                if (tickEach) view.Flush();
            }
            view.Flush();
            TLines lines;
            for (std::size_t i = 0; i < view.LineCount(); ++i) lines.emplace_back(view.Line(i));
            EXPECT_EQ(lines, c.Expected)
                << "control " << c.Control << " tickEach " << tickEach << " case " << (&c - cases);
        }
    }
}

TEST_F(RxViewTest, ControlCharsSpelledAsHashAndTwoDigits) {
    const std::pair<unsigned char, std::string> cases[] = {
        {0, "#00"},  {7, "#07"}, {9, "#09"},    {10, "#10"},   {13, "#13"},
        {31, "#31"}, {32, " "},  {127, "\x7F"}, {128, "\x80"}, {200, "\xC8"},
    };
    Control = true;
    for (const auto& [b, spelled] : cases) {
        TRxView view;
        view.ShowRxChar(b, false, true, 800);
        view.Flush();
        EXPECT_EQ(view.Line(0), spelled) << int(b);
    }
    for (const auto& [b, spelled] : cases) Burst(std::string(1, static_cast<char>(b)));
    View.Flush();
    // 10 and 13 close the line only for the next byte that is not CR or LF.
    EXPECT_EQ(Lines(), (TLines{"#00#07#09#10#13", "#31 \x7F\x80\xC8"}));
}

TEST_F(RxViewTest, HexLinesAreByteTraceLinesWithHashLead) {
    Hex = true;
    Burst(std::string("A\xFF\n\r", 4));
    EXPECT_EQ(Lines(), (TLines{"", "#41  A", "#FF  \xFF", "#0A  \n", "#0D  \r"}));
    for (int b = 0; b < 256; ++b) {
        TRxView view;
        view.ShowRxChar(static_cast<unsigned char>(b), true, true, 0);
        ASSERT_EQ(view.LineCount(), 2u);
        EXPECT_EQ(view.Line(1), ByteTraceLine("#", static_cast<unsigned char>(b)));
        EXPECT_EQ(view.LineBuffer(), view.Line(1));
        EXPECT_EQ(view.PrevRxChar(), b);
    }
}

TEST_F(RxViewTest, HexSwitchedOnShowsPendingTextFirst) {
    Burst("abc");
    Hex = true;
    Burst("xy");
    EXPECT_EQ(Lines(), (TLines{"abc", "#78  x", "#79  y"}));
}

TEST_F(RxViewTest, HexSwitchedOffAppendsToTheLastHexLine) {
    Hex = true;
    Burst("A");
    Hex = false;
    Burst("bc");
    View.Flush();
    EXPECT_EQ(Lines(), (TLines{"", "#41  Abc"}));

    // The line break looks at the previous byte whatever mode showed it.
    Hex = true;
    Burst("\n");
    Hex = false;
    Burst("d");
    View.Flush();
    EXPECT_EQ(Lines(), (TLines{"", "#41  Abc", "#0A  \n", "d"}));
}

TEST_F(RxViewTest, WrapMeasuresTheShownLine) {
    Width = 100;  // W = 10
    Ticked("0123456789abcdefghijABCDE");
    EXPECT_EQ(Lines(), (TLines{"0123456789", "abcdefghij", "ABCDE"}));

    // Fifty bytes in one receive event on an empty last line stay together.
    TRxView view;
    const std::string fifty(50, 'z');
    for (unsigned char b : fifty) view.ShowRxChar(b, false, false, 100);
    view.Flush();
    ASSERT_EQ(view.LineCount(), 1u);
    EXPECT_EQ(view.Line(0), fifty);
    // The next byte finds the shown line too long and starts a new one at once.
    view.ShowRxChar('q', false, false, 100);
    ASSERT_EQ(view.LineCount(), 2u);
    EXPECT_EQ(view.Line(1), "q");
}

TEST_F(RxViewTest, WrapNeverSplitsASpelledByte) {
    Width = 100;
    Control = true;
    Ticked("abcdefghi\n\r");
    EXPECT_EQ(Lines(), (TLines{"abcdefghi#10", "#13"}));
}

TEST_F(RxViewTest, NarrowViews) {
    // 36 pixels or less: every byte on a line of its own, even in one burst.
    for (int width : {36, 30, 24, 23, 0, -100}) {
        TRxView view;
        for (unsigned char b : std::string("abc")) view.ShowRxChar(b, false, false, width);
        view.Flush();
        ASSERT_EQ(view.LineCount(), 4u) << width;
        EXPECT_EQ(view.Line(0), "");
        EXPECT_EQ(view.Line(3), "c");
    }
    // 37 pixels: W = 1.
    Width = 37;
    Ticked("ab");
    EXPECT_EQ(Lines(), (TLines{"a", "b"}));
    Burst("cd");  // the shown line is never shorter than 1 here
    View.Flush();
    EXPECT_EQ(Lines(), (TLines{"a", "b", "c", "d"}));
    View.Clear();
    Burst("xyz");  // on an empty view all of a burst stays on one line
    View.Flush();
    EXPECT_EQ(Lines(), TLines{"xyz"});
}

TEST_F(RxViewTest, ClearEmptiesTheListAndKeepsThePreviousByte) {
    Ticked("ab\n");
    View.Clear();
    EXPECT_EQ(View.LineCount(), 0u);
    EXPECT_EQ(View.LineBuffer(), "");
    EXPECT_EQ(View.PrevRxChar(), '\n');
    EXPECT_FALSE(View.Flush());
    EXPECT_EQ(View.LineCount(), 0u);

    // The line break adds one empty line; the tick shows "a" on it.
    Burst("a");
    EXPECT_EQ(Lines(), TLines{""});
    View.Flush();
    EXPECT_EQ(Lines(), TLines{"a"});
}

TEST_F(RxViewTest, TextAfterClearLandsOnTheFirstLine) {
    Burst("x");
    View.Clear();
    Burst("hello");
    View.Flush();
    EXPECT_EQ(Lines(), TLines{"hello"});
    Burst("\r\nmore");
    View.Flush();
    EXPECT_EQ(Lines(), (TLines{"hello\r\n", "more"}));
}

TEST_F(RxViewTest, ClearLineBufferTouchesOnlyThePendingLine) {
    Burst("abc");
    View.ClearLineBuffer();
    EXPECT_EQ(View.LineBuffer(), "");
    EXPECT_EQ(Lines(), TLines{""});
    EXPECT_EQ(View.PrevRxChar(), 'c');
}

// The tick rewrites the shown line from where the pending line differs:
// wherever that is (in the first byte, inside or after a word of eight, in
// a long line's second block), and whichever is longer, the line shown is
// the pending line after it.
TEST_F(RxViewTest, TheTickShowsThePendingLineWhereverItDiffers) {
    Width = 100000;  // no wrap
    for (const std::size_t length : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                                     std::size_t{40}, std::size_t{300}}) {
        std::string shown;
        for (std::size_t i = 0; i < length; ++i) shown += static_cast<char>('a' + i % 26);
        for (std::size_t at = 0; at <= length; ++at) {
            for (const int change : {0, 1, 2}) {  // another byte at `at`, shorter, longer
                std::string pending = shown.substr(0, at);
                if (change == 0 && at < length) pending += '#' + shown.substr(at + 1);
                if (change == 2) pending = shown + "xyz";
                View.Clear();
                Burst(shown);
                View.Flush();
                View.ClearLineBuffer();
                Burst(pending);
                View.Flush();
                ASSERT_EQ(Lines(), TLines{pending})
                    << length << " bytes, at " << at << ", change " << change;
            }
        }
    }
}

TEST_F(RxViewTest, EveryByteValueSurvives) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    Burst(all);
    View.Flush();
    std::string joined;
    for (const std::string& line : Lines()) joined += line;
    EXPECT_EQ(joined, all);
    EXPECT_EQ(Lines().size(), 3u);  // broken after 10 and after 13
}

TEST_F(RxViewTest, ForcedTickRunsWhereTheTickRuns) {
    int ticks = 0;
    View.ForcedTick = [&] {
        ++ticks;
        View.Flush();
    };
    Width = 100;
    Burst("abc");  // pending only
    EXPECT_EQ(ticks, 0);
    Burst("\r\n");  // CR and LF never break themselves
    EXPECT_EQ(ticks, 0);
    Burst("d");  // line break
    EXPECT_EQ(ticks, 1);
    Burst(std::string(20, 'e'));  // the shown line is empty: no wrap
    EXPECT_EQ(ticks, 1);
    View.Flush();
    Burst("f");  // wrap
    EXPECT_EQ(ticks, 2);
    Hex = true;
    Burst("gh");  // one per hex byte
    EXPECT_EQ(ticks, 4);
    Hex = false;
    Width = 36;
    Burst("\n");  // wrap
    EXPECT_EQ(ticks, 5);
    Burst("i");  // line break, then wrap, on the same byte
    EXPECT_EQ(ticks, 7);
}

TEST_F(RxViewTest, ForcedTickIsTheOnlyFlush) {
    // A window whose tick does not flush: the model must not flush by itself.
    int ticks = 0;
    View.ForcedTick = [&] { ++ticks; };
    Burst("ab");
    Hex = true;
    Burst("c");
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(Lines(), (TLines{"", "#63  c"}));

    // Without a tick set, the model flushes on its own.
    TRxView plain;
    plain.ForcedTick = nullptr;
    for (unsigned char b : std::string("ab")) plain.ShowRxChar(b, false, false, 800);
    plain.ShowRxChar('c', true, false, 800);
    ASSERT_EQ(plain.LineCount(), 2u);
    EXPECT_EQ(plain.Line(0), "ab");
}

// Many lines of random lengths (some longer than a storage block) with ticks
// at random places: the stored lines are exactly the input split after each
// run of line ends, whatever the tick pattern.
TEST_F(RxViewTest, LongHistoryKeepsEveryLine) {
    std::mt19937 rng(12345);
    std::string input;
    TLines expected;
    while (input.size() < (6u << 20)) {
        const int kind = static_cast<int>(rng() % 100);
        // At least one byte: an empty line would merge two runs of line ends.
        std::size_t length = kind < 90   ? 1 + rng() % 80
                             : kind < 98 ? 1 + rng() % 70000
                                         : 900000 + rng() % 1500000;
        std::string line;
        line.reserve(length + 2);
        for (std::size_t i = 0; i < length; ++i) {
            char c = static_cast<char>(rng() % 256);
            if (c == '\r' || c == '\n') c = static_cast<char>(0);
            line.push_back(c);
        }
        line += (rng() % 2) ? "\r\n" : "\n";
        input += line;
        expected.push_back(line);
    }
    input += "tail";
    expected.emplace_back("tail");

    Width = 2147483647;
    std::size_t i = 0;
    while (i < input.size()) {
        const std::size_t n = std::min<std::size_t>(input.size() - i, rng() % 300000);
        Burst(std::string_view(input).substr(i, n));
        View.Flush();
        i += n;
    }
    ASSERT_EQ(View.LineCount(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(View.Line(k), expected[k]) << "line " << k;
    }
    EXPECT_GT(View.MemoryUsed(), input.size());
    EXPECT_GE(View.MaxLineLength(), 900000u);

    View.Clear();
    EXPECT_EQ(View.LineCount(), 0u);
    EXPECT_EQ(View.MaxLineLength(), 0u);
    EXPECT_LT(View.MemoryUsed(), 4096u);
}

TEST_F(RxViewTest, ManyHexLinesAcrossStorageBlocks) {
    Hex = true;
    std::mt19937 rng(7);
    std::string bytes;
    for (int i = 0; i < 500000; ++i) bytes.push_back(static_cast<char>(rng() % 256));
    Burst(bytes);
    ASSERT_EQ(View.LineCount(), bytes.size() + 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(View.Line(i + 1), ByteTraceLine("#", static_cast<unsigned char>(bytes[i])))
            << "line " << i + 1;
    }
    // Back to text: the bytes join the last hex line.
    Hex = false;
    Burst("zz");
    View.Flush();
    EXPECT_EQ(View.Line(View.LineCount() - 1),
              ByteTraceLine("#", static_cast<unsigned char>(bytes.back())) + "zz");
}

}  // namespace

// A chunk taken at once shows exactly what its bytes show one by one: lines,
// kinds, times and the pending state, from any state the view may be in.
TEST(RxViewChunkTest, AChunkShowsAsItsBytesOneByOne) {
    struct TCase {
        const char* Name;
        std::string Bytes;
        std::string Before;  // "sent", "event", "text" or "" for a fresh view
        int Width;
        bool Hex, Control, Times;
    };
    std::string binary;
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i)
        binary.push_back(static_cast<char>(rng() % 4 == 0 ? "\r\n\x01"[rng() % 3] : rng()));
    const std::string lines = "first line\r\nsecond\r\n\r\nthird\n\rfourth\r";
    const TCase cases[] = {
        {"lines", lines, "", 800, false, false, false},
        {"lines with times after sent bytes", lines, "sent", 800, false, false, true},
        {"control bytes spelt", lines + "\x01\x1f\x7f", "text", 800, false, true, false},
        {"wrap at every 3rd byte", lines, "text", 51, false, false, false},
        {"too narrow: a line per byte", lines, "", 20, false, true, true},
        {"after an event line", lines, "event", 800, false, false, true},
        {"binary text, wrapping", binary, "text", 400, false, false, true},
        {"binary text, control bytes", binary, "sent", 130, false, true, false},
        {"hex", binary, "text", 800, true, false, false},
        {"hex with times after sent bytes", binary, "sent", 800, true, true, true},
        {"single byte", "x", "text", 800, false, false, false},
        {"single line end", "\n", "text", 800, false, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRxView one, chunk;
        for (TRxView* v : {&one, &chunk}) {
            v->SetKeepTimes(c.Times);
            if (c.Before == "sent") v->AddSent("typed\r", false, false, 800, 1000);
            if (c.Before == "event") v->AddEvent("CTS on", 1000);
            if (c.Before == "text") v->ShowRx("pending ", false, false, 800, 1000);
        }
        for (unsigned char b : c.Bytes) one.ShowRxChar(b, c.Hex, c.Control, c.Width, 2000);
        chunk.ShowRx(c.Bytes, c.Hex, c.Control, c.Width, 2000);
        EXPECT_EQ(chunk.LineBuffer(), one.LineBuffer());
        EXPECT_EQ(chunk.PrevRxChar(), one.PrevRxChar());
        one.Flush();
        chunk.Flush();
        ASSERT_EQ(chunk.LineCount(), one.LineCount());
        for (std::size_t i = 0; i < one.LineCount(); ++i) {
            ASSERT_EQ(chunk.Line(i), one.Line(i)) << "line " << i;
            ASSERT_EQ(chunk.Kind(i), one.Kind(i)) << "line " << i;
            ASSERT_EQ(chunk.Time(i), one.Time(i)) << "line " << i;
        }
        // And both go on alike.
        for (TRxView* v : {&one, &chunk}) v->ShowRx("tail\r\nend", false, false, 800, 3000);
        one.Flush();
        chunk.Flush();
        EXPECT_EQ(chunk.LineCount(), one.LineCount());
        EXPECT_EQ(chunk.Line(chunk.LineCount() - 1), one.Line(one.LineCount() - 1));
    }
}

// Within one chunk the window's whole tick runs once; the other line starts
// only flush the view, so a flood does not set the modem lines per line.
TEST(RxViewChunkTest, TheForcedTickRunsOncePerChunk) {
    TRxView view;
    int ticks = 0;
    view.ForcedTick = [&] {
        ++ticks;
        view.Flush();
    };
    view.ShowRx("a\r\nb\r\nc\r\nd", false, false, 800);
    EXPECT_EQ(ticks, 1);
    view.Flush();
    EXPECT_EQ(view.LineCount(), 4u);
    EXPECT_EQ(view.Line(2), "c\r\n");
    view.ShowRx("xyz", true, false, 800);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(view.LineCount(), 7u);
    view.ShowRx("pending", false, false, 800);  // no line starts: no tick
    EXPECT_EQ(ticks, 2);
}

// A tick that adds an event line in the middle of a chunk (the window's tick
// may report something): the chunk, and what comes after it, go on as the
// bytes would one by one, in text and in hex.
TEST(RxViewChunkTest, AnEventLineFromTheTickSplitsTheChunkAsByteByByte) {
    using TShown = std::vector<std::pair<std::string, TRxLineKind>>;
    auto lines = [](bool chunk, bool hex) {
        TRxView view;
        bool reported = false;
        view.ForcedTick = [&] {
            view.Flush();
            if (!reported) {
                reported = true;
                view.AddEvent("log stopped", 0);
            }
        };
        view.ShowRx("text before ", false, false, 800);
        const std::string bytes = "ab\r\ncd\r\nef";
        if (chunk) {
            view.ShowRx(bytes, hex, false, 800);
        } else {
            for (unsigned char b : bytes) view.ShowRxChar(b, hex, false, 800);
        }
        view.ShowRx("after", false, false, 800);
        view.Flush();
        TShown out;
        for (std::size_t i = 0; i < view.LineCount(); ++i)
            out.emplace_back(view.Line(i), view.Kind(i));
        return out;
    };
    for (const bool hex : {false, true}) {
        SCOPED_TRACE(hex ? "hex" : "text");
        const TShown byByte = lines(false, hex);
        EXPECT_EQ(lines(true, hex), byByte);
        ASSERT_GE(byByte.size(), 3u);
        EXPECT_EQ(byByte[1].first, "--- log stopped");
    }
}
