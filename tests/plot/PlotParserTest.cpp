#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "plot/PlotParser.h"
#include "plot/PlotRecorder.h"

namespace {

// Gives the shortest text that reads back as the same double, whatever the locale. to_chars writes
// no terminating zero, so the string ends at r.ptr; the longest such text of a double has 24
// characters and fits.
std::string Number(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// "name=value" for each sample, separated by spaces.
std::string Render(const TPlotParser& p, const std::vector<TPlotValue>& values) {
    std::string s;
    for (const TPlotValue& v : values) {
        if (!s.empty()) s += ' ';
        // at() throws on an index outside Names, so a sample with a bad series fails the test
        // instead of reading past the end.
        s += p.Names().at(v.Series) + "=" + Number(v.Value);
    }
    return s;
}

// One input for a fresh parser and what must come of it. Counts left out of a row are expected to
// be 0, so short rows also check that nothing was skipped or dropped.
struct TCase {
    std::string Input;
    std::string Samples;
    std::uint64_t Skipped = 0;
    std::uint64_t Headers = 0;
    std::uint64_t Dropped = 0;
};

// GoogleTest finds this through the argument's namespace and uses it to show a failing case.
void PrintTo(const TCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.Input);
}

// Made on first use, not at static initialisation (the strings may throw).
const std::vector<TCase>& Cases() {
    // clang-format off
    static const std::vector<TCase> cases = {
    // separators: spaces, tabs, commas, semicolons; runs count as one
    {"12 3.5 -7\n", "1=12 2=3.5 3=-7"},
    {"12,3.5,-7\n", "1=12 2=3.5 3=-7"},
    {"12;3.5;-7\r\n", "1=12 2=3.5 3=-7"},
    {"12\t3.5\t-7\r", "1=12 2=3.5 3=-7"},
    {"  12 ,, 3.5;;\t-7  ,\n", "1=12 2=3.5 3=-7"},
    // numbers as C writes them
    {"1e-3 0x1F -2.5 +4 .5 5. 1E2\n", "1=0.001 2=31 3=-2.5 4=4 5=0.5 6=5 7=100"},
    {"0X1f -0x10 0x1.8p1 +0x.8\n", "1=31 2=-16 3=3 4=0.5"},
    {"nan inf -inf INF NaN Infinity\n", "1=nan 2=inf 3=-inf 4=inf 5=nan 6=inf"},
    {"1e400 -1e400 1e-400\n", "1=inf 2=-inf 3=0"},
    {std::string(400, '9') + "\n", "1=inf"},
    {"1" + std::string(299, '0') + " 0." + std::string(399, '0') + "1\n", "1=1e+299 2=0"},
    // fields that are not numbers are words, and a data line ignores its words
    {"Voltage 3.3 V\n", "1=3.3"},
    {"12V 3.5.1 0x 0xG --1 +-1 1e 12:30 - + .\n", "", 1},
    {"t=5ms 7\n", "1=7"},
    // named values: label:value, label=value, "label:" then a number
    {"temp:21.5 hum:40\n", "temp=21.5 hum=40"},
    {"temp=21.5,hum=40\n", "temp=21.5 hum=40"},
    {"temp: 21.5 hum= 40\n", "temp=21.5 hum=40"},
    {"temp:21.5 12 x=0x10\n", "temp=21.5 1=12 x=16"},
    {"temp: hum:40\n", "hum=40"},
    {"state:ok 5\n", "1=5"},
    {"a:1 a:2\n", "a=1", 0, 0, 1},
    {"1 a:2 3\n", "1=1 a=2 2=3"},
    // not labels: empty, or starting like a number
    {":5 =6\n", "", 1},
    {"temp:\n", "", 1},
    {"-x:5\n", "", 1},
    // a line of words only is a header: it names the columns that follow
    {"time,temp,hum\n1,21.5,40\n", "time=1 temp=21.5 hum=40", 0, 1},
    {"1 2\ntime temp\n3 4 5\n", "1=1 2=2 time=3 temp=4 3=5", 0, 1},
    {"temp,hum\ntemp:5 6\n", "temp=5", 0, 1, 1},  // 6 is the first column: temp again
    {"temp,hum\nhum:5 6\n", "hum=5 temp=6", 0, 1},
    {"a,b\nc\n1 2\n", "c=1 2=2", 0, 2},
    {"temp(C);rate_%\n7;8\n", "temp(C)=7 rate_%=8", 0, 1},
    // lines that are neither data nor header are skipped
    {"hello world: ok\n", "", 1},
    {"ready \x01\n", "", 1},
    {"caf\xe9\n", "", 1},
    {"1x y\n", "", 1},
    // line ends: CR, LF, CR LF, LF CR; empty and blank lines are not counted
    {"1\r\n2\n\r3\r4", "1=1 1=2 1=3"},
    {"\r\n\r\n  \n,,;\n\t\r", ""},
    };
    // clang-format on
    return cases;
}

class PlotParserTable : public ::testing::TestWithParam<TCase> {};

// Unnamed numbers are counted apart from labelled ones: "1 a:2 3" gives 1=1, a=2 and 2=3, since
// the labelled value takes up no column. A header renames columns from the left, and numbers
// beyond its last word go back to plain column numbers.
TEST_P(PlotParserTable, GivesSamples) {
    const TCase& c = GetParam();
    TPlotParser p;
    std::vector<TPlotValue> out;
    p.Feed(c.Input, 0, out);
    EXPECT_EQ(Render(p, out), c.Samples);
    EXPECT_EQ(p.Counts().SkippedLines, c.Skipped);
    EXPECT_EQ(p.Counts().HeaderLines, c.Headers);
    EXPECT_EQ(p.Counts().DroppedValues, c.Dropped);
    // A dropped value is not in Values: "a:1 a:2" gives one value and one dropped.
    EXPECT_EQ(p.Counts().Values, out.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, PlotParserTable, ::testing::ValuesIn(Cases()));

TEST(PlotNumber, ReadsWholeFieldsOnly) {
    double v = 42;
    EXPECT_FALSE(ParsePlotNumber("", v));
    EXPECT_FALSE(ParsePlotNumber("1 ", v));
    EXPECT_FALSE(ParsePlotNumber(" 1", v));
    EXPECT_FALSE(ParsePlotNumber("0x", v));
    EXPECT_FALSE(ParsePlotNumber("0xinf", v));
    EXPECT_FALSE(ParsePlotNumber("-0x-1", v));
    for (const char* exponentWithTwoSigns : {"0x1P+-9", "0x1p-+9", "0x1p--9", "0x1p+", "0x1p"}) {
        EXPECT_FALSE(ParsePlotNumber(exponentWithTwoSigns, v)) << exponentWithTwoSigns;
    }
    EXPECT_EQ(v, 42);
    ASSERT_TRUE(ParsePlotNumber("-0", v));
    EXPECT_TRUE(std::signbit(v));
    ASSERT_TRUE(ParsePlotNumber("0.1", v));
    EXPECT_EQ(v, 0.1);
}

// Every split of the stream gives the same samples, names and counts.
TEST(PlotParser, SameResultHoweverSplit) {
    // Mixes headers, labels, blank lines, CR, LF and CR LF, an overlong line and an overlong
    // label. The closing "last 5" has no line end, so it stays pending and gives no sample.
    const std::string input = "boot\r\n1 2 3\r\ntime,temp\n4,5\r\n\r\nt:1 u=2 7;\n" +
                              std::string(5000, 'x') + "\n8\nx: 9 y:\t10 nan\r" +
                              std::string(70, 'L') + ":1\nlast 5";
    TPlotParserLimits limits;
    // Well below the 5000 x's, and above the chunk size of at most 40, so the long line is cut
    // many times while it is being discarded.
    limits.MaxLineLength = 1000;
    TPlotParser whole(limits);
    std::vector<TPlotValue> expected;
    whole.Feed(input, 0, expected);
    ASSERT_GT(expected.size(), 8u);

    std::mt19937 rng(7);
    for (int run = 0; run < 50; ++run) {
        TPlotParser p(limits);
        std::vector<TPlotValue> got;
        for (std::size_t i = 0; i < input.size();) {
            // Run 0 feeds single bytes and so splits each CR LF pair; the other runs use random
            // pieces of 1 to 40 bytes.
            const std::size_t n = run == 0 ? 1 : 1 + rng() % 40;
            p.Feed(std::string_view(input).substr(i, n), 0, got);
            i += n;
        }
        // Compared as text because the input holds a nan, which is unequal to itself as a double.
        ASSERT_EQ(Render(p, got), Render(whole, expected)) << "run " << run;
        EXPECT_EQ(p.Counts(), whole.Counts());
        EXPECT_EQ(p.PendingBytes(), whole.PendingBytes());
    }
    EXPECT_EQ(whole.Counts().LongLines, 1u);
    EXPECT_EQ(whole.Counts().LongLabels, 1u);
}

TEST(PlotParser, LineTakesTheTimeOfItsFirstBytesChunk) {
    TPlotParser p;
    std::vector<TPlotValue> out;
    p.Feed("\r\n", 5, out);  // line ends before a line: no line starts
    p.Feed("1", 10, out);
    // Ends the line begun at time 10, so the value 12 has time 10, not 20.
    p.Feed("2\r", 20, out);
    // The LF completes the CR LF begun in the chunk before and is no line of its own. Both 3 and 4
    // start in this chunk, so 4 keeps time 30 though its line ends at 40.
    p.Feed("\n3\n4", 30, out);
    p.Feed("\n", 40, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].Time, 10);
    EXPECT_EQ(out[0].Value, 12);
    EXPECT_EQ(out[1].Time, 30);
    EXPECT_EQ(out[2].Time, 30);
}

TEST(PlotParser, SeriesStopAtTheCapAndTheRestIsCounted) {
    TPlotParser p;
    std::vector<TPlotValue> out;
    std::string line;
    for (int i = 0; i < 40; ++i) line += std::to_string(i) + " ";
    p.Feed(line + "\n", 0, out);
    EXPECT_EQ(p.Names().size(), 32u);
    EXPECT_EQ(out.size(), 32u);
    EXPECT_EQ(p.Counts().DroppedValues, 8u);
    p.Feed("new:1\n", 0, out);  // no room for a named series either
    EXPECT_EQ(p.Counts().DroppedValues, 9u);
    EXPECT_EQ(PlotCountsText(p.Counts()),
              "9 values not plotted (more than 32 series, or repeated in a line)");
}

TEST(PlotParser, MillionDistinctLabelsKeepMemoryBounded) {
    TPlotParser p;
    std::vector<TPlotValue> out;
    std::string chunk;
    for (int i = 0; i < 1000000; ++i) {
        chunk += "label" + std::to_string(i) + ":1\n";
        if (chunk.size() > 60000) {
            // Emptied before each chunk, so the samples of earlier chunks do not pile up in the
            // test itself.
            out.clear();
            p.Feed(chunk, 0, out);
            chunk.clear();
        }
    }
    // Feeds the labels left over after the last full chunk; without them the exact totals below
    // would be short.
    p.Feed(chunk, 0, out);
    EXPECT_EQ(p.Names().size(), 32u);
    EXPECT_EQ(p.Counts().DroppedValues, 1000000u - 32u);
    // A line counts as data even when its only value was dropped.
    EXPECT_EQ(p.Counts().DataLines, 1000000u);
}

TEST(PlotParser, EndlessLineHoldsAtMostTheCap) {
    TPlotParser p;
    std::vector<TPlotValue> out;
    // Round brackets, so this is a count and a character. The digits would form one valid number
    // if the line were not over the limit.
    const std::string junk(std::size_t{64} * 1024, '7');
    for (int i = 0; i < 16; ++i) p.Feed(junk, 0, out);  // 1 MiB of one line
    EXPECT_LE(p.PendingBytes(), p.Limits().MaxLineLength);
    EXPECT_TRUE(out.empty());
    // The first LF only ends the overlong line, and reading resumes with the 5.
    p.Feed("\n5\n", 0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Value, 5);
    EXPECT_EQ(p.Counts().LongLines, 1u);
    EXPECT_EQ(PlotCountsText(p.Counts()), "1 line too long");
}

TEST(PlotParser, LongLabelsAndHeaderWordsAreCountedNotKept) {
    TPlotParser p;
    std::vector<TPlotValue> out;
    const std::string longName(65, 'a');
    // The number behind the refused label is lost with it and does not become an unnamed column.
    p.Feed(longName + ":1 b:2\n", 0, out);
    EXPECT_EQ(Render(p, out), "b=2");
    p.Feed("x," + longName + "\n3\n", 0, out);  // not a header: its word is too long
    EXPECT_EQ(Render(p, out), "b=2 1=3");
    EXPECT_EQ(p.Counts().LongLabels, 2u);
    EXPECT_EQ(p.Counts().SkippedLines, 1u);
    EXPECT_EQ(PlotCountsText(p.Counts()), "1 line skipped, 2 labels too long");
}

TEST(PlotParser, BinaryJunkGivesNoSeries) {
    std::mt19937 rng(3);
    std::string junk;
    for (int i = 0; i < 200000; ++i) {
        char c = static_cast<char>(rng());
        // Takes out separators, digits, points and label marks but leaves CR and LF, so the junk
        // still breaks into lines.
        if (c == ' ' || c == ',' || c == ';' || c == '\t' || (c >= '0' && c <= '9') || c == '.' ||
            c == ':' || c == '=') {
            c = '\x80';
        }
        junk += c;
    }
    TPlotParser p;
    std::vector<TPlotValue> out;
    p.Feed(junk, 0, out);
    // Short printable runs may read as headers, but nothing gives a sample.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(p.Names().empty());
    EXPECT_GT(p.Counts().SkippedLines, 0u);
}

TEST(PlotParser, ClearForgetsEverything) {
    TPlotParser p;
    std::vector<TPlotValue> out;
    // Leaves header names, samples and an unfinished "3" behind. If Clear kept that byte, the next
    // line would read 34 instead of 4.
    p.Feed("a,b\n1 2\nx\n3", 0, out);
    p.Clear();
    out.clear();
    p.Feed("4\n", 0, out);
    EXPECT_EQ(Render(p, out), "1=4");
    EXPECT_EQ(p.Counts().SkippedLines, 0u);
    EXPECT_EQ(p.Counts().DataLines, 1u);
}

// Streams with breaks: the segments are fed with a Gap between each two (or
// an EndStream where a segment is kEnd), whole and byte by byte.
constexpr const char* kEnd = "<end>";
struct TBreakCase {
    std::vector<std::string> Segments;
    std::string Samples;
    std::uint64_t Cut = 0;
};

void PrintTo(const TBreakCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.Segments);
}

class PlotParserBreaks : public testing::TestWithParam<TBreakCase> {};

TEST_P(PlotParserBreaks, NoSampleFromEitherEndOfACutLine) {
    const TBreakCase& c = GetParam();
    for (const bool bytes : {false, true}) {
        TPlotParser p;
        std::vector<TPlotValue> out;
        bool first = true;
        for (const std::string& segment : c.Segments) {
            if (segment == kEnd) {
                p.EndStream();
                first = true;
                continue;
            }
            if (!first) p.Gap();
            first = false;
            if (bytes) {
                for (const char b : segment) p.Feed(std::string_view(&b, 1), 0, out);
            } else {
                p.Feed(segment, 0, out);
            }
        }
        EXPECT_EQ(Render(p, out), c.Samples) << (bytes ? "byte by byte" : "whole");
        EXPECT_EQ(p.Counts().CutLines, c.Cut) << (bytes ? "byte by byte" : "whole");
    }
}

// Made on first use, as the table above.
const std::vector<TBreakCase>& BreakCases() {
    // clang-format off
    static const std::vector<TBreakCase> cases = {
    // a gap inside a line: neither end is read ("23" would be wrong)
    TBreakCase{{"1\n2", "3\n4\n"}, "1=1 1=4", 1},
    TBreakCase{{"a:1\na:", "\n"}, "a=1", 1},
    // a gap after a line end: the next line may have lost its start, so it is skipped
    TBreakCase{{"1\n", "2\n3\n"}, "1=1 1=3", 1},
    // unless the bytes after the gap start with a line end
    TBreakCase{{"1\n", "\n3\n"}, "1=1 1=3", 0},
    TBreakCase{{"1\r\n", "\r\n3\r\n"}, "1=1 1=3", 0},
    // several gaps in one line count once; a long rest is skipped whole
    TBreakCase{{"1\n2", "", "3", "4" + std::string(10000, '5'), "6\n7\n"}, "1=1 1=7", 1},
    // the stream stopped: the line not ended is dropped, the next one read
    TBreakCase{{"5\n6", kEnd, "7\n"}, "1=5 1=7", 1},
    TBreakCase{{"5\n", kEnd, "7\n"}, "1=5 1=7", 0},
    // stopped while skipping after a gap
    TBreakCase{{"1\n2", "3", kEnd, "4\n"}, "1=1 1=4", 1},
    // a header survives a gap
    TBreakCase{{"t,v\n1 2\n3", "4\n5 6\n"}, "t=1 v=2 t=5 v=6", 1},
    };
    // clang-format on
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, PlotParserBreaks, testing::ValuesIn(BreakCases()));

TEST(PlotParser, ClearKeepingLineReadsTheLineBeingReceived) {
    TPlotParser p;
    std::vector<TPlotValue> out;
    p.Feed("a,b\n1 2\nx\n3", 0, out);
    p.ClearKeepingLine();
    out.clear();
    p.Feed("4 5\n", 0, out);
    EXPECT_EQ(Render(p, out), "1=34 2=5");  // the header went with the clear
    EXPECT_EQ(p.Counts(), (TPlotCounts{1, 2}));
}

TEST(PlotCountsText, SaysEachCountInWords) {
    TPlotCounts c;
    EXPECT_EQ(PlotCountsText(c), "");
    c.SkippedLines = 23;
    c.LongLines = 2;
    EXPECT_EQ(PlotCountsText(c), "23 lines skipped, 2 lines too long");
    c.SkippedLines = 1;
    c.DroppedValues = 1;
    EXPECT_EQ(PlotCountsText(c, 8),
              "1 line skipped, 2 lines too long, 1 value not plotted "
              "(more than 8 series, or repeated in a line)");
    c = {};
    c.CutLines = 2;
    EXPECT_EQ(PlotCountsText(c), "2 lines cut short");
}

TEST(PlotRecorder, FeedsTheHistory) {
    // Keeps three samples per series. temp gets 1, 3, 4 and 5, so the 1 is dropped and 3 becomes
    // the oldest, while hum keeps its single sample.
    TPlotRecorder r(3);
    r.Feed("temp:1 hum:2\ntemp:3\n", 100);
    r.Feed("temp:4\ntemp:5\n", 200);
    ASSERT_EQ(r.Names(), (std::vector<std::string>{"temp", "hum"}));
    EXPECT_EQ(r.History().Size(0), 3u);
    EXPECT_EQ(r.History().Value(0, r.History().Begin(0)), 3);
    EXPECT_EQ(r.History().Time(1, 0), 100);
    EXPECT_TRUE(r.History().TakeDropNotice());
}

}  // namespace
