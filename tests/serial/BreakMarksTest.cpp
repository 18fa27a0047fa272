// The PARMRK reader: marks become bytes and breaks, plain bytes pass, and any
// split of the stream gives the same result.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "serial/BreakMarks.h"

namespace {

using namespace std::string_literals;

struct TCase {
    const char* Name;
    std::string In;
    std::string Data;
    std::vector<std::size_t> Breaks;  // places in Data
    bool Holding = false;             // a mark waits at the end
};

// Every byte value as a marking driver reads it (FF doubled).
std::string AllMarked() {
    std::string s;
    for (int i = 0; i < 256; ++i) {
        s += static_cast<char>(i);
        if (i == 0xFF) s += '\xff';
    }
    return s;
}

std::string AllBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

std::vector<TCase> Cases() {
    return {
        // Plain data.
        {"empty", "", "", {}},
        {"text", "hello", "hello", {}},
        {"nul bytes are data", "a\0\0b"s, "a\0\0b"s, {}},
        {"every byte value", AllMarked(), AllBytes(), {}},
        // Marks.
        {"doubled FF",
         "a\xff\xff"
         "b",
         "a\xff"
         "b",
         {}},
        {"two FF bytes", "\xff\xff\xff\xff", "\xff\xff", {}},
        {"break between bytes", "a\xff\0\0b"s, "ab", {1}},
        {"break first", "\xff\0\0x"s, "x", {0}},
        {"breaks back to back", "\xff\0\0\xff\0\0"s, "", {0, 0}},
        {"break after FF byte", "\xff\xff\xff\0\0"s, "\xff", {1}},
        {"byte with an error", "\xff\0X"s, "X", {}},
        {"NUL with an error is a break", "\xff\0\0"s, "", {0}},
        // Not marks: an FF read before marking was on.
        {"unmarked FF before text",
         "\xff"
         "A",
         "\xff"
         "A",
         {}},
        {"unmarked FF before a break",
         "\xff"
         "A\xff\0\0"s,
         "\xff"
         "A",
         {2}},
        // Cut at the end: held for the next read.
        {"FF at the end", "a\xff", "a", {}, true},
        {"FF 00 at the end", "a\xff\0"s, "a", {}, true},
    };
}

class BreakMarksTest : public ::testing::TestWithParam<TCase> {};

TEST_P(BreakMarksTest, DecodesWhole) {
    const TCase& c = GetParam();
    TBreakMarks m;
    std::string out;
    std::vector<std::size_t> breaks;
    m.Decode(c.In, out, breaks);
    EXPECT_EQ(out, c.Data);
    EXPECT_EQ(breaks, c.Breaks);
    EXPECT_EQ(m.Holding(), c.Holding);
}

// Cut anywhere, or byte by byte: the same bytes and breaks.
TEST_P(BreakMarksTest, AnySplitGivesTheSame) {
    const TCase& c = GetParam();
    for (std::size_t cut = 0; cut <= c.In.size(); ++cut) {
        SCOPED_TRACE(cut);
        TBreakMarks m;
        std::string out;
        std::vector<std::size_t> breaks;
        m.Decode(std::string_view(c.In).substr(0, cut), out, breaks);
        m.Decode(std::string_view(c.In).substr(cut), out, breaks);
        EXPECT_EQ(out, c.Data);
        EXPECT_EQ(breaks, c.Breaks);
    }
    TBreakMarks m;
    std::string out;
    std::vector<std::size_t> breaks;
    for (const char ch : c.In) m.Decode(std::string_view(&ch, 1), out, breaks);
    EXPECT_EQ(out, c.Data);
    EXPECT_EQ(breaks, c.Breaks);
    EXPECT_EQ(m.Holding(), c.Holding);
}

INSTANTIATE_TEST_SUITE_P(Cases, BreakMarksTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.Name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(BreakMarks, ResetForgetsACutMark) {
    TBreakMarks m;
    std::string out;
    std::vector<std::size_t> breaks;
    m.Decode("a\xff", out, breaks);
    ASSERT_TRUE(m.Holding());
    m.Reset();
    m.Decode("\xff", out, breaks);  // a new mark starts
    m.Decode("\xff", out, breaks);
    EXPECT_EQ(out, "a\xff");
    EXPECT_FALSE(m.Holding());
}

}  // namespace
