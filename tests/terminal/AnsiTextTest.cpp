/*
 * Checks how TAnsiParser cuts a byte stream into runs of visible text and hidden escape sequences,
 * each with its style, and which colours AnsiPaletteRgb() gives. Small builders keep the expected
 * runs short enough for one table, and Parse() feeds an input in chunks and flushes. Each table
 * case runs whole, cut in two at every position and byte by byte, and has to give the same runs
 * each time. Separate tests cover the state between Feed() calls and the palette.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "terminal/AnsiText.h"

namespace {

using TKind = TAnsiRun::TKind;

std::string Shown(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        // Where char is signed, E9 would be negative and %02X would print it as FFFFFFE9.
        const auto b = static_cast<unsigned char>(c);
        if (b == 0x1B) {
            out += "\\e";
        } else if (b < 0x20 || b >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Shown(const TAnsiColor& c) {
    switch (c.Kind) {
        case TAnsiColor::TKind::Default:
            return "default";
        case TAnsiColor::TKind::Palette:
            return "palette " + std::to_string(c.Index);
        case TAnsiColor::TKind::Rgb:
            return "rgb " + std::to_string(c.R) + "," + std::to_string(c.G) + "," +
                   std::to_string(c.B);
    }
    return "?";
}

}  // namespace

// Readable failures (found by argument-dependent lookup, so outside the
// unnamed namespace).
void PrintTo(const TAnsiRun& r, std::ostream* os) {
    *os << (r.Kind == TKind::Text ? "Text \"" : "Hidden \"") << Shown(r.Bytes) << "\" "
        << (r.Style.Bold ? "bold " : "") << "fg " << Shown(r.Style.Fg) << " bg "
        << Shown(r.Style.Bg);
}

namespace {

// A colour left out is the default one, so St() is the style before any sequence and after a
// reset.
TAnsiStyle St(TAnsiColor fg = {}, TAnsiColor bg = {}, bool bold = false) {
    return {bold, fg, bg};
}
TAnsiStyle Bold(TAnsiColor fg = {}, TAnsiColor bg = {}) {
    return St(fg, bg, true);
}
// Index in the 256-colour palette. The sixteen classic colours are expected at 0 to 15: code 31
// gives P(1), 44 gives P(4) as background, and 97 gives 97 - 90 + 8, P(15).
TAnsiColor P(std::uint8_t i) {
    return TAnsiColor::Palette(i);
}
TAnsiColor Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return TAnsiColor::Rgb(r, g, b);
}

// Neighbouring text of one style is expected as a single run, however many chunks it came in: "ab"
// and a lone ESC given back at the end make one T.
TAnsiRun T(std::string bytes, TAnsiStyle style = {}) {
    return {TKind::Text, std::move(bytes), style};
}
// A hidden run carries the style that holds after its sequence: the run of ESC [1m is already
// bold, that of ESC [22m no longer. Two sequences in a row stay two runs.
TAnsiRun H(std::string bytes, TAnsiStyle style = {}) {
    return {TKind::Hidden, std::move(bytes), style};
}

struct TCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    std::string Name;
    std::string Input;
    std::vector<TAnsiRun> Runs;  // after the whole input and a Flush
};

// GoogleTest prints the parameter with this; it sits in TCase's own namespace so that the lookup
// finds it.
void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Name;
}

// One parser and one out serve all chunks, so a sequence or a text can go on from one chunk to the
// next. Flush() then gives back as text whatever is still incomplete.
std::vector<TAnsiRun> Parse(const std::vector<std::string_view>& chunks) {
    TAnsiParser p;
    std::vector<TAnsiRun> out;
    for (const std::string_view c : chunks) p.Feed(c, out);
    p.Flush(out);
    return out;
}

// Made on first use (not at start-up, where a throwing constructor could not be caught).
std::vector<TCase> Cases() {
    // Joined on with + in the table. Literals there are cut in two where a hex digit follows a \x
    // escape: "\x9b31mX" would take 9b31 as one number, hence "\x9b" "31mX".
    const std::string kE = "\x1b";
    // ESC [ and 62 digits and m make 65 bytes, one more than the longest CSI sequence that is
    // still hidden, so all of it has to come back as text.
    const std::string kLong62(62, '1');
    // 2 + 61 + 1 = 64 bytes, the longest that is still hidden. The zeros are one parameter with
    // the value 0, a reset.
    const std::string kZeros61(61, '0');
    const std::string kTitle1021(1021, 'a');
    const std::string kTitle1022(1022, 'a');
    // clang-format off
    return {
        // plain text, control bytes and Latin-1 pass through as text
        {"plain", "hello\r\n\tok\b\x07", {T("hello\r\n\tok\b\x07")}},
        {"latin1", "caf\xe9 \xff", {T("caf\xe9 \xff")}},
        {"c1_csi_is_text", "\x9b" "31mX", {T("\x9b" "31mX")}},
        {"empty", "", {}},

        // bold, intensity, reset
        {"bold", kE + "[1mhi", {H(kE + "[1m", Bold()), T("hi", Bold())}},
        {"normal_intensity", kE + "[1mA" + kE + "[22mB",
         {H(kE + "[1m", Bold()), T("A", Bold()), H(kE + "[22m"), T("B")}},
        {"reset_0", kE + "[1;31mA" + kE + "[0mB",
         {H(kE + "[1;31m", Bold(P(1))), T("A", Bold(P(1))), H(kE + "[0m"), T("B")}},
        {"reset_empty", kE + "[1;44mA" + kE + "[mB",
         {H(kE + "[1;44m", Bold({}, P(4))), T("A", Bold({}, P(4))), H(kE + "[m"), T("B")}},
        {"empty_parameter_is_0", kE + "[1;mA", {H(kE + "[1;m"), T("A")}},
        {"leading_empty_parameter", kE + "[;1mA", {H(kE + "[;1m", Bold()), T("A", Bold())}},

        // the sixteen colours and the defaults
        {"fg_30_37", kE + "[30mA" + kE + "[37mB",
         {H(kE + "[30m", St(P(0))), T("A", St(P(0))), H(kE + "[37m", St(P(7))), T("B", St(P(7)))}},
        {"bg_40_47", kE + "[40;47mA", {H(kE + "[40;47m", St({}, P(7))), T("A", St({}, P(7)))}},
        {"fg_bright_90_97", kE + "[90mA" + kE + "[97mB",
         {H(kE + "[90m", St(P(8))), T("A", St(P(8))), H(kE + "[97m", St(P(15))),
          T("B", St(P(15)))}},
        {"bg_bright_100_107", kE + "[100mA" + kE + "[107mB",
         {H(kE + "[100m", St({}, P(8))), T("A", St({}, P(8))), H(kE + "[107m", St({}, P(15))),
          T("B", St({}, P(15)))}},
        {"default_39_49", kE + "[1;32;43mA" + kE + "[39mB" + kE + "[49mC",
         {H(kE + "[1;32;43m", Bold(P(2), P(3))), T("A", Bold(P(2), P(3))),
          H(kE + "[39m", Bold({}, P(3))), T("B", Bold({}, P(3))), H(kE + "[49m", Bold()),
          T("C", Bold())}},
        {"neighbours_of_ranges_do_nothing", kE + "[38m" + kE + "[50;89;98;108mA",
         {H(kE + "[38m"), H(kE + "[50;89;98;108m"), T("A")}},
        {"other_attributes_do_nothing", kE + "[3;4;5;7;9mA", {H(kE + "[3;4;5;7;9m"), T("A")}},
        {"huge_number_does_nothing", kE + "[99999999999999999999mA",
         {H(kE + "[99999999999999999999m"), T("A")}},

        // 256 colours
        {"fg_256", kE + "[38;5;196mA", {H(kE + "[38;5;196m", St(P(196))), T("A", St(P(196)))}},
        {"bg_256", kE + "[48;5;21mA", {H(kE + "[48;5;21m", St({}, P(21))), T("A", St({}, P(21)))}},
        {"256_then_more", kE + "[38;5;1;1mA",
         {H(kE + "[38;5;1;1m", Bold(P(1))), T("A", Bold(P(1)))}},
        {"256_out_of_range_used_up", kE + "[38;5;256;1mA",
         {H(kE + "[38;5;256;1m", Bold()), T("A", Bold())}},
        {"256_cut_short", kE + "[31;38;5mA", {H(kE + "[31;38;5m", St(P(1))), T("A", St(P(1)))}},
        {"256_empty_index_is_0", kE + "[38;5;mA", {H(kE + "[38;5;m", St(P(0))), T("A", St(P(0)))}},

        // 24-bit colours
        {"fg_rgb", kE + "[38;2;255;128;0mA",
         {H(kE + "[38;2;255;128;0m", St(Rgb(255, 128, 0))), T("A", St(Rgb(255, 128, 0)))}},
        {"bg_rgb_then_bold", kE + "[48;2;1;2;3;1mA",
         {H(kE + "[48;2;1;2;3;1m", Bold({}, Rgb(1, 2, 3))), T("A", Bold({}, Rgb(1, 2, 3)))}},
        {"rgb_out_of_range_used_up", kE + "[38;2;256;1;1mA", {H(kE + "[38;2;256;1;1m"), T("A")}},
        {"rgb_cut_short", kE + "[38;2;1;31mA", {H(kE + "[38;2;1;31m"), T("A")}},
        {"unknown_kind_uses_up_itself", kE + "[38;7;1mA",
         {H(kE + "[38;7;1m", Bold()), T("A", Bold())}},
        {"underline_colour_uses_up_values", kE + "[58;2;1;31;0mA",
         {H(kE + "[58;2;1;31;0m"), T("A")}},

        // the ':' forms
        {"colon_256", kE + "[38:5:208mA", {H(kE + "[38:5:208m", St(P(208))), T("A", St(P(208)))}},
        {"colon_rgb", kE + "[38:2:10:20:30mA",
         {H(kE + "[38:2:10:20:30m", St(Rgb(10, 20, 30))), T("A", St(Rgb(10, 20, 30)))}},
        {"colon_rgb_with_colour_space", kE + "[48:2::10:20:30;1mA",
         {H(kE + "[48:2::10:20:30;1m", Bold({}, Rgb(10, 20, 30))),
          T("A", Bold({}, Rgb(10, 20, 30)))}},
        {"colon_other_does_nothing", kE + "[4:3;1:2mA", {H(kE + "[4:3;1:2m"), T("A")}},

        // sequences that are hidden and change nothing
        {"erase_line", "a" + kE + "[Kb", {T("a"), H(kE + "[K"), T("b")}},
        {"clear_and_home", kE + "[2J" + kE + "[10;20HX",
         {H(kE + "[2J"), H(kE + "[10;20H"), T("X")}},
        {"private_mode", kE + "[?25lX", {H(kE + "[?25l"), T("X")}},
        {"private_m_is_not_sgr", kE + "[>4;1mX" + kE + "[?1m",
         {H(kE + "[>4;1m"), T("X"), H(kE + "[?1m")}},
        {"intermediate_m_is_not_sgr", kE + "[1 mX", {H(kE + "[1 m"), T("X")}},
        {"osc_title_bel", kE + "]0;user@host: ~\x07$ ", {H(kE + "]0;user@host: ~\x07"), T("$ ")}},
        {"osc_hyperlink_st", kE + "]8;;http://x/\xe9" + kE + "\\link" + kE + "]8;;" + kE + "\\",
         {H(kE + "]8;;http://x/\xe9" + kE + "\\"), T("link"), H(kE + "]8;;" + kE + "\\")}},
        {"dcs_sos_pm_apc", kE + "Pq#0" + kE + "\\" + kE + "Xs" + kE + "\\" + kE + "^p" + kE + "\\" +
                               kE + "_a" + kE + "\\",
         {H(kE + "Pq#0" + kE + "\\"), H(kE + "Xs" + kE + "\\"), H(kE + "^p" + kE + "\\"),
          H(kE + "_a" + kE + "\\")}},
        {"two_byte_and_charset", kE + "7" + kE + "=" + kE + "(B" + kE + "#8" + kE + "\\X",
         {H(kE + "7"), H(kE + "="), H(kE + "(B"), H(kE + "#8"), H(kE + "\\"), T("X")}},
        {"hidden_keeps_style", kE + "[31mA" + kE + "[KB",
         {H(kE + "[31m", St(P(1))), T("A", St(P(1))), H(kE + "[K", St(P(1))), T("B", St(P(1)))}},

        // broken sequences come back as text, nothing lost
        {"line_end_inside_csi", kE + "[1\r\nA", {T(kE + "[1\r\nA")}},
        {"esc_esc", kE + kE + "[1mA", {T(kE), H(kE + "[1m", Bold()), T("A", Bold())}},
        {"csi_cut_by_esc", kE + "[12" + kE + "[31mX",
         {T(kE + "[12"), H(kE + "[31m", St(P(1))), T("X", St(P(1)))}},
        {"parameter_after_intermediate", kE + "[1 1m", {T(kE + "[1 1m")}},
        {"high_byte_in_csi", kE + "[\xe9m", {T(kE + "[\xe9m")}},
        {"del_in_csi", kE + "[1\x7fm", {T(kE + "[1\x7fm")}},
        {"del_after_esc", kE + "\x7f", {T(kE + "\x7f")}},
        {"can_breaks", kE + "[3\x18" "A", {T(kE + "[3\x18" "A")}},
        {"longest_csi", kE + "[" + kZeros61 + "mA", {H(kE + "[" + kZeros61 + "m"), T("A")}},
        {"overlong_csi", kE + "[" + kLong62 + "mA", {T(kE + "[" + kLong62 + "mA")}},
        {"overlong_esc", kE + std::string(63, ' ') + "B", {T(kE + std::string(63, ' ') + "B")}},
        {"osc_line_end", kE + "]0;ti\r\nX", {T(kE + "]0;ti\r\nX")}},
        {"osc_cut_by_esc", kE + "]0;t" + kE + "[1mX",
         {T(kE + "]0;t"), H(kE + "[1m", Bold()), T("X", Bold())}},
        {"dcs_bel_is_not_an_end", kE + "Pab\x07" "cd" + kE + "\\",
         {T(kE + "Pab\x07" "cd"), H(kE + "\\")}},
        {"longest_osc", kE + "]" + kTitle1021 + "\x07X",
         {H(kE + "]" + kTitle1021 + "\x07"), T("X")}},
        {"overlong_osc", kE + "]" + kTitle1022 + "\x07X", {T(kE + "]" + kTitle1022 + "\x07X")}},
        {"overlong_osc_at_st", kE + "]" + kTitle1021 + kE + "\\X",
         {T(kE + "]" + kTitle1021), H(kE + "\\"), T("X")}},
        {"given_back_in_style", kE + "[31mA" + kE + "[4",
         {H(kE + "[31m", St(P(1))), T("A" + kE + "[4", St(P(1)))}},
        {"lone_esc_at_end", "ab" + kE, {T("ab" + kE)}},
        {"osc_at_end", "ab" + kE + "]0;x" + kE, {T("ab" + kE + "]0;x" + kE)}},
    };
    // clang-format on
}

// The colour rows also fix how many parameters a colour uses up, valid or not. 38;5;256;1 sets no
// colour, but its 1 still makes bold. In 38;2;1;31 the 31 is taken as the green value of a colour
// cut short, so it does not give red. 38;7;1 drops only the 38 and the 7.
class AnsiTextTable : public ::testing::TestWithParam<TCase> {};

TEST_P(AnsiTextTable, RunsDoNotDependOnTheSplit) {
    const TCase& c = GetParam();
    const std::string_view in = c.Input;
    EXPECT_EQ(Parse({in}), c.Runs) << "whole";
    // Goes up to and including the size, so an empty first and an empty last chunk are tried too;
    // an empty input gets one round.
    for (std::size_t k = 0; k <= in.size(); ++k) {
        // ASSERT stops at the first bad split, as the longest inputs have over a thousand.
        ASSERT_EQ(Parse({in.substr(0, k), in.substr(k)}), c.Runs) << "split at " << k;
    }
    std::vector<std::string_view> bytes;
    for (std::size_t k = 0; k < in.size(); ++k) bytes.push_back(in.substr(k, 1));
    EXPECT_EQ(Parse(bytes), c.Runs) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Cases, AnsiTextTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.Name; });

TEST(AnsiText, HoldsAnIncompleteSequenceUntilItsEnd) {
    TAnsiParser p;
    std::vector<TAnsiRun> out;
    // Text goes out at once, while the three bytes from ESC on wait, since later bytes may
    // complete the sequence.
    p.Feed("ok\x1b[3", out);
    EXPECT_EQ(out, std::vector<TAnsiRun>{T("ok")});
    EXPECT_EQ(p.Held(), "\x1b[3");
    // Together with the held part this is ESC [31m, which has to come out as one hidden run with
    // all its bytes, not just the new ones.
    p.Feed("1mX", out);
    EXPECT_EQ(p.Held(), "");
    EXPECT_EQ(out, (std::vector<TAnsiRun>{T("ok"), H("\x1b[31m", St(P(1))), T("X", St(P(1)))}));
    // A flush with nothing held adds nothing; the style goes on.
    p.Flush(out);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(p.Style(), St(P(1)));
    // Without this Y would still have P(1), as the style outlives both Feed() and Flush().
    p.ResetStyle();
    out.clear();
    p.Feed("Y", out);
    EXPECT_EQ(out, std::vector<TAnsiRun>{T("Y")});
}

TEST(AnsiText, PaletteIsXtermsStandard) {
    // The rows include the borders of the three ranges. From 16 to 231 the index is 16 + 36r + 6g
    // + b, with the levels 0, 95, 135, 175, 215 and 255: 208 - 16 = 192 = 5 * 36 + 2 * 6 + 0 gives
    // 255, 135, 0. From 232 on the grey is 8 + 10 * (index - 232), so 244 gives 128.
    const struct {
        int Index;
        TAnsiRgb Rgb;
    } cases[] = {{0, {0, 0, 0}},         {1, {205, 0, 0}},       {7, {229, 229, 229}},
                 {8, {127, 127, 127}},   {12, {92, 92, 255}},    {15, {255, 255, 255}},
                 {16, {0, 0, 0}},        {17, {0, 0, 95}},       {21, {0, 0, 255}},
                 {22, {0, 95, 0}},       {52, {95, 0, 0}},       {196, {255, 0, 0}},
                 {208, {255, 135, 0}},   {231, {255, 255, 255}}, {232, {8, 8, 8}},
                 {244, {128, 128, 128}}, {255, {238, 238, 238}}};
    for (const auto& c : cases) {
        // Index is an int so that the message shows a number; a std::uint8_t would be streamed as
        // a character.
        const TAnsiRgb got = AnsiPaletteRgb(static_cast<std::uint8_t>(c.Index));
        EXPECT_EQ(got, c.Rgb) << "index " << c.Index << " gives " << int(got.R) << "," << int(got.G)
                              << "," << int(got.B);
    }
}

}  // namespace
