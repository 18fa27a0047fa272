// A tap's lines in the receive view: whole lines of their own kinds with
// times in microseconds, the open line replaced as it grows unless another
// line came after it, and the line kinds around them kept apart.
#include <gtest/gtest.h>

#include <string>

#include "terminal/RxView.h"

namespace {

constexpr TRxTime kNoonUs = 12LL * 3600 * 1000000;

std::string Dump(const TRxView& v) {
    std::string out;
    for (std::size_t i = 0; i < v.LineCount(); ++i) {
        out += std::to_string(static_cast<int>(v.Kind(i))) + ":" + std::string(v.Line(i));
        const std::string t = TRxView::LineTimeText(v.Kind(i), v.Time(i));
        if (!t.empty()) out += "@" + t;
        out += "\n";
    }
    return out;
}

constexpr int A = static_cast<int>(TRxLineKind::TapFromA);
constexpr int B = static_cast<int>(TRxLineKind::TapFromB);

TEST(RxViewTap, OpenLinesGrowInPlaceAndTimesAreMicroseconds) {
    TRxView v;
    v.SetKeepTimes(true);
    EXPECT_FALSE(v.HoldsTapLines());
    v.AddTapLine(TRxLineKind::TapFromA, "A> he", kNoonUs + 250, true);
    v.AddTapLine(TRxLineKind::TapFromA, "A> hello", kNoonUs + 250, true);
    EXPECT_TRUE(v.TapLineOpen());
    v.AddTapLine(TRxLineKind::TapFromA, "A> hello!", kNoonUs + 250, false);
    EXPECT_FALSE(v.TapLineOpen());
    v.AddTapLine(TRxLineKind::TapFromB, "<B +3.2 ms ok", kNoonUs + 3450, false);
    v.AddTapLine(TRxLineKind::TapFromB, "<B more", kNoTime, false);
    v.Flush();  // the view tick changes nothing
    EXPECT_EQ(Dump(v), std::to_string(A) + ":A> hello!@12:00:00.000250\n" + std::to_string(B) +
                           ":<B +3.2 ms ok@12:00:00.003450\n" + std::to_string(B) + ":<B more\n");
    EXPECT_TRUE(v.HoldsTapLines());
    EXPECT_EQ(TRxView::LineTimeText(TRxLineKind::Received, 43200000), "12:00:00.000");
    v.Clear();
    EXPECT_FALSE(v.HoldsTapLines());
}

// An event line after an open tap line ends it there: the next tap line
// comes after the event; received bytes after tap lines start their own line.
TEST(RxViewTap, AnotherLineEndsTheOpenOne) {
    TRxView v;
    v.ShowRx("rx", false, false, 800, 0);
    v.AddTapLine(TRxLineKind::TapFromA, "A> ab", 5, true);
    v.AddEvent("CTS on", 0);
    EXPECT_FALSE(v.TapLineOpen());
    v.AddTapLine(TRxLineKind::TapFromA, "A> cd", kNoTime, true);
    v.ShowRx("z", false, false, 800, 0);
    v.Flush();
    EXPECT_EQ(Dump(v), "0:rx\n" + std::to_string(A) + ":A> ab\n2:--- CTS on\n" + std::to_string(A) +
                           ":A> cd\n0:z\n");  // times not kept: none
}

}  // namespace
