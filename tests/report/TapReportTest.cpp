// The TAP report: checked line by line against the TAP 13 grammar, read back
// by TAP::Parser (the parser behind `prove`), and run through `prove`.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "ReportSamples.h"
#include "TempFolder.h"
#include "report/AtomicFile.h"
#include "report/TapReport.h"

namespace {

constexpr const char* kPerl = "/usr/bin/perl";
constexpr const char* kProve = "/usr/bin/prove";

// A newline at the very end gives no extra empty line, but a "\r" stays in its line, where the
// grammar check can find it.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The TAP 13 grammar for what this report writes: version, plan, test lines
// with a description, YAML blocks indented under their test line.
void ExpectTapGrammar(const std::string& tap) {
    const std::vector<std::string> lines = Lines(tap);
    // The two lines read by index below must exist. An ASSERT here leaves only this function, not
    // the test that called it.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "TAP version 13");
    std::smatch m;
    // Takes both "1..8" and "1..0 # SKIP no ports"; the number in the first group is the plan
    // checked at the end.
    ASSERT_TRUE(std::regex_match(lines[1], m, std::regex(R"(1\.\.(\d+)( # SKIP .*)?)")))
        << lines[1];
    const int plan = std::stoi(m[1]);
    // This alone does not prove the escaping. In the text a\\#b it can take the first backslash as
    // an ordinary character and the second together with the "#", although the two backslashes
    // form a pair and the "#" is bare. The loop over desc settles that.
    const std::regex test(R"((not )?ok (\d+) - ([^#]|\\#)*)");
    const std::regex yamlLine(R"(  ( *[a-z0-9_]+:( .*)?| *- .*))");
    int tests = 0;
    bool inYaml = false;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        SCOPED_TRACE(l);
        // The length is given because the set holds a NUL, which would otherwise end the string
        // after "\r".
        EXPECT_EQ(l.find_first_of(std::string("\r\0\x1b", 3)), std::string::npos);
        if (inYaml) {
            if (l == "  ...") {
                inYaml = false;
            } else {
                EXPECT_TRUE(std::regex_match(l, yamlLine));
            }
        } else if (l == "  ---") {
            inYaml = true;
        } else {
            ASSERT_TRUE(std::regex_match(l, m, test));
            // Numbers must run from 1 without gaps or repeats.
            EXPECT_EQ(std::stoi(m[2]), ++tests);
            // A description never carries an unescaped directive mark.
            const std::string desc = l.substr(l.find(" - ") + 3);
            for (std::size_t k = 0; k < desc.size(); ++k) {
                // A backslash and the character after it are skipped as a pair, so a "#" reached
                // here has no escape of its own.
                if (desc[k] == '\\') {
                    ++k;
                } else {
                    EXPECT_NE(desc[k], '#');
                }
            }
        }
    }
    // A block left open would have swallowed the test lines after it.
    EXPECT_FALSE(inYaml);
    EXPECT_EQ(tests, plan);
}

TEST(TapReportTest, FollowsTheGrammar) {
    ExpectTapGrammar(TapText(SampleResults()));
    ExpectTapGrammar(TapText({}));
    EXPECT_EQ(TapText({}), "TAP version 13\n1..0 # SKIP no ports\n");
}

TEST(TapReportTest, TapParserReadsTestsAndYaml) {
    if (!HaveTool(kPerl)) GTEST_SKIP() << kPerl << " is missing";
    TTempFolder dir;
    WriteFileAtomically(dir / "r.tap", TapText(SampleResults()));
    // REPORT_TEST_DIR is a string literal from the build and is joined to the script name at
    // compile time.
    const TToolRun r = RunTool({kPerl, REPORT_TEST_DIR "/read_tap.pl", dir / "r.tap"});
    ASSERT_EQ(r.Status, 0) << r.Output;
    const std::vector<std::string> got = Lines(r.Output);
    // Whole lines are compared, but not where they stand or how often they occur.
    const auto has = [&](const std::string& line) {
        return std::find(got.begin(), got.end(), line) != got.end();
    };
    EXPECT_TRUE(has("version 13")) << r.Output;
    EXPECT_TRUE(has("plan 1..8")) << r.Output;
    EXPECT_TRUE(has("test 1 ok - /dev/ttyUSB0")) << r.Output;
    EXPECT_TRUE(has("test 2 not ok - /dev/ttyUSB1")) << r.Output;
    EXPECT_TRUE(has("test 4 not ok - /dev/ttyACM9")) << r.Output;
    // TAP::Parser leaves the escapes in the description; the "#" did not
    // become a directive (the test is not read as a TODO or SKIP).
    EXPECT_TRUE(has("test 6 ok - rack<1> & \"a\" 'b' \\#2 \\\\c")) << r.Output;
    EXPECT_TRUE(has("test 7 ok - esc\\x1B[31m\\x01z\\x7F\\xFF\\xFE\xc3\xa9")) << r.Output;
    // Unlike the metrics labels, a newline is shown here as \x0A, so the description stays on one
    // line.
    EXPECT_TRUE(has("test 8 not ok - tab\\x09here\\x0Aline2")) << r.Output;
    // YAML, read by its YAMLish reader: figures and the missed limit.
    EXPECT_TRUE(has("yaml out=200")) << r.Output;
    EXPECT_TRUE(has("yaml delay_p99_ms=9")) << r.Output;
    EXPECT_TRUE(has("yaml jitter_ms=0.75")) << r.Output;
    EXPECT_TRUE(has("yaml port_errors=<map>")) << r.Output;
    EXPECT_TRUE(has("yaml message=loss 2.5 % above --max-loss 1 %")) << r.Output;
    EXPECT_TRUE(has("yaml severity=fail")) << r.Output;
    EXPECT_TRUE(has("yaml limits_missed=<list>")) << r.Output;
    EXPECT_TRUE(has("yaml message=Cannot open /dev/ttyACM9: No such file or directory"))
        << r.Output;
    EXPECT_TRUE(has("yaml severity=error")) << r.Output;
    EXPECT_TRUE(has("failed")) << r.Output;  // some tests are not ok
    for (const std::string& l : got) {
        // rfind with position 0 can match only at the start, so this asks that no line begins with
        // the word.
        EXPECT_NE(l.rfind("parse_error", 0), 0u) << l;
        EXPECT_NE(l.rfind("unknown", 0), 0u) << l;
    }
}

TEST(TapReportTest, ProveCountsPassesAndFailures) {
    if (!HaveTool(kProve)) GTEST_SKIP() << kProve << " is missing";
    TTempFolder dir;
    const std::vector<TPortResult> all = SampleResults();
    WriteFileAtomically(dir / "all.tap", TapText(all));
    // Indexes 0, 5 and 6 are the samples with neither an error nor a missed limit.
    WriteFileAtomically(dir / "good.tap", TapText({all[0], all[5], all[6]}));
    // With -e, prove runs /bin/cat on the file and takes what it prints as the output of a test
    // script.
    const TToolRun bad = RunTool({kProve, "-v", "-e", "/bin/cat", dir / "all.tap"});
    EXPECT_NE(bad.Status, 0) << bad.Output;
    // The five are tests 2, 3, 4, 5 and 8: two with missed limits, and three with an error.
    EXPECT_NE(bad.Output.find("Failed 5/8 subtests"), std::string::npos) << bad.Output;
    const TToolRun good = RunTool({kProve, "-e", "/bin/cat", dir / "good.tap"});
    EXPECT_EQ(good.Status, 0) << good.Output;
    EXPECT_NE(good.Output.find("Result: PASS"), std::string::npos) << good.Output;
}

TEST(TapReportTest, DescriptionEscapes) {
    EXPECT_EQ(TapDescription("/dev/ttyS0"), "/dev/ttyS0");
    EXPECT_EQ(TapDescription("a#b"), "a\\#b");
    // The backslash becomes two and the "#" gets one of its own, three in all. Escaping "#" first
    // and doubling afterwards would give four and leave the "#" bare.
    EXPECT_EQ(TapDescription("a\\#b"), "a\\\\\\#b");
    EXPECT_EQ(TapDescription("a\nok 9"), "a\\x0Aok 9");  // cannot fake a test line
    EXPECT_EQ(TapDescription("# TODO"), "\\# TODO");
}

}  // namespace
