// Search over the received-data view: text with and without letter case,
// hex sequences, hits across wrapped lines and hex lines, stepping with wrap.
#include <gtest/gtest.h>

#include <string>

#include "terminal/Search.h"

namespace {

void Feed(TRxView& v, std::string_view bytes, bool hex = false, int width = 800) {
    for (unsigned char b : bytes) {
        v.ShowRxChar(b, hex, false, width);
        v.Flush();
    }
}

TEST(RxSearch, HexSequences) {
    struct TCase {
        const char* In;
        std::optional<std::string> Out;
    };
    const TCase cases[] = {
        {"0D 0A", std::string("\r\n")}, {"0d0a", std::string("\r\n")},
        {" ff ", std::string("\xff")},  {"", std::nullopt},
        {"0D 0", std::nullopt},         {"0 D", std::nullopt},
        {"zz", std::nullopt},
    };
    for (const TCase& c : cases) EXPECT_EQ(ParseHexSequence(c.In), c.Out) << c.In;
}

TEST(RxSearch, HitsSpanWrappedLinesAndHexLines) {
    TRxView v;
    const int width = 30 + 7 * 4;  // four bytes per line
    Feed(v, "abcdEFGHij\r\nxxOK", false, width);
    // Lines: "abcd" "EFGH" "ij\r\n" "xxOK".
    ASSERT_EQ(v.LineCount(), 4u);
    EXPECT_EQ(FindAll(v, "dEF", false, 10), (std::vector<TRxHit>{{0, 3, 1, 2}}));
    EXPECT_EQ(FindAll(v, "def", false, 10), std::vector<TRxHit>{});
    EXPECT_EQ(FindAll(v, "def", true, 10), (std::vector<TRxHit>{{0, 3, 1, 2}}));
    EXPECT_EQ(FindAll(v, "ghij\r\nxx", true, 10), (std::vector<TRxHit>{{1, 2, 3, 2}}));

    v.AddEvent("CTS on", 0);
    Feed(v, "\r\nOK", true);
    // The hex bytes CR LF 'O' 'K' follow the event line.
    const auto hits = FindAll(v, ParseHexSequence("0D 0A 4F").value(), false, 10);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], (TRxHit{5, 5, 7, 6}));
    // Text found in hex lines and in the text lines, not across the event.
    EXPECT_EQ(FindAll(v, "OK", false, 10).size(), 2u);
    EXPECT_EQ(FindAll(v, "OK---", false, 10).size(), 0u);
    EXPECT_EQ(FindAll(v, "CTS", false, 10).size(), 1u);
}

TEST(RxSearch, StepsWrapAndSayWhereTheyAre) {
    TRxView v;
    Feed(v, "ok\nOK\nok\n");
    TRxFinder f;
    EXPECT_EQ(f.Status(), "");
    f.SetQuery("ok", false, false);
    EXPECT_EQ(f.Step(v, true)->Line, 0u);
    EXPECT_EQ(f.Status(), "1 of 2");
    EXPECT_EQ(f.Step(v, true)->Line, 2u);
    EXPECT_EQ(f.Status(), "2 of 2");
    EXPECT_EQ(f.Step(v, true)->Line, 0u);   // wraps
    EXPECT_EQ(f.Step(v, false)->Line, 2u);  // and back
    f.SetQuery("ok", false, true);
    EXPECT_EQ(f.Step(v, true)->Line, 2u);  // from the current hit on
    EXPECT_EQ(f.Status(), "3 of 3");

    // The view grows: the next step finds the new hits and moves on.
    Feed(v, "ok\n");
    EXPECT_EQ(f.Step(v, true)->Line, 3u);
    EXPECT_EQ(f.Status(), "4 of 4");

    f.SetQuery("nothing", false, false);
    EXPECT_FALSE(f.Step(v, true));
    EXPECT_EQ(f.Status(), "not found");
    f.SetQuery("0D 0", true, false);
    EXPECT_FALSE(f.Step(v, true));
    EXPECT_EQ(f.Status(), "not a hex sequence");
}

}  // namespace
