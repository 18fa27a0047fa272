// The metrics file: accepted by promtool (the Prometheus project's own
// parser and linter) and holding the samples each port shape should give.
#include <gtest/gtest.h>

#include "ReportSamples.h"
#include "TempFolder.h"
#include "report/MetricsReport.h"

namespace {

// RunTool hands argv[0] to posix_spawn, which does no PATH search, so the path has to be absolute.
constexpr const char* kPromtool = "/usr/bin/promtool";

TEST(MetricsReportTest, PromtoolAcceptsTheFile) {
    if (!HaveTool(kPromtool)) {
        GTEST_SKIP() << kPromtool << " is missing (scripts/setup.sh installs prometheus)";
    }
    TTempFolder dir;
    // The second pass has an empty port list: a run without a single port must still give a file
    // that promtool takes.
    for (const auto& ports : {SampleResults(), std::vector<TPortResult>{}}) {
        WriteMetricsFile(dir / "kavlin.prom", SampleRun(), ports);
        // promtool reads the metrics from standard input, so the file goes in as RunTool's
        // inputFile and not as an argument.
        const TToolRun r = RunTool({kPromtool, "check", "metrics"}, dir / "kavlin.prom");
        EXPECT_EQ(r.Status, 0) << r.Output << "\n" << ReadFileBytes(dir / "kavlin.prom");
    }
}

TEST(MetricsReportTest, PromtoolRejectsABrokenFile) {
    // promtool is a real check here: a bad label escape is refused.
    if (!HaveTool(kPromtool)) GTEST_SKIP() << kPromtool << " is missing";
    TTempFolder dir;
    // In the label value a"b the inner quote ends the value early, and the b then stands where
    // only a comma or a closing brace may follow.
    WriteFileBytes(
        dir / "bad.prom",
        "# TYPE kavlin_link_loss_ratio gauge\nkavlin_link_loss_ratio{port=\"a\"b\"} 1\n");
    EXPECT_NE(RunTool({kPromtool, "check", "metrics"}, dir / "bad.prom").Status, 0);
}

TEST(MetricsReportTest, SamplesPerPortShape) {
    const std::string text = MetricsText(SampleRun(), SampleResults());
    // The newlines on both sides make this a whole-line match, so an expected value of 20 is not
    // found inside a line that ends in 200. The very first line of the text can't match, since no
    // newline comes before it.
    const auto has = [&](const std::string& line) {
        return text.find("\n" + line + "\n") != std::string::npos;
    };
    // Passed port: everything, delays in seconds, counters by direction and kind.
    EXPECT_TRUE(has("kavlin_link_port_opened{port=\"/dev/ttyUSB0\"} 1")) << text;
    EXPECT_TRUE(has("kavlin_link_test_passed{port=\"/dev/ttyUSB0\"} 1")) << text;
    EXPECT_TRUE(has("kavlin_link_test_duration_seconds{port=\"/dev/ttyUSB0\"} 10.25")) << text;
    EXPECT_TRUE(has("kavlin_link_probes_total{port=\"/dev/ttyUSB0\",dir=\"out\"} 200")) << text;
    EXPECT_TRUE(has("kavlin_link_probes_total{port=\"/dev/ttyUSB0\",dir=\"in\"} 200")) << text;
    EXPECT_TRUE(has("kavlin_link_loss_ratio{port=\"/dev/ttyUSB0\"} 0")) << text;
    // The sample holds 4 ms and 9 ms, and the file must give seconds: 0.004 and 0.009.
    EXPECT_TRUE(has("kavlin_link_rtt_seconds{port=\"/dev/ttyUSB0\",quantile=\"0.5\"} 0.004"));
    EXPECT_TRUE(has("kavlin_link_rtt_seconds{port=\"/dev/ttyUSB0\",quantile=\"0.99\"} 0.009"));
    // The sum agrees with the sample's average times its answers: 4 ms * 200 = 800 ms = 0.8 s.
    EXPECT_TRUE(has("kavlin_link_rtt_seconds_sum{port=\"/dev/ttyUSB0\"} 0.8")) << text;
    EXPECT_TRUE(has("kavlin_link_rtt_seconds_count{port=\"/dev/ttyUSB0\"} 200")) << text;
    EXPECT_TRUE(has("# TYPE kavlin_link_rtt_seconds summary"));
    EXPECT_TRUE(has("kavlin_link_rtt_max_seconds{port=\"/dev/ttyUSB0\"} 0.012")) << text;
    EXPECT_TRUE(has("kavlin_link_jitter_seconds{port=\"/dev/ttyUSB0\"} 0.00075")) << text;
    // The sample's five counters are 1 to 5, all different, so two kinds that were swapped would
    // fail here.
    EXPECT_TRUE(has("kavlin_port_errors_total{port=\"/dev/ttyUSB0\",kind=\"frame\"} 1")) << text;
    EXPECT_TRUE(has("kavlin_port_errors_total{port=\"/dev/ttyUSB0\",kind=\"parity\"} 2"));
    EXPECT_TRUE(has("kavlin_port_errors_total{port=\"/dev/ttyUSB0\",kind=\"overrun\"} 3"));
    EXPECT_TRUE(has("kavlin_port_errors_total{port=\"/dev/ttyUSB0\",kind=\"buffer_overrun\"} 4"));
    EXPECT_TRUE(has("kavlin_port_errors_total{port=\"/dev/ttyUSB0\",kind=\"break\"} 5"));
    // Loss as a ratio; no answers: no delay samples; no driver counters: none shown.
    EXPECT_TRUE(has("kavlin_link_loss_ratio{port=\"/dev/ttyUSB1\"} 0.025")) << text;
    EXPECT_TRUE(has("kavlin_link_test_passed{port=\"/dev/ttyUSB1\"} 0")) << text;
    // This port got no answers, so Figures left its delays unset. Unset must mean no sample at
    // all, since a 0 would read as an instant answer.
    EXPECT_EQ(text.find("rtt_seconds{port=\"/dev/ttyUSB2\""), std::string::npos);
    EXPECT_EQ(text.find("kavlin_port_errors_total{port=\"/dev/ttyUSB1\""), std::string::npos);
    // Not opened: opened 0, passed 0, duration, nothing else.
    EXPECT_TRUE(has("kavlin_link_port_opened{port=\"/dev/ttyACM9\"} 0")) << text;
    EXPECT_EQ(text.find("probes_total{port=\"/dev/ttyACM9\""), std::string::npos);
    // Label escaping: backslash, quote, newline; control and bad bytes shown.
    EXPECT_TRUE(has("kavlin_link_port_opened{port=\"rack<1> & \\\"a\\\" 'b' #2 \\\\c\"} 1"))
        << text;
    // Two escapes meet here. The tab is shown as \x09 and the backslash of that is doubled for the
    // label, while the newline becomes the format's own \n.
    EXPECT_TRUE(has("kavlin_link_port_opened{port=\"tab\\\\x09here\\nline2\"} 0")) << text;
    // The last two bytes, C3 A9, are valid UTF-8 and pass unchanged; FF and FE are not and are
    // shown as hex.
    EXPECT_TRUE(has(
        "kavlin_link_port_opened{port=\"esc\\\\x1B[31m\\\\x01z\\\\x7F\\\\xFF\\\\xFE\xc3\xa9\"} 1"))
        << text;
    // Each family once, HELP and TYPE before its samples.
    for (const char* family : {"kavlin_link_loss_ratio", "kavlin_link_probes_total",
                               "kavlin_port_errors_total", "kavlin_link_rtt_seconds"}) {
        const std::string help = std::string("# HELP ") + family + " ";
        const std::size_t at = text.find(help);
        // This has to stop the test: with at equal to npos, at + 1 below would wrap round to 0.
        ASSERT_NE(at, std::string::npos) << family;
        EXPECT_EQ(text.find(help, at + 1), std::string::npos) << family;
        // The right side is the start of the line after HELP, so TYPE must follow directly, not
        // just somewhere later.
        EXPECT_EQ(text.find(std::string("# TYPE ") + family + " "), text.find('\n', at) + 1)
            << family;
    }
    EXPECT_TRUE(has("# TYPE kavlin_link_probes_total counter"));
    EXPECT_TRUE(has("# TYPE kavlin_port_errors_total counter"));
    // This is the start time set in SampleRun, in whole seconds.
    EXPECT_TRUE(has("kavlin_link_test_last_run_timestamp_seconds 1797436800")) << text;
}

}  // namespace
