/*
 * Checks how a port name leads to its latency timer, using a throwaway directory tree in place of
 * the real /sys and /dev. The fixture builds the tree before each test and passes its root to the
 * lookups, so no adapter is needed. The plain test at the end covers the helpers that only work on
 * names and text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "plot/LatencyTimer.h"

namespace fs = std::filesystem;

namespace {

// A fake sysfs and /dev with one FTDI adapter (ttyUSB0, timer 16 ms), a
// second adapter whose file holds no number, and a by-id link.
class LatencyTimerTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart; leftovers under the
        // same name are removed before building.
        root = fs::temp_directory_path() / ("kavlin-latency-" + std::to_string(::getpid()));
        fs::remove_all(root);
        const fs::path devices = root / "sys/bus/usb-serial/devices";
        fs::create_directories(devices / "ttyUSB0");
        fs::create_directories(devices / "ttyUSB1");
        std::ofstream(devices / "ttyUSB0/latency_timer") << "16\n";
        std::ofstream(devices / "ttyUSB1/latency_timer") << "fast\n";
        fs::create_directories(root / "dev/serial/by-id");
        // The link resolves to dev/ttyUSB0 under the root, which is never created. The lookup
        // therefore has to work from the link's target name, without needing the device to exist.
        fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

TEST_F(LatencyTimerTree, ReadsTheTimerOfEachNameOfThePort) {
    const std::string r = root.string();
    EXPECT_EQ(ReadLatencyTimer("/dev/ttyUSB0", r), 16);
    EXPECT_EQ(ReadLatencyTimer("ttyUSB0", r), 16);
    EXPECT_EQ(ReadLatencyTimer("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", r), 16);
    EXPECT_EQ(ReadLatencyTimer("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", r + "/"), 16);
    EXPECT_FALSE(ReadLatencyTimer("/dev/ttyUSB1", r));  // no number
    EXPECT_FALSE(ReadLatencyTimer("/dev/ttyS0", r));    // not a USB adapter
    EXPECT_FALSE(ReadLatencyTimer("tcp://localhost:2000", r));
    EXPECT_FALSE(ReadLatencyTimer("..", r));
    EXPECT_FALSE(ReadLatencyTimer("", r));
    EXPECT_EQ(LatencyTimerText("/dev/ttyUSB0", r),
              "ttyUSB0: latency timer 16 ms; to lower it (until the adapter is plugged in "
              "again): echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer");
    EXPECT_EQ(LatencyTimerText("/dev/ttyS0", r), "");
}

// At 1 ms the text ends after the value, with no command for lowering it.
TEST(LatencyTimer, AdviceOnlyWhenItCanBeLowered) {
    EXPECT_EQ(LatencyTimerAdvice("ttyUSB3", 1), "ttyUSB3: latency timer 1 ms");
    EXPECT_EQ(LatencyTimerPath("ttyUSB3"), "/sys/bus/usb-serial/devices/ttyUSB3/latency_timer");
    EXPECT_EQ(LatencyTimerTty("/dev/ttyACM0"), "ttyACM0");
}

}  // namespace
