// The JUnit report read back by junitparser and checked with xmllint against
// the Ant/Jenkins-shaped schema in this folder.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "ReportSamples.h"
#include "TempFolder.h"
#include "report/AtomicFile.h"
#include "report/JUnitReport.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, with python3-junitparser
constexpr const char* kXmllint = "/usr/bin/xmllint";
// REPORT_TEST_DIR must be a string literal, because it is joined to the file name at compile time.
constexpr const char* kSchema = REPORT_TEST_DIR "/junit.xsd";

// The report of results, read by junitparser; skips the test when it is missing.
nlohmann::json ReadBack(const std::string& file) {
    // Exit status 2 and a status of -1 both count as a missing tool and give null. The caller has
    // to do the skipping, since GTEST_SKIP returns from the function it stands in and this one
    // returns a value.
    const TToolRun r = RunTool({kPython, REPORT_TEST_DIR "/read_junit.py", file});
    if (r.Status == 2 || r.Status == -1) return nullptr;
    EXPECT_EQ(r.Status, 0) << r.Output;
    // Exceptions are off: output that is not JSON gives a discarded value, which is neither null
    // nor an array, so the caller's array check fails on it instead of skipping.
    return nlohmann::json::parse(r.Output, nullptr, false);
}

// A macro because the skip has to return from the test body itself. Put it first in a test, before
// any work that needs the tool.
#define SKIP_WITHOUT(path) \
    if (!HaveTool(path)) GTEST_SKIP() << (path) << " is missing (scripts/setup.sh installs it)"

TEST(JUnitReportTest, SchemaAcceptsEveryShapeAndAnEmptyRun) {
    SKIP_WITHOUT(kXmllint);
    TTempFolder dir;
    TRunInfo noHost = SampleRun();
    noHost.HostName.clear();
    // A result with an error and no port name, the least a report entry can hold.
    TPortResult unnamed;
    unnamed.Error = "no port given";
    // The pairs need one common type to form a list, so the vectors are spelled out even where
    // they are empty.
    for (const auto& [label, ports] :
         {std::pair{"all", SampleResults()}, std::pair{"none", std::vector<TPortResult>{}},
          std::pair{"unnamed", std::vector<TPortResult>{unnamed}}}) {
        const std::string file = dir / (std::string(label) + ".xml");
        // One side is made a std::string so that the characters are compared; two plain char
        // pointers would compare addresses.
        WriteJUnitFile(file, label == std::string("unnamed") ? noHost : SampleRun(), ports);
        const TToolRun r = RunTool({kXmllint, "--noout", "--schema", kSchema, file});
        EXPECT_EQ(r.Status, 0) << label << ": " << r.Output << "\n" << ReadFileBytes(file);
    }
}

TEST(JUnitReportTest, SchemaRejectsABrokenReport) {
    // The schema is not a pass-everything: a case without its time is refused.
    SKIP_WITHOUT(kXmllint);
    TTempFolder dir;
    std::string xml = JUnitXml(SampleRun(), SampleResults());
    // The first case with a duration of 10.250 s. The text searched for is 14 characters long with
    // its leading space, which is the length erased below.
    const std::size_t at = xml.find(" time=\"10.250\"");
    // Without this check a changed sample would hand npos to erase, which throws.
    ASSERT_NE(at, std::string::npos);
    xml.erase(at, 14);
    WriteFileAtomically(dir / "bad.xml", xml);
    EXPECT_NE(RunTool({kXmllint, "--noout", "--schema", kSchema, dir / "bad.xml"}).Status, 0);
}

TEST(JUnitReportTest, JunitparserReadsSuiteAndEveryCase) {
    SKIP_WITHOUT(kPython);
    TTempFolder dir;
    // Samples and SampleResults must list the same ports in the same order, because the cases are
    // matched by position further down.
    const std::vector<TSample> samples = Samples();
    WriteJUnitFile(dir / "r.xml", SampleRun(), SampleResults());
    const nlohmann::json doc = ReadBack(dir / "r.xml");
    // Null means the reader is missing and skips the test; a report that could not be read fails
    // on the next check.
    if (doc.is_null()) GTEST_SKIP() << "python3-junitparser is missing";
    ASSERT_TRUE(doc.is_array()) << ReadFileBytes(dir / "r.xml");
    ASSERT_EQ(doc.size(), 1u);
    const nlohmann::json& suite = doc[0];
    EXPECT_EQ(suite["name"], "kavlin-cli linktest");
    EXPECT_EQ(suite["tests"], samples.size());
    EXPECT_EQ(suite["failures"], 2);  // LossMissed, TwoMissedOneWithoutFigure
    EXPECT_EQ(suite["errors"], 3);    // NotOpened, BrokeOff, NewlineInNameAndError
    EXPECT_EQ(suite["hostname"], "rack-3");
    EXPECT_EQ(suite["timestamp"], "2026-12-16T16:00:00");
    EXPECT_DOUBLE_EQ(suite["time"].get<double>(), 12.5);
    // An array of pairs, so the order of the suite's properties is checked as well as their
    // values.
    EXPECT_EQ(suite["properties"],
              nlohmann::json::parse(
                  R"([["interval_ms","50"],["count","200"],["max_loss_percent","1"]])"));
    // Must stop the test on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(suite["cases"].size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const TSample& s = samples[i];
        const nlohmann::json& c = suite["cases"][i];
        SCOPED_TRACE(s.Label);
        // VisibleName is the name as a reader should see it, which can differ from the raw port
        // name when that holds control characters.
        EXPECT_EQ(c["name"], s.VisibleName);
        EXPECT_EQ(c["classname"], "kavlin.linktest");
        // The report gives seconds with three decimals, so the expected duration is rounded to
        // whole milliseconds first: 0.0126 s would be 0.013.
        EXPECT_DOUBLE_EQ(c["time"].get<double>(),
                         s.Result.Duration.count() == 0
                             ? 0.0
                             : std::round(s.Result.Duration.count() * 1000) / 1000);
        // An error outranks a missed limit, so a port with both counts once, as an error. The
        // suite totals of 2 failures and 3 errors rest on the same rule.
        const char* kind = s.Result.HasError() ? "error" : s.Result.Passed() ? "passed" : "failure";
        EXPECT_EQ(c["result"], kind);
        // Depends on Opened, not on success: a port that broke off later still reports its
        // figures, while one that did not open has no properties.
        if (s.Result.Opened) {
            EXPECT_EQ(c["properties"]["out_probes"], std::to_string(s.Result.Out));
            EXPECT_EQ(c["properties"]["in_probes"], std::to_string(s.Result.In));
            EXPECT_EQ(c["properties"]["lost_probes"], std::to_string(s.Result.Lost()));
            EXPECT_EQ(c["properties"]["loss_percent"], ReportNumber(s.Result.LossPercent));
            EXPECT_EQ(c["properties"]["started"], "2026-12-16T16:00:01");
            // rfind with position 0 can only match at the start, so this tests the prefix without
            // searching the whole output.
            EXPECT_TRUE(c["system_out"].get<std::string>().rfind("Out ", 0) == 0);
        } else {
            EXPECT_TRUE(c["properties"].empty());
        }
    }
    // Figures and their units, where each shape has them.
    const nlohmann::json& passed = suite["cases"][0]["properties"];
    // From here on cases are picked by their position in the samples, so adding or moving a sample
    // means changing these indices.
    EXPECT_EQ(passed["delay_avg_ms"], "4");
    EXPECT_EQ(passed["delay_p50_ms"], "4");
    EXPECT_EQ(passed["delay_p99_ms"], "9");
    EXPECT_EQ(passed["delay_max_ms"], "12");
    EXPECT_EQ(passed["jitter_ms"], "0.75");
    EXPECT_EQ(passed["frame_errors"], "1");
    EXPECT_EQ(passed["breaks"], "5");
    const nlohmann::json& unanswered = suite["cases"][2];
    // A figure that was not measured is left out; a 0 would read as a real delay or a clean line.
    EXPECT_FALSE(unanswered["properties"].contains("delay_avg_ms"));
    EXPECT_FALSE(unanswered["properties"].contains("frame_errors"));
    EXPECT_EQ(unanswered["type"], "limit");
    // The message joins the missed limits with "; " on one line, while the text below gives each
    // its own line and ends with a line feed.
    EXPECT_EQ(
        unanswered["message"],
        "loss 100 % above --max-loss 1 %; delay max not measured; --max-delay 100 ms not met");
    EXPECT_EQ(
        unanswered["text"],
        "loss 100 % above --max-loss 1 %\ndelay max not measured; --max-delay 100 ms not met\n");
    EXPECT_EQ(suite["cases"][1]["message"], "loss 2.5 % above --max-loss 1 %");
    // The type tells the kinds of trouble apart: "limit" for a missed limit, "open" for a port
    // that did not open, "port" for one that failed while running.
    EXPECT_EQ(suite["cases"][3]["type"], "open");
    EXPECT_EQ(suite["cases"][3]["message"], "Cannot open /dev/ttyACM9: No such file or directory");
    EXPECT_EQ(suite["cases"][4]["type"], "port");
    EXPECT_EQ(suite["cases"][4]["properties"]["in_probes"], "79");  // figures up to the break
    // Error text: markup kept as text, the control byte shown, LF and CR kept.
    EXPECT_EQ(suite["cases"][7]["message"], "open failed: <\\x02> & \"quoted\"\nsecond line\r");
    // Unlike the list of missed limits, an error's text is the same as its message, with no line
    // feed added.
    EXPECT_EQ(suite["cases"][7]["text"], "open failed: <\\x02> & \"quoted\"\nsecond line\r");
}

// One string to escape and the exact result. Attribute picks the rule for white space, where text
// and attribute values differ.
struct TEscapeCase {
    const char* Label;
    std::string In;
    bool Attribute;
    std::string Out;
};
void PrintTo(const TEscapeCase& c, std::ostream* os) {
    *os << c.Label;
}

class XmlEscapeTest : public testing::TestWithParam<TEscapeCase> {};

// Bytes that cannot be kept are shown one by one as \x and two upper-case hex digits, so a cut-off
// sequence of two bytes gives two such groups. Valid sequences pass through unchanged.
TEST_P(XmlEscapeTest, Escapes) {
    EXPECT_EQ(XmlEscape(GetParam().In, GetParam().Attribute), GetParam().Out);
}

// The labels become test names, so they must be unique and hold only letters, digits and
// underscores. The input with a zero byte is built with its length, since a plain literal would
// end at that byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlEscapeTest,
    testing::Values(
        // Markup characters, in text and in attributes alike.
        TEscapeCase{"Markup", "a<b>&\"c\"'d'", false, "a&lt;b&gt;&amp;&quot;c&quot;&apos;d&apos;"},
        TEscapeCase{"EntityLooking", "&amp;", true, "&amp;amp;"},
        // White space: kept in text, character references in attributes;
        // CR always a reference (a reader turns a raw CR into LF).
        TEscapeCase{"WhiteText", "a\tb\nc\rd", false, "a\tb\nc&#13;d"},
        TEscapeCase{"WhiteAttr", "a\tb\nc\rd", true, "a&#9;b&#10;c&#13;d"},
        // Control bytes XML 1.0 cannot hold, also as references: shown.
        TEscapeCase{"Nul", std::string("a\0b", 3), false, "a\\x00b"},
        TEscapeCase{"Escape", "\x1b[0m\x7f", true, "\\x1B[0m\\x7F"},
        // Bytes that are not UTF-8: shown; valid UTF-8 kept.
        TEscapeCase{"Latin1Byte", "caf\xe9", false, "caf\\xE9"},
        TEscapeCase{"Overlong", "\xc0\xaf", false, "\\xC0\\xAF"},
        TEscapeCase{"Surrogate", "\xed\xa0\x80", false, "\\xED\\xA0\\x80"},
        TEscapeCase{"NonCharacterFFFE", "\xef\xbf\xbe", false, "\\xEF\\xBF\\xBE"},
        TEscapeCase{"Truncated", "\xe2\x82", false, "\\xE2\\x82"},
        TEscapeCase{"Utf8Kept", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x8c", true,
                    "\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x8c"}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST(JUnitReportTest, TimestampIsUtcWithoutZone) {
    using namespace std::chrono;
    // The epoch reads as midnight only in UTC; local time in a zone with an offset would show
    // another hour or day.
    EXPECT_EQ(UtcTimestamp(system_clock::time_point(seconds(0))), "1970-01-01T00:00:00");
    // Fractions of a second are cut, not rounded up into the next second.
    EXPECT_EQ(UtcTimestamp(system_clock::time_point(milliseconds(1797436800999))),
              "2026-12-16T16:00:00");
}

TEST(JUnitReportTest, NegativeDurationReadsAsZero) {
    TPortResult p;
    p.Port = "x";
    p.Opened = true;
    // Minus three seconds must come out as 0.000, not as a negative time.
    p.Duration = std::chrono::duration<double>(-3);
    // The search text below includes the closing bracket, so it also fixes the order of the
    // attributes and that time is the last.
    const std::string xml = JUnitXml(SampleRun(), {p});
    EXPECT_NE(xml.find("<testcase name=\"x\" classname=\"kavlin.linktest\" time=\"0.000\">"),
              std::string::npos)
        << xml;
}

}  // namespace
