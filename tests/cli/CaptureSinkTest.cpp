#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cli/CaptureSink.h"
#include "terminal/RxView.h"

namespace {

// The whole view's lines printed by the capture's line rule.
std::string Reference(const std::string& bytes, bool hex) {
    TRxView view;
    if (hex) view.Clear();
    for (unsigned char b : bytes) view.ShowRxChar(b, hex, false, 1 << 30);
    view.Flush();
    std::string out;
    for (std::size_t i = 0; i < view.LineCount(); ++i) {
        if (i + 1 == view.LineCount() && view.Line(i).empty()) break;
        out += TCaptureSink::LineText(view.Line(i), hex);
    }
    return out;
}

// Dropping handed-on lines (here after every 3) changes nothing in what is printed.
TEST(CaptureSink, BoundedViewPrintsTheSameLinesAsTheWholeView) {
    std::mt19937 rng(7);
    const char alphabet[] = {'a', 'b', '\r', '\n', '\0', 'z'};
    for (bool hex : {false, true}) {
        for (int round = 0; round < 20; ++round) {
            std::string bytes;
            for (int i = 0; i < 400; ++i) bytes += alphabet[rng() % sizeof alphabet];
            std::string seen;
            TCaptureSink sink(
                hex, false, [&](std::string_view t) { seen += t; }, 3);
            for (std::size_t i = 0; i < bytes.size();) {
                const std::size_t n = 1 + rng() % 9;
                sink.Feed(std::string_view(bytes).substr(i, n), 0);
                i += n;
            }
            sink.Finish();
            ASSERT_EQ(seen, Reference(bytes, hex)) << "hex " << hex << " round " << round;
        }
    }
}

TEST(CaptureSink, TimestampsMarkTheLinesFirstByte) {
    std::string got;
    TCaptureSink sink(false, true, [&](std::string_view t) { got += t; });
    sink.Feed("ab", 3600000 + 61001);  // 01:01:01.001
    sink.Feed("c\r\n", 5000);
    sink.Feed("d", 7000);
    sink.Finish();
    EXPECT_EQ(got, "01:01:01.001 abc\n00:00:07.000 d\n");
}

TEST(CaptureSink, HexLinesShowUnprintableBytesAsDots) {
    EXPECT_EQ(TCaptureSink::LineText(std::string("#41  A"), true), "#41  A\n");
    EXPECT_EQ(TCaptureSink::LineText(std::string("#0A  \n"), true), "#0A  .\n");
    EXPECT_EQ(TCaptureSink::LineText(std::string("ab\r\n"), false), "ab\n");
}

}  // namespace
