// The latency timer and delay histogram that list and linktest add, over a
// fake sysfs tree with one USB adapter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/DelayFacts.h"

namespace fs = std::filesystem;

namespace {

// Holds a per-process folder that takes the place of the root directory. The tests hand root to
// the functions under test, so the adapter is looked up below it and not on the machine. Only
// ttyUSB0 gets a latency_timer file here.
class AdapterTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart, and remove_all
        // clears what an aborted run with the same id left behind.
        root = fs::temp_directory_path() / ("kavlin-delayfacts-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "sys/bus/usb-serial/devices/ttyUSB0");
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // a test reads it.
        std::ofstream(root / "sys/bus/usb-serial/devices/ttyUSB0/latency_timer") << "16\n";
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload does not throw, so a failed clean-up does not fail the test.
        fs::remove_all(root, ec);
    }
    fs::path root;
};

std::uint64_t Sum(const std::vector<std::uint64_t>& v) {
    std::uint64_t n = 0;
    for (const std::uint64_t c : v) n += c;
    return n;
}

}  // namespace

TEST_F(AdapterTree, DelaysOnTheTimersStepsAreNamedWithTheAdvice) {
    // The map goes from delay in ms to number of answers: 25 + 10 = 35 of the 36 lie on multiples
    // of 16, and the single 17 must not hide the steps.
    const TDelayFacts f = DelayFactsOf("/dev/ttyUSB0", {{16, 25}, {32, 10}, {17, 1}}, root);
    ASSERT_EQ(f.LatencyTimerMs, 16);
    EXPECT_EQ(f.Steps, TDelaySteps::Ms16);
    EXPECT_NE(f.Warning().find("answers arrive in 16 ms steps: the adapter's latency timer"),
              std::string::npos);
    EXPECT_NE(f.Warning().find("echo 1 | sudo tee"), std::string::npos) << f.Warning();
    EXPECT_EQ(Sum(f.Histogram.Counts), 36u);
    ASSERT_EQ(f.Histogram.Edges.size(), f.Histogram.Counts.size() + 1);
    EXPECT_LE(f.Histogram.Edges.front(), 16);
    // The last edge must lie strictly above the longest delay, while the first may equal the
    // shortest.
    EXPECT_GT(f.Histogram.Edges.back(), 32);

    nlohmann::ordered_json j = {{"port", "/dev/ttyUSB0"}};
    AddDelayFacts(j, f);
    EXPECT_EQ(j["latency_timer_ms"], 16);
    EXPECT_EQ(j["histogram"]["counts"].size() + 1, j["histogram"]["edges_ms"].size());
}

TEST_F(AdapterTree, SpreadDelaysOrNoTimerGiveNoWarning) {
    std::map<std::int32_t, std::uint64_t> spread;
    // One answer at each of 1 to 40 ms: just 16 and 32 fall on the timer's steps, so a known timer
    // alone gives no warning.
    for (int d = 1; d <= 40; ++d) spread[d] = 1;
    EXPECT_EQ(DelayFactsOf("/dev/ttyUSB0", spread, root).Warning(), "");
    // A pseudo-terminal has no timer: no key; no answers: empty histogram.
    const TDelayFacts none = DelayFactsOf("/dev/pts/3", {}, root);
    EXPECT_FALSE(none.LatencyTimerMs);
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    AddDelayFacts(j, none);
    EXPECT_FALSE(j.contains("latency_timer_ms"));
    EXPECT_TRUE(j["histogram"]["counts"].empty());
    EXPECT_TRUE(j["histogram"]["edges_ms"].empty());
}

TEST_F(AdapterTree, ListShowsTheTimerWhereKnown) {
    // ttyS0 has no entry in the fake tree and no description, so its line is the bare name.
    const std::vector<TPortInfo> ports = {{"/dev/ttyS0", "", ""},
                                          {"/dev/ttyUSB0", "FT232R USB UART", ""}};
    EXPECT_EQ(ListOutput(ports, false, root),
              "/dev/ttyS0\n/dev/ttyUSB0\tFT232R USB UART\tlatency timer 16 ms\n");
    const nlohmann::json j = nlohmann::json::parse(ListOutput(ports, true, root));
    EXPECT_FALSE(j[0].contains("latency_timer_ms"));
    EXPECT_EQ(j[1]["latency_timer_ms"], 16);
}
