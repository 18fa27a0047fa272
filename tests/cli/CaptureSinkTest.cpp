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

// A receive gap ends the line under way with a marked line, as the window's
// view shows it; the bytes after it begin a new line (never joined to the
// half line before the gap).
TEST(CaptureSink, GapIsAMarkedLineAtItsPlace) {
    struct TCase {
        const char* Name;
        bool Hex;
        bool Timestamps;
        std::string Before, After;
        std::string Expected;
    };
    const TCase cases[] = {
        {"inside a line", false, false, "00000082\n00000083\n000000", "32000\n00000833\n",
         "00000082\n00000083\n000000\n--- 7 bytes lost: receive buffer full\n32000\n00000833\n"},
        {"after a line end", false, false, "ab\r\n", "cd",
         "ab\n--- 7 bytes lost: receive "
         "buffer full\ncd\n"},
        {"before anything", false, false, "", "cd\n",
         "--- 7 bytes lost: receive buffer full\ncd\n"},
        {"at the end", false, false, "ab", "", "ab\n--- 7 bytes lost: receive buffer full\n"},
        {"a line end after the gap", false, false, "ab\r", "\ncd",
         "ab\n--- 7 bytes lost: receive buffer full\n\ncd\n"},
        {"hex", true, false, "A", "B", "#41  A\n--- 7 bytes lost: receive buffer full\n#42  B\n"},
        {"timestamps", false, true, "ab", "cd",
         "00:00:01.000 ab\n00:00:02.000 --- 7 bytes lost: receive buffer full\n00:00:03.000 cd\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string got;
        TCaptureSink sink(c.Hex, c.Timestamps, [&](std::string_view t) { got += t; });
        sink.Feed(c.Before, 1000);
        sink.Gap(7, 2000);
        sink.Feed(c.After, 3000);
        sink.Finish();
        EXPECT_EQ(got, c.Expected);
    }
}

// The mark comes out as soon as the gap is known, with the half line before it.
TEST(CaptureSink, GapHandsOnTheHalfLineAtOnce) {
    std::string got;
    TCaptureSink sink(false, false, [&](std::string_view t) { got += t; });
    sink.Feed("one\ntw", 0);
    EXPECT_EQ(got, "one\n");
    sink.Gap(3, 0);
    EXPECT_EQ(got, "one\ntw\n--- 3 bytes lost: receive buffer full\n");
}
