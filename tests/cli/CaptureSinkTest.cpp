#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CaptureSink.h"
#include "serial/ComPort.h"
#include "serial/EventLoop.h"
#include "support/Pty.h"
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

// What is printed does not depend on how the stream was cut into chunks: the
// same segments (each with its time, a gap between two) fed whole, byte by
// byte, in fixed pieces and at random cuts, with the view's finished lines
// dropped often or never, give the same text.
TEST(CaptureSink, OutputIsTheSameHoweverTheFeedIsSplit) {
    std::mt19937 rng(11);
    const char alphabet[] = {'a', 'b', '\r', '\n', '\0', '\xe9', 'z', 'z', 'z'};
    for (bool hex : {false, true}) {
        for (bool timestamps : {false, true}) {
            for (int round = 0; round < 8; ++round) {
                std::vector<std::string> segments(4);
                for (std::string& seg : segments) {
                    const std::size_t n = rng() % 3000;
                    for (std::size_t i = 0; i < n; ++i) seg += alphabet[rng() % sizeof alphabet];
                }
                // cut 0: whole segments; otherwise pieces of that size; -1: random.
                auto print = [&](long cut, std::size_t keep) {
                    std::string out;
                    TCaptureSink sink(
                        hex, timestamps, [&](std::string_view t) { out += t; }, keep);
                    for (std::size_t k = 0; k < segments.size(); ++k) {
                        const TRxTime time = 1000 * static_cast<TRxTime>(k + 1);
                        if (k > 0) sink.Gap(k, time);
                        const std::string_view seg = segments[k];
                        for (std::size_t i = 0; i < seg.size();) {
                            std::size_t n = cut == 0  ? seg.size()
                                            : cut > 0 ? static_cast<std::size_t>(cut)
                                                      : 1 + rng() % 700;
                            n = std::min(n, seg.size() - i);
                            sink.Feed(seg.substr(i, n), time);
                            i += n;
                        }
                    }
                    sink.Finish();
                    return out;
                };
                const std::string whole = print(0, 4096);
                SCOPED_TRACE(testing::Message() << "hex " << hex << " timestamps " << timestamps
                                                << " round " << round);
                for (long cut : {1L, 2L, 5L, 64L, 4096L, -1L}) {
                    for (std::size_t keep : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
                        ASSERT_EQ(print(cut, keep), whole) << "cut " << cut << " keep " << keep;
                    }
                }
                if (!timestamps) {
                    // One chunk of everything prints the whole view's lines of one byte at a time.
                    const std::string all = segments[0] + segments[1] + segments[2] + segments[3];
                    std::string out;
                    TCaptureSink sink(
                        hex, false, [&](std::string_view t) { out += t; }, 3);
                    sink.Feed(all, 0);
                    sink.Finish();
                    ASSERT_EQ(out, Reference(all, hex));
                }
            }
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

// A real gap: a pseudo-terminal floods a port whose reader is held (its loop
// does not run), so the receive store drops bytes. Fed as kavlin-cli capture
// feeds it, the sink prints whole numbered lines in order, and cut ones only
// next to a mark: never two half lines joined.
TEST(CaptureSink, RealReceiveGapFromAHeldPortIsMarked) {
    TPty pty;
    TEventLoop loop;
    TComPort port(loop.Poster());
    port.SetRxBufferLimit(4096);
    std::string out;
    TCaptureSink sink(false, false, [&](std::string_view t) { out += t; });
    std::uint64_t received = 0;
    std::uint64_t lost = 0;
    port.OnRxChar = [&](std::size_t n) {
        const std::string bytes = port.Read(n);
        received += bytes.size();
        sink.Feed(bytes, 0);
    };
    port.OnRxGap = [&](std::uint64_t n) {
        lost += n;
        sink.Gap(n, 0);
    };
    port.SetPort(pty.SlavePath());
    port.Open();
    std::string lines;
    for (int i = 0; i < 20000; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "%06d\n", i);
        lines += line;
    }
    pty.Send(lines);  // nothing is taken meanwhile: the store fills, the rest is dropped
    ASSERT_TRUE(
        loop.RunUntil([&] { return received + lost >= lines.size(); }, std::chrono::seconds(20)))
        << received << " + " << lost << " of " << lines.size();
    sink.Finish();
    EXPECT_GT(lost, 0u);

    std::vector<std::string> printed;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) printed.push_back(line);
    const std::regex mark("--- ([0-9]+) bytes lost: receive buffer full");
    auto isMark = [&](std::size_t i) {
        return i < printed.size() && std::regex_match(printed[i], mark);
    };
    std::uint64_t marked = 0;
    long previous = -1;  // the last whole line's number since a mark
    for (std::size_t i = 0; i < printed.size(); ++i) {
        std::smatch m;
        if (std::regex_match(printed[i], m, mark)) {
            marked += std::stoull(m[1]);
            previous = -1;
            continue;
        }
        const std::string& line = printed[i];
        EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;
        const bool nextToMark = isMark(i + 1) || (i > 0 && isMark(i - 1));
        if (line.size() != 6) {
            EXPECT_TRUE(nextToMark) << "a cut line away from any mark: " << line;
            continue;
        }
        const long number = std::stol(line);
        if (previous >= 0) {
            EXPECT_EQ(number, previous + 1) << "line " << i;
        }
        previous = number;
    }
    EXPECT_EQ(marked, lost);
}
