// The receive view with ANSI colours on: escape sequences leave the lines,
// SGR sequences become style marks of the lines they colour, and the lines
// and marks are the same however the stream was split (whole, in two at
// every place, byte by byte, in random pieces). With the colours off the
// bytes are as they always were.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "terminal/RxView.h"
#include "terminal/Search.h"

namespace {

using TLines = std::vector<std::string>;

// A style as a short code: "b" bold, "fN" / "kN" foreground / background
// palette N, "f#rrggbb" / "k#rrggbb" 24-bit; "" the default style.
std::string Code(const TAnsiColor& c, char which) {
    switch (c.Kind) {
        case TAnsiColor::TKind::Default:
            return {};
        case TAnsiColor::TKind::Palette:
            return std::string(1, which) + std::to_string(c.Index);
        case TAnsiColor::TKind::Rgb: {
            char rgb[16];
            std::snprintf(rgb, sizeof rgb, "%c#%02x%02x%02x", which, c.R, c.G, c.B);
            return rgb;
        }
    }
    return "?";
}

std::string Code(const TAnsiStyle& s) {
    std::string out;
    auto add = [&out](const std::string& part) {
        if (part.empty()) return;
        if (!out.empty()) out += ' ';
        out += part;
    };
    add(s.Bold ? "b" : "");
    add(Code(s.Fg, 'f'));
    add(Code(s.Bg, 'k'));
    return out;
}

// A line with its marks written in: "<f1>red<> plain".
std::string Marked(std::string_view line, const std::vector<TRxStyleMark>& marks) {
    std::string out;
    std::size_t at = 0;
    for (const TRxStyleMark& m : marks) {
        out.append(line.substr(at, m.Col - at));
        out += "<" + Code(m.Style) + ">";
        at = m.Col;
    }
    out.append(line.substr(std::min(at, line.size())));
    return out;
}

TLines MarkedLines(TRxView& view) {
    view.Flush();
    TLines out;
    std::vector<TRxStyleMark> marks;
    for (std::size_t i = 0; i < view.LineCount(); ++i) {
        view.StyleMarks(i, marks);
        out.push_back(Marked(view.Line(i), marks));
    }
    return out;
}

constexpr int kWidth = 800;  // W = 110

TLines Fed(const std::vector<std::string>& chunks, bool control = false) {
    TRxView view;
    view.SetAnsiColors(true);
    for (const std::string& c : chunks) view.ShowRx(c, false, control, kWidth);
    return MarkedLines(view);
}

struct TCase {
    const char* Name;
    std::string In;
    TLines Want;
};

void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Name;
}

class RxAnsiTable : public ::testing::TestWithParam<TCase> {};

std::vector<TCase> Cases() {
    return {
        {"plain text", "abc", {"abc"}},
        {"a colour and its reset", "\x1b[31mred\x1b[0m plain", {"<f1>red<> plain"}},
        {"bold and a bright colour", "\x1b[1;92mB\x1b[22mn", {"<b f10>B<f10>n"}},
        {"the 16 colours, both grounds", "\x1b[37;44mw\x1b[97;104mW", {"<f7 k4>w<f15 k12>W"}},
        {"256 colours", "\x1b[38;5;208mX\x1b[48;5;17mY", {"<f208>X<f208 k17>Y"}},
        {"24-bit colours",
         "\x1b[38;2;255;128;0mX\x1b[48;2;0;0;255mY",
         {"<f#ff8000>X<f#ff8000 k#0000ff>Y"}},
        {"the ITU colon form", "\x1b[38:2::1:2:3mX", {"<f#010203>X"}},
        {"an empty SGR resets", "\x1b[31ma\x1b[mb", {"<f1>a<>b"}},
        {"default fore- and background", "\x1b[31;42ma\x1b[39mb\x1b[49mc", {"<f1 k2>a<k2>b<>c"}},
        {"the colour goes on after a line break",
         "\x1b[32mone\r\ntwo\r\n\x1b[0mthree",
         {"<f2>one\r\n", "<f2>two\r\n", "three"}},
        {"two changes with no byte between", "\x1b[31m\x1b[32mx", {"<f2>x"}},
        {"a change undone before any byte", "a\x1b[31m\x1b[0mb", {"ab"}},
        {"other sequences are hidden",
         "a\x1b[2Kb\x1b]0;title\x07"
         "c\x1b[?25ld\x1b(Be\x1b[10;1Hf",
         {"abcdef"}},
        {"a sequence after the line end starts no line",
         "x\r\n\x1b[33m\x1b[Ky",
         {"x\r\n", "<f3>y"}},
        {"a broken sequence is shown as it came",
         "a\x1b[31\x01"
         "b",
         {"a\x1b[31\x01"
          "b"}},
        {"a colour and a lone CR", "\x1b[35mp\rq", {"<f5>p\r", "<f5>q"}},
    };
}

TEST_P(RxAnsiTable, LinesAndMarksDoNotDependOnTheSplit) {
    const TCase& c = GetParam();
    EXPECT_EQ(Fed({c.In}), c.Want) << "whole";
    for (std::size_t cut = 1; cut < c.In.size(); ++cut) {
        EXPECT_EQ(Fed({c.In.substr(0, cut), c.In.substr(cut)}), c.Want) << "cut at " << cut;
    }
    // Byte by byte through ShowRxChar.
    TRxView bytes;
    bytes.SetAnsiColors(true);
    for (const char b : c.In) bytes.ShowRxChar(static_cast<unsigned char>(b), false, false, kWidth);
    EXPECT_EQ(MarkedLines(bytes), c.Want) << "byte by byte";
    // Random pieces, with ticks between some.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        TRxView view;
        view.SetAnsiColors(true);
        std::size_t at = 0;
        while (at < c.In.size()) {
            const std::size_t n = 1 + rng() % 4;
            view.ShowRx(std::string_view(c.In).substr(at, n), false, false, kWidth);
            at += n;
        }
        EXPECT_EQ(MarkedLines(view), c.Want) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, RxAnsiTable, ::testing::ValuesIn(Cases()));

TEST(RxAnsi, OffByDefaultTheBytesStayAsTheyCame) {
    TRxView view;
    EXPECT_FALSE(view.AnsiColors());
    const std::string in = "\x1b[31mred\x1b[0m";
    view.ShowRx(in, false, false, kWidth);
    EXPECT_EQ(MarkedLines(view), TLines{in});
}

TEST(RxAnsi, ControlBytesAreSpelledInTheirColour) {
    EXPECT_EQ(Fed({"\x1b[36ma\tb\x1b[0m\r\n"}, true), TLines{"<f6>a#09b<>#13#10"});
}

TEST(RxAnsi, AWrappedLineStartsInTheColourItContinues) {
    TRxView view;
    view.SetAnsiColors(true);
    const int width = 30 + 3 * 7;  // W = 3
    view.ShowRx("\x1b[31m", false, false, width);
    for (const char c : std::string("abcdefg")) {
        view.ShowRx(std::string(1, c), false, false, width);
        view.Flush();  // a tick between bytes, so the wrap measures the line shown
    }
    EXPECT_EQ(MarkedLines(view), (TLines{"<f1>abc", "<f1>def", "<f1>g"}));
}

TEST(RxAnsi, SentAndEventLinesCarryNoColour) {
    TRxView view;
    view.SetAnsiColors(true);
    view.ShowRx("\x1b[31mab", false, false, kWidth);
    view.AddSent("x", false, false, kWidth, kNoTime);
    view.ShowRx("cd", false, false, kWidth);
    view.AddEvent("CTS on", kNoTime);
    view.ShowRx("e", false, false, kWidth);
    EXPECT_EQ(MarkedLines(view), (TLines{"<f1>ab", "x", "<f1>cd", "--- CTS on", "<f1>e"}));
}

TEST(RxAnsi, HexViewShowsEveryByteAndAHeldSequenceFirst) {
    TRxView view;
    view.SetAnsiColors(true);
    view.ShowRx("a\x1b[3", false, false, kWidth);  // "\x1b[3" is held
    view.ShowRx("1m", true, false, kWidth);        // hex: the held bytes show as text first
    EXPECT_EQ(MarkedLines(view), (TLines{"a\x1b[3", "#31  1", "#6D  m"}));
}

TEST(RxAnsi, SwitchedOffAHeldSequenceShowsAsText) {
    TRxView view;
    view.SetAnsiColors(true);
    view.ShowRx("\x1b[32mok\x1b[", false, false, kWidth);
    view.SetAnsiColors(false);
    view.ShowRx("1m!", false, false, kWidth);
    // The shown colour stays with its bytes; the rest is plain bytes.
    EXPECT_EQ(MarkedLines(view), TLines{"<f2>ok<>\x1b[1m!"});
    view.SetAnsiColors(true);  // on again: from the default style
    view.ShowRx("\r\nz", false, false, kWidth);
    EXPECT_EQ(MarkedLines(view).back(), "z");
}

TEST(RxAnsi, SameBytesInAnotherColourAfterTheShowStep) {
    TRxView view;
    view.SetAnsiColors(true);
    view.ShowRx("ab", false, false, kWidth);
    view.Flush();
    view.ClearLineBuffer();  // the show step: the pending line empties, the shown one stays
    view.ShowRx("\x1b[31mab", false, false, kWidth);
    EXPECT_TRUE(view.Flush());
    EXPECT_EQ(MarkedLines(view), TLines{"<f1>ab"});
}

TEST(RxAnsi, FindAndCopiedLinesHoldNoEscapeBytes) {
    TRxView view;
    view.SetAnsiColors(true);
    view.ShowRx("say \x1b[1;31mre\x1b[0md\x1b[K now\r\n", false, false, kWidth);
    view.Flush();
    const std::vector<TRxHit> hits = FindAll(view, "red now", false, 10);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], (TRxHit{0, 4, 0, 11}));
    EXPECT_EQ(view.Line(0), "say red now\r\n");
}

// Lines dropped off the front take their marks with them; the lines left
// keep theirs, starting with the colour each line starts in.
TEST(RxAnsi, MarksTravelWithTheirLinesWhenOldLinesAreDropped) {
    TRxView view;
    view.SetHistoryLimit(4096);
    view.SetAnsiColors(true);
    const int colours[] = {31, 32, 33, 34};
    for (int i = 0; i < 3000; ++i) {
        const std::string n = std::to_string(i);
        // Each line starts in the colour set at the end of the one before.
        std::string line = "line " + n;
        line += " \x1b[" + std::to_string(colours[i % 4]) + "m";
        line += n + "\r\n";
        view.ShowRx(line, false, false, kWidth);
        view.Flush();
    }
    ASSERT_GT(view.DroppedLines(), 0u);
    std::vector<TRxStyleMark> marks;
    view.StyleMarks(0, marks);  // the notice
    EXPECT_TRUE(marks.empty());
    for (std::size_t k = 1; k + 1 < view.LineCount(); ++k) {
        const std::size_t i = view.DroppedLines() + k - 1;  // the line's number
        const std::string n = std::to_string(i);
        const std::string was = "f" + std::to_string(colours[(i + 3) % 4] - 30);
        const std::string now = "f" + std::to_string(colours[i % 4] - 30);
        std::string want = "<" + was;
        want += ">line " + n;
        want += " <" + now;
        want += ">" + n;
        want += "\r\n";
        view.StyleMarks(k, marks);
        ASSERT_EQ(Marked(view.Line(k), marks), i == 0 ? "line 0 <f1>0\r\n" : want) << k;
    }
}

// A line that outgrows its block moves to a block of its own with its marks.
TEST(RxAnsi, AGrowingLineMovedToANewBlockKeepsItsMarks) {
    TRxView view;
    view.SetHistoryLimit(65536);  // blocks of 4 KiB
    view.SetAnsiColors(true);
    const int noWrap = 1 << 30;
    view.ShowRx("first\r\n", false, false, noWrap);
    view.Flush();
    std::string want = "<f1>";
    view.ShowRx("\x1b[31m", false, false, noWrap);
    for (int i = 0; i < 100; ++i) {
        const std::string part(64, static_cast<char>('a' + i % 26));
        const char* colour = i % 2 ? "\x1b[31m" : "\x1b[34m";
        view.ShowRx(part + colour, false, false, noWrap);
        view.Flush();
        want += part + (i % 2 ? "<f1>" : "<f4>");
    }
    want.erase(want.rfind('<'));  // the last change has no byte yet
    const TLines lines = MarkedLines(view);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], want);
}

}  // namespace
