/*
 * Checks the CSV export of a TPlotHistory, both to a stream and to a file. The stream tests
 * compare the exact text, and the file test then uses the stream output as its reference. The
 * remaining tests make opening or writing fail and expect an exception instead of a row count.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "plot/PlotCsv.h"

namespace {

TPlotHistory TwoSeries() {
    TPlotHistory h;
    h.Add(0, 1000, 21.5);
    h.Add(1, 1000, 40);
    h.Add(0, 1000, 21.25);  // a second line in the same chunk
    h.Add(1, 1000, 41);
    h.Add(1, 1250, std::numeric_limits<double>::quiet_NaN());
    h.Add(0, 2001, -std::numeric_limits<double>::infinity());
    h.Add(0, 2001, 0.1);
    return h;
}

TEST(PlotCsv, WritesOneRowPerTimeAndSeries) {
    std::ostringstream out;
    // Seven points give five rows, as points of the two series at the same time share a row in
    // order of arrival. Times are milliseconds less the origin: (1250 - 500) / 1000 = 0.750. An
    // empty cell means no point, while a stored NaN is written as nan.
    const std::size_t rows = WritePlotCsv(out, TwoSeries(), {"temp", "hum \"rel\", %"}, 500);
    EXPECT_EQ(rows, 5u);
    EXPECT_EQ(out.str(),
              "time_s,temp,\"hum \"\"rel\"\", %\"\n"
              "0.500,21.5,40\n"
              "0.500,21.25,41\n"
              "0.750,,nan\n"
              "1.501,-inf,\n"
              "1.501,0.1,\n");
}

TEST(PlotCsv, NamesMissingSeriesByNumberAndTimesBeforeTheOrigin) {
    TPlotHistory h;
    h.Add(1, 5, 1e-300);
    std::ostringstream out;
    // Series 0 has no points but keeps its column, and unnamed columns count from 1. The time is
    // (5 - 1007) / 1000 = -1.002.
    EXPECT_EQ(WritePlotCsv(out, h, {}, 1007), 1u);
    EXPECT_EQ(out.str(), "time_s,1,2\n-1.002,,1e-300\n");
}

TEST(PlotCsv, WritesAFileAndReadsBackTheSameText) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("kavlin-plot-csv-" + std::to_string(::getpid()) + ".csv");
    TPlotHistory h;
    for (int i = 0; i < 100000; ++i) h.Add(0, i, i * 0.5);  // more than one write
    EXPECT_EQ(WritePlotCsv(path.string(), h, {"v"}, 0), 100000u);
    std::ifstream in(path);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ostringstream expected;
    WritePlotCsv(expected, h, {"v"}, 0);
    EXPECT_EQ(text, expected.str());
    std::filesystem::remove(path);
}

TEST(PlotCsv, FullDiskIsReportedNotClaimedDone) {
    // On Linux /dev/full opens normally and fails writes with ENOSPC, so this error has to come
    // from the writing step.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TPlotHistory h;
    h.Add(0, 0, 1);
    try {
        WritePlotCsv("/dev/full", h, {"v"}, 0);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Unable to write CSV file /dev/full: No space left on device (error code: 28)");
    }
}

TEST(PlotCsv, UnopenableFileAndFailedStreamThrow) {
    TPlotHistory h;
    h.Add(0, 0, 1);
    EXPECT_THROW(
        {
            try {
                WritePlotCsv("/nonexistent-dir/x.csv", h, {}, 0);
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()),
                          "Unable to open CSV file /nonexistent-dir/x.csv: No such file or "
                          "directory (error code: 2)");
                // Rethrown so that EXPECT_THROW still sees the exception after its text has been
                // compared.
                throw;
            }
        },
        std::runtime_error);
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    EXPECT_THROW(WritePlotCsv(out, h, {}, 0), std::runtime_error);
}

}  // namespace
