// The received-data view's timeline: line times from an injected clock, event
// and sent lines interleaved with received bytes, the history limit, and the
// compact hex storage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/LineEnd.h"
#include "terminal/RxView.h"

namespace {

constexpr TRxTime kMs = 1;
constexpr TRxTime kHour = 3600000;
// Some day's local midnight, in milliseconds.
constexpr TRxTime kMidnight = 20000LL * 24 * kHour;

struct TShown {
    std::string Text;
    TRxLineKind Kind;
    std::string Time;
    bool operator==(const TShown&) const = default;
};

std::vector<TShown> Shown(const TRxView& v) {
    std::vector<TShown> out;
    for (std::size_t i = 0; i < v.LineCount(); ++i) {
        out.push_back({std::string(v.Line(i)), v.Kind(i), TRxView::TimeText(v.Time(i))});
    }
    return out;
}

void PrintTo(const TShown& s, std::ostream* os) {
    *os << "{\"" << s.Text << "\", " << int(s.Kind) << ", " << s.Time << "}";
}

constexpr auto R = TRxLineKind::Received;
constexpr auto S = TRxLineKind::Sent;
constexpr auto E = TRxLineKind::Event;

TEST(RxTimeline, TimeTextIsTheTimeOfDay) {
    struct TCase {
        TRxTime In;
        const char* Out;
    };
    const TCase cases[] = {
        {kMidnight, "00:00:00.000"},
        {kMidnight - 1, "23:59:59.999"},
        {kMidnight + 13 * kHour + 5 * 60000L + 7 * 1000L + 42, "13:05:07.042"},
        {-1, "23:59:59.999"},  // before the epoch still gives a time of day
        {kNoTime, ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(TRxView::TimeText(c.In), c.Out) << c.In;
}

// Each line shows the time of its first byte: later bytes, the flush, the
// wrap and midnight do not move it.
TEST(RxTimeline, LineTimesComeFromTheFirstByte) {
    TRxView v;
    v.SetKeepTimes(true);
    const int width = 30 + 7 * 4;  // four bytes per line
    TRxTime t = kMidnight - 2;
    for (unsigned char b : std::string("ab")) v.ShowRxChar(b, false, false, width, t++);
    v.Flush();
    v.ShowRxChar('c', false, false, width, t);  // midnight
    v.Flush();
    for (unsigned char b : std::string("de\r\nf")) {
        v.ShowRxChar(b, false, false, width, t += 10);
        v.Flush();
    }
    const std::vector<TShown> expected = {
        {"abcd", R, "23:59:59.998"},
        {"e\r\n", R, "00:00:00.020"},  // the wrap: time of its first byte
        {"f", R, "00:00:00.050"},
    };
    EXPECT_EQ(Shown(v), expected);
}

TEST(RxTimeline, HexLinesCarryTheirOwnByteTimes) {
    TRxView v;
    v.SetKeepTimes(true);
    TRxTime t = kMidnight + 5;
    for (unsigned char b : std::string("\rA")) v.ShowRxChar(b, true, false, 800, t += 3 * kMs);
    v.Flush();
    const std::vector<TShown> expected = {
        {"", R, ""},
        {ByteTraceLine("#", '\r'), R, "00:00:00.008"},
        {ByteTraceLine("#", 'A'), R, "00:00:00.011"},
    };
    EXPECT_EQ(Shown(v), expected);
}

TEST(RxTimeline, TimesAreNotKeptWhenOff) {
    TRxView v;
    for (unsigned char b : std::string("ab\nc")) v.ShowRxChar(b, false, false, 800, kMidnight);
    v.Flush();
    for (std::size_t i = 0; i < v.LineCount(); ++i) EXPECT_EQ(v.Time(i), kNoTime);
}

// Received bytes, sent bytes and events keep their order, each stream on
// lines of its own; the receive line rules hold within each stream.
TEST(RxTimeline, EventsAndSentBytesInterleaveInOrder) {
    struct TStep {
        char Kind;  // r received, s sent, e event
        std::string Bytes;
    };
    const std::vector<TStep> steps = {
        {'r', "ab"},  {'e', "CTS on"}, {'r', "cd\r\n"},      {'s', "AT\r"},
        {'s', "I\r"}, {'r', "OK\r\n"}, {'e', "port closed"}, {'e', "port opened"},
    };
    for (bool tickEach : {false, true}) {
        TRxView v;
        v.SetKeepTimes(true);
        TRxTime t = kMidnight;
        for (const TStep& s : steps) {
            ++t;
            if (s.Kind == 'e') v.AddEvent(s.Bytes, t);
            if (s.Kind == 's') v.AddSent(s.Bytes, false, false, 800, t);
            if (s.Kind == 'r') {
                for (unsigned char b : s.Bytes) v.ShowRxChar(b, false, false, 800, t);
            }
            if (tickEach) v.Flush();
        }
        v.Flush();
        const std::vector<TShown> expected = {
            {"ab", R, "00:00:00.001"},
            {"--- CTS on", E, "00:00:00.002"},
            {"cd\r\n", R, "00:00:00.003"},
            {"AT\r", S, "00:00:00.004"},
            {"I\r", S, "00:00:00.005"},
            {"OK\r\n", R, "00:00:00.006"},
            {"--- port closed", E, "00:00:00.007"},
            {"--- port opened", E, "00:00:00.008"},
        };
        EXPECT_EQ(Shown(v), expected) << "tick each " << tickEach;
        EXPECT_EQ(v.PrevRxChar(), '\n');  // sent bytes do not count
    }
}

TEST(RxTimeline, SentBytesInHexAndEventsAfterAClear) {
    TRxView v;
    v.ShowRxChar('x', true, false, 800);
    v.AddSent("\x01", true, false, 800, 0);
    v.ShowRxChar('y', true, false, 800);
    v.Clear();
    v.AddEvent("port lost", 0);
    v.ShowRxChar('z', false, false, 800);
    v.Flush();
    const std::vector<TShown> expected = {{"--- port lost", E, ""}, {"z", R, ""}};
    EXPECT_EQ(Shown(v), expected);

    TRxView w;
    w.ShowRxChar('x', true, false, 800);
    w.AddSent("\x01", true, false, 800, 0);
    w.ShowRxChar('y', true, false, 800);
    w.Flush();
    const std::vector<TShown> hex = {{"", R, ""},
                                     {ByteTraceLine("#", 'x'), R, ""},
                                     {ByteTraceLine("#", 1), S, ""},
                                     {ByteTraceLine("#", 'y'), R, ""}};
    EXPECT_EQ(Shown(w), hex);
}

// Whole lines (frames, replies) sit between received and sent bytes as
// lines of their own, in text and in hex mode; the bytes after one start a
// new line.
TEST(RxTimeline, WholeLinesStandApartFromBytes) {
    constexpr auto F = TRxLineKind::Frame;
    constexpr auto B = TRxLineKind::BadFrame;
    constexpr auto P = TRxLineKind::Reply;
    for (bool hex : {false, true}) {
        TRxView v;
        v.SetKeepTimes(true);
        v.ShowRx("ab", hex, false, 800, kMidnight + 1);
        v.AddLine("8 bytes  01 03", F, kMidnight + 2);
        v.AddLine("2 bytes  FF FF  BAD", B, kMidnight + 3);
        v.AddSent("s", hex, false, 800, kMidnight + 4);
        v.AddLine("sent 1 byte  06", P, kMidnight + 5);
        v.ShowRx("c", hex, false, 800, kMidnight + 6);
        v.Flush();
        std::vector<TShown> expected;
        if (hex) {
            expected = {{"", R, ""},
                        {ByteTraceLine("#", 'a'), R, "00:00:00.001"},
                        {ByteTraceLine("#", 'b'), R, "00:00:00.001"}};
        } else {
            expected = {{"ab", R, "00:00:00.001"}};
        }
        expected.push_back({"8 bytes  01 03", F, "00:00:00.002"});
        expected.push_back({"2 bytes  FF FF  BAD", B, "00:00:00.003"});
        expected.push_back({hex ? ByteTraceLine("#", 's') : "s", S, "00:00:00.004"});
        expected.push_back({"sent 1 byte  06", P, "00:00:00.005"});
        expected.push_back({hex ? ByteTraceLine("#", 'c') : "c", R, "00:00:00.006"});
        EXPECT_EQ(Shown(v), expected) << "hex " << hex;
    }
    // The first line of an empty view is taken, not left empty above it.
    TRxView v;
    v.AddLine("frame", F, 0);
    v.AddLine("frame 2", F, 0);
    const std::vector<TShown> two = {{"frame", F, ""}, {"frame 2", F, ""}};
    EXPECT_EQ(Shown(v), two);
}

// A line's number stays with it when older lines are dropped and is never
// given again, also after a clear; AddLine returns it.
TEST(RxTimeline, LineNumbersStayWithTheirLines) {
    TRxView v;
    v.SetHistoryLimit(std::size_t{64} * 1024);
    std::vector<std::uint64_t> numbers;
    numbers.reserve(20000);
    for (int i = 0; i < 20000; ++i) {
        numbers.push_back(v.AddLine("frame " + std::to_string(i), TRxLineKind::Frame, 0));
    }
    for (std::size_t k = 1; k < numbers.size(); ++k) ASSERT_EQ(numbers[k], numbers[k - 1] + 1);
    ASSERT_GT(v.DroppedLines(), 0u);
    EXPECT_EQ(v.LineNumber(0), TRxView::kNoLineNumber);  // the notice
    for (std::size_t i = 1; i < v.LineCount(); i += 997) {
        const std::string text(v.Line(i));
        const std::uint64_t n = v.LineNumber(i);
        ASSERT_LT(n - numbers.front(), numbers.size());
        EXPECT_EQ(text, "frame " + std::to_string(n - numbers.front())) << i;
    }
    const std::uint64_t last = numbers.back();
    v.Clear();
    const std::uint64_t after = v.AddLine("new", TRxLineKind::Frame, 0);
    EXPECT_GT(after, last);
    EXPECT_EQ(v.LineNumber(0), after);
}

// Past the limit the oldest lines go, the newest stay in order, and line 0
// says how many went.
TEST(RxTimeline, HistoryLimitDropsTheOldestLines) {
    for (bool hex : {false, true}) {
        TRxView v;
        v.SetHistoryLimit(std::size_t{256} * 1024);
        std::string last;
        std::size_t total = 0;
        for (int i = 0; i < 100000; ++i) {
            const std::string line = "line " + std::to_string(i) + "\n";
            for (unsigned char b : line) v.ShowRxChar(b, hex, false, 800);
            last = line;
            total += line.size();
        }
        v.Flush();
        ASSERT_GT(v.DroppedLines(), 0u) << hex;
        EXPECT_LE(v.MemoryUsed(), 256u * 1024 + 4096) << hex;
        EXPECT_EQ(v.Kind(0), TRxLineKind::Notice);
        EXPECT_EQ(v.Line(0), "--- " + std::to_string(v.DroppedLines()) +
                                 " older lines dropped: history limit reached");
        // Held lines plus the notice (hex: after the first, empty line).
        EXPECT_EQ(v.LineCount(), (hex ? total + 1 : 100000u) - v.DroppedLines() + 1);
        if (hex) {
            EXPECT_EQ(v.Line(v.LineCount() - 1), ByteTraceLine("#", '\n'));
        } else {
            EXPECT_EQ(v.Line(v.LineCount() - 1), last);
            // The held lines are the newest ones, without a gap.
            EXPECT_EQ(v.Line(1), "line " + std::to_string(v.DroppedLines()) + "\n");
        }
        v.Clear();
        EXPECT_EQ(v.DroppedLines(), 0u);
        EXPECT_EQ(v.LineCount(), 0u);
    }
}

// A hex line is held as its byte: about one byte per line with times off.
TEST(RxTimeline, HexLinesAreHeldCheaply) {
    TRxView v;
    for (int i = 0; i < 1000000; ++i) v.ShowRxChar(static_cast<unsigned char>(i), true, false, 800);
    const double perLine = double(v.MemoryUsed()) / double(v.LineCount());
    EXPECT_LE(perLine, 4.0);
    EXPECT_EQ(v.Line(256), ByteTraceLine("#", 255));
    EXPECT_TRUE(v.IsHexLine(256));
    EXPECT_FALSE(v.IsHexLine(0));
}

}  // namespace
