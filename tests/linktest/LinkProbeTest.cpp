/*
 * Drives the TLinkProbe recogniser and its statistics with byte streams and hand-picked ticks, so
 * delays come out exact without waiting. A test calls Start, takes a probe and books its sending
 * through SendProbe, passes the answer to Feed, and then reads the figures from Tick or from the
 * per-letter tables. Counts, delays and sending ticks are kept per letter, so a letter's second
 * sending or answer acts on the same entry as its first. Two parameterised suites cover parsing
 * and the displayed figures. The last test alone reads a real clock, to check TickCount.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linktest/LinkProbe.h"
#include "linktest/TickCount.h"

namespace {

using namespace std::string_literals;

constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Feeds every byte of a stream at one tick.
void Feed(TLinkProbe& t, const std::string& bytes, std::uint32_t tick = 5000) {
    for (char c : bytes) {
        // The cast keeps bytes above 127 positive: where char is signed, '\xC1' would otherwise be
        // passed on as -63 instead of 193.
        t.ParseTestChar(static_cast<unsigned char>(c), tick);
    }
}

// Sends the next probe as the statistics tick does and returns its bytes.
std::string SendProbe(TLinkProbe& t, std::uint32_t tick) {
    // The text is fetched first and the sending booked second. The tick booked here is the one
    // Delay later counts from: sent at 1000 and answered at 1040 gives 40.
    std::string probe = t.NextProbe();
    t.ProbeSent(tick);
    return probe;
}

// ---- Recogniser ------------------------------------------------------------

struct TParseCase {
    const char* name;
    std::string stream;
    std::string counted;  // letters expected in FRecvCount, one per recognition
    bool seen;            // a header was recognised
    // State after the last byte. It is 0 when no header is begun, 6 after "Hello " and 7 once the
    // letter is in but its terminator is not.
    int endState;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TParseCase. Failures then show the case name instead of a dump of the struct's bytes.
void PrintTo(const TParseCase& c, std::ostream* os) {
    *os << c.name;
}

class Recogniser : public ::testing::TestWithParam<TParseCase> {};

// Checks all 26 letters and not just the expected ones, so a probe credited to a wrong letter
// fails as well. For "AAC" the expected counts are 2 for A, 1 for C and 0 for the rest.
TEST_P(Recogniser, CountsExactlyTheRecognisedProbes) {
    const TParseCase& c = GetParam();
    TLinkProbe t;
    t.Start();
    t.Tick('.');  // clears the "seen" that the start sets
    Feed(t, c.stream);
    for (char l : kLetters) {
        auto expected =
            static_cast<std::int32_t>(std::count(c.counted.begin(), c.counted.end(), l));
        EXPECT_EQ(t.RecvCount(l), expected) << "letter " << l;
        EXPECT_EQ(t.Delay(l), 0) << "nothing was sent, so no delay for " << l;
    }
    // The flag follows the header, not the letter: "Hello 5" sets it although no letter is
    // counted.
    EXPECT_EQ(t.ProbeSeen(), c.seen);
    EXPECT_EQ(t.ParseState(), c.endState);
}

// Streams with an embedded NUL need the s suffix, because a plain literal converted to std::string
// would end at the NUL. In "HHello A\n" the second H breaks the header and resets to state 0, and
// the rest holds no further H, so nothing is recognised. Case names become test names, so they
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Streams, Recogniser,
    ::testing::Values(TParseCase{"Probe", "Hello A\n", "A", true, 0},
                      TParseCase{"TwoProbes", "Hello A\nHello A\nHello C\n", "AAC", true, 0},
                      TParseCase{"DoubledH", "HHello A\n", "", false, 0},
                      TParseCase{"StrayInState1", "HXello A\n", "", false, 0},
                      TParseCase{"StrayInState2", "HeXllo A\n", "", false, 0},
                      TParseCase{"StrayInState3", "HelXlo A\n", "", false, 0},
                      TParseCase{"StrayInState4", "HellXo A\n", "", false, 0},
                      TParseCase{"StrayInState5", "HelloX A\n", "", false, 0},
                      // The "H" that breaks a header is not taken as the start of a new one.
                      TParseCase{"HBreaksHeader", "HeHello A\n", "", false, 0},
                      TParseCase{"NulBreaksHeader", "Hel\0lo A\n"s, "", false, 0},
                      // State 7 swallows the next probe's "H".
                      TParseCase{"BackToBack", "Hello AHello B\n", "A", true, 0},
                      // ...but takes any byte as the end of a probe.
                      TParseCase{"AnyTerminator", "Hello AXHello B\n", "AB", true, 0},
                      TParseCase{"NulTerminator", "Hello A\0Hello B\0"s, "AB", true, 0},
                      TParseCase{"LetterZ", "Hello Z\n", "Z", true, 0},
                      TParseCase{"Digit", "Hello 5\n", "", true, 0},
                      TParseCase{"LowerCase", "Hello a\n", "", true, 0},
                      TParseCase{"HighByte", "Hello \xC1\n", "", true, 0},
                      TParseCase{"LetterBoundaries", "Hello @\nHello [\n", "", true, 0},
                      TParseCase{"NoTerminatorYet", "Hello B", "B", true, 7},
                      TParseCase{"HeaderOnly", "Hello ", "", false, 6},
                      TParseCase{"SpaceBeforeHeader", " Hello Y\n", "Y", true, 0}),
    [](const ::testing::TestParamInfo<TParseCase>& i) { return std::string(i.param.name); });

TEST(LinkProbe, ProbeSeenIsReportedOnceAndStartSetsIt) {
    TLinkProbe t;
    t.Start();
    EXPECT_TRUE(t.Tick('.').ProbeSeen);  // start lights the lamp for the first tick
    // Tick reports the flag and clears it, so a second look finds it off until another header
    // arrives.
    EXPECT_FALSE(t.ProbeSeen());
    EXPECT_FALSE(t.Tick('.').ProbeSeen);
    Feed(t, "Hello 5\n");
    EXPECT_TRUE(t.Tick('.').ProbeSeen);
    EXPECT_FALSE(t.Tick('.').ProbeSeen);
}

// ---- Letters and delays ----------------------------------------------------

TEST(LinkProbe, LettersRunAToYAndZIsNeverSent) {
    TLinkProbe t;
    t.Start();
    // 64 is '@', the code just before 'A', so the first probe of a new test carries A.
    EXPECT_EQ(t.TestLetter(), 64);
    for (int i = 0; i < 25; ++i) {
        // The s suffix matters: adding a char to a plain literal would move a pointer instead of
        // appending the letter.
        std::string expected = "Hello "s + kLetters[i] + "\n";
        EXPECT_EQ(SendProbe(t, 100 + i), expected);
    }
    EXPECT_EQ(SendProbe(t, 200), "Hello A\n");  // the 26th probe
    for (int i = 0; i < 1000; ++i) {
        EXPECT_NE(SendProbe(t, 300 + i), "Hello Z\n");
    }
    EXPECT_EQ(t.SentCount('Z'), 0);
    EXPECT_EQ(t.SentTick('Z'), 0u);
    EXPECT_EQ(t.SentCount('A'), 1 + 1000 / 25 + 1);  // 1026 probes: A at 0, 25, ..., 1025
    // The loop starts at probe 26 with tick 300. Probe 1001 is a B because 1001 % 25 is 1, and it
    // went out at 300 + 975 = 1275; the next B would be probe 1026, which is not sent.
    EXPECT_EQ(t.SentTick('B'), 300u + (1001 - 26));  // B's latest sending, probe 1001
}

TEST(LinkProbe, DelayIsTheTickDifferenceFromTheLatestSending) {
    TLinkProbe t;
    t.Start();
    const std::string a = SendProbe(t, 1000);
    Feed(t, a, 1040);
    EXPECT_EQ(t.Delay('A'), 40);
    // An old answer for A after A was sent again counts from the new sending.
    for (int i = 1; i < 25; ++i) {
        // These 24 sendings use up B to Y, which brings the following probe round to A again.
        SendProbe(t, 1000 + 50 * i);
    }
    SendProbe(t, 3000);  // A again
    Feed(t, a, 3007);
    EXPECT_EQ(t.Delay('A'), 7);
    EXPECT_EQ(t.RecvCount('A'), 2);
}

TEST(LinkProbe, DelayAcrossTheTickWrap) {
    TLinkProbe t;
    t.Start();
    // The sending is 16 ticks before the 32-bit wrap and the answer 16 after it. Unsigned
    // subtraction gives 0x10 - 0xFFFFFFF0 = 32, where a signed or wider difference would be hugely
    // negative.
    Feed(t, SendProbe(t, 0xFFFFFFF0u), 0x10u);
    EXPECT_EQ(t.Delay('A'), 32);
    EXPECT_EQ(t.Tick('.').DelayText, "32 ms");
}

TEST(LinkProbe, UnsentLetterCountsInButStaysOutOfTheAverage) {
    TLinkProbe t;
    t.Start();
    Feed(t, SendProbe(t, 1000), 1040);
    Feed(t, "Hello Z\n", 9999);
    EXPECT_EQ(t.RecvCount('Z'), 1);
    EXPECT_EQ(t.Delay('Z'), 0);
    // Z counts as received, but the average covers sent letters only: 40 / 1. Taking in Z's delay
    // of 0 would show 20 ms.
    TLinkProbe::TStats s = t.Tick('.');
    EXPECT_EQ(s.In, 2);
    EXPECT_EQ(s.DelayText, "40 ms");
}

// ---- Statistics ------------------------------------------------------------

struct TStatsCase {
    const char* name;
    int sent;
    int answered;  // the first `answered` probes come back, each after `delay` ms
    int delay;
    char point;
    const char* out;
    const char* in;
    const char* lost;
    const char* delayText;
    const char* error;  // nullptr: no error text (the label keeps its own)
};

void PrintTo(const TStatsCase& c, std::ostream* os) {
    *os << c.name;
}

class Statistics : public ::testing::TestWithParam<TStatsCase> {};

TEST_P(Statistics, TickShowsTheCounts) {
    const TStatsCase& c = GetParam();
    TLinkProbe t;
    t.Start();
    std::vector<std::string> probes;
    for (int i = 0; i < c.sent; ++i) {
        // Sendings are 100 ms apart and the delays in the table are shorter, so an answer is fed
        // before the next probe goes out.
        probes.push_back(SendProbe(t, static_cast<std::uint32_t>(1000 + 100 * i)));
        if (i < c.answered) {
            Feed(t, probes.back(), static_cast<std::uint32_t>(1000 + 100 * i + c.delay));
        }
    }
    TLinkProbe::TStats s = t.Tick(c.point);
    EXPECT_EQ(s.OutText, c.out);
    EXPECT_EQ(s.InText, c.in);
    EXPECT_EQ(s.LostText, c.lost);
    EXPECT_EQ(s.DelayText, c.delayText);
    // With nothing sent there is no total to divide by, so the error text is absent rather than
    // "0.00%".
    if (c.error) {
        ASSERT_TRUE(s.ErrorText.has_value());
        EXPECT_EQ(*s.ErrorText, c.error);
    } else {
        EXPECT_FALSE(s.ErrorText.has_value());
    }
}

// With 32 sent, A to G go out twice, and the second G is the one left unanswered. The average
// still reads 9 ms because G keeps the delay of its first answer; a reset to 0 on sending would
// give 24 * 9 / 25, shown as 8 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, Statistics,
    ::testing::Values(TStatsCase{"BeforeAnySend", 0, 0, 0, '.', "0", "0", "0", "N/A", nullptr},
                      TStatsCase{"ThirtyTwoOfThirtyOne", 32, 31, 9, '.', "32", "31", "1", "9 ms",
                                 "3.13%"},
                      // H is sent but unanswered: it counts with delay 0, (7 * 8 + 0) / 8.
                      TStatsCase{"EightOfSeven", 8, 7, 8, '.', "8", "7", "1", "7 ms", "12.50%"},
                      TStatsCase{"OneUnanswered", 1, 0, 0, '.', "1", "0", "1", "0 ms", "100.00%"},
                      TStatsCase{"AllAnswered", 5, 5, 3, '.', "5", "5", "0", "3 ms", "0.00%"},
                      TStatsCase{"DecimalComma", 32, 31, 9, ',', "32", "31", "1", "9 ms", "3,13%"}),
    [](const ::testing::TestParamInfo<TStatsCase>& i) { return std::string(i.param.name); });

TEST(LinkProbe, DelayAverageTruncates) {
    TLinkProbe t;
    t.Start();
    const std::string a = SendProbe(t, 1000);
    const std::string b = SendProbe(t, 1100);
    Feed(t, a, 1040);
    EXPECT_EQ(t.Tick('.').DelayText, "20 ms");  // B sent, not answered: (40 + 0) / 2
    // Repeating A's answer replaces its delay of 40 with 10. The average is taken over the latest
    // delay of each letter, not over all the answers received.
    Feed(t, a, 1010);
    Feed(t, b, 1115);
    EXPECT_EQ(t.Tick('.').DelayText, "12 ms");  // (10 + 15) / 2 = 12.5
}

TEST(LinkProbe, MoreRecognisedThanSentGoesNegative) {
    TLinkProbe t;
    t.Start();
    const std::string a = SendProbe(t, 1000);
    // One sending is answered twice. Recognitions are not paired off with sendings, so lost is 1 -
    // 2 = -1 and the rate is -100 / 1.
    Feed(t, a + a, 1001);
    TLinkProbe::TStats s = t.Tick('.');
    EXPECT_EQ(s.LostText, "-1");
    EXPECT_EQ(s.ErrorText.value_or(""), "-100.00%");
}

struct TRateCase {
    std::int32_t out, in;
    char point;
    const char* text;
};

TEST(LinkProbe, ErrorRateFormatting) {
    // The rate is (out - in) * 100 / out, shown with two decimals. The wrapped case gives
    // -1294967296 / 30000000 = -43.1656, hence -43.17%. With -1 sent and 0 received both signs
    // cancel: -100 / -1 = 100.
    const TRateCase cases[] = {
        {32, 31, '.', "3.13%"},  // 3.125: the half goes away from zero
        {8, 7, '.', "12.50%"},
        {1, 0, '.', "100.00%"},
        {7, 7, '.', "0.00%"},
        {4, 5, '.', "-25.00%"},
        {32, 33, '.', "-3.13%"},
        {32, 31, ',', "3,13%"},
        {3, 2, '.', "33.33%"},
        {3, 1, '.', "66.67%"},
        // 2.675 is held as 2.67499..; rounding to 10 significant digits first
        // makes it a half, which then goes up.
        {4000, 3893, '.', "2.68%"},
        {4000, 4107, '.', "-2.68%"},
        // Too small to show: no minus sign on a zero.
        {100000, 100001, '.', "0.00%"},
        {100000, 99999, '.', "0.00%"},
        {20000, 19999, '.', "0.01%"},  // 0.005
        // (out - in) * 100 wraps in 32 bits: 3e9 becomes -1294967296.
        {30000000, 0, '.', "-43.17%"},
        {-1, 0, '.', "100.00%"},
        // An exact half at the 11th digit, which a double holds just below:
        // (160 - 69140481) * 100 wraps to 1675902492, / 160 = 10474390.575.
        {160, 69140481, '.', "10474390.58%"},
    };
    for (const TRateCase& c : cases) {
        EXPECT_EQ(TLinkProbe::FormatErrorRate(c.out, c.in, c.point), c.text)
            << c.out << " sent, " << c.in << " received";
    }
}

// ---- Start and stop --------------------------------------------------------

TEST(LinkProbe, StopKeepsTablesAndStartClearsThem) {
    TLinkProbe t;
    t.Start();
    Feed(t, SendProbe(t, 1000), 1030);
    // This probe stays unanswered, which sets the figures below: 2 out, 1 in, a delay of (30 + 0)
    // / 2 = 15 and a rate of 50%.
    SendProbe(t, 1100);
    Feed(t, "Hel", 1200);  // a half-read header
    t.Stop();
    EXPECT_FALSE(t.Running());
    // Two rounds show that Tick on a stopped test repeats the figures and does not use them up.
    for (int tick = 0; tick < 2; ++tick) {
        TLinkProbe::TStats s = t.Tick('.');
        EXPECT_EQ(s.OutText, "2");
        EXPECT_EQ(s.InText, "1");
        EXPECT_EQ(s.DelayText, "15 ms");
        EXPECT_EQ(s.ErrorText.value_or(""), "50.00%");
    }
    Feed(t, "Hello A\n", 1300);  // not fed to the recogniser while stopped
    EXPECT_EQ(t.RecvCount('A'), 1);

    t.Start();
    EXPECT_TRUE(t.Running());
    EXPECT_EQ(t.TestLetter(), 64);
    // The half-read "Hel" must not survive into the new test, or its first bytes would be taken as
    // the rest of the old header.
    EXPECT_EQ(t.ParseState(), 0);
    for (char l : kLetters) {
        EXPECT_EQ(t.SentCount(l), 0);
        EXPECT_EQ(t.RecvCount(l), 0);
        EXPECT_EQ(t.SentTick(l), 0u);
        EXPECT_EQ(t.Delay(l), 0);
    }
    TLinkProbe::TStats s = t.Tick('.');
    EXPECT_EQ(s.OutText, "0");
    EXPECT_EQ(s.DelayText, "N/A");
    EXPECT_FALSE(s.ErrorText.has_value());
    EXPECT_EQ(SendProbe(t, 2000), "Hello A\n");
}

// '@' and '[' are the direct neighbours of A and Z, so they catch a bound that is off by one at
// either end. '\xC1' is negative where char is signed and must not turn into an index.
TEST(LinkProbe, TablesRejectNonLetters) {
    TLinkProbe t;
    EXPECT_THROW(t.SentCount('@'), std::out_of_range);
    EXPECT_THROW(t.Delay('['), std::out_of_range);
    EXPECT_THROW(t.RecvCount('\xC1'), std::out_of_range);
}

// The interval is 1000 / position in whole milliseconds, with the position held to 1..20. So 3
// gives 333, 11 gives 90 (from 90.9), -5 counts as 1 and 100 counts as 20.
TEST(LinkProbe, IntervalForPosition) {
    const std::pair<int, int> cases[] = {{1, 1000}, {2, 500},  {3, 333},   {10, 100}, {11, 90},
                                         {20, 50},  {0, 1000}, {-5, 1000}, {21, 50},  {100, 50}};
    for (auto [position, interval] : cases) {
        EXPECT_EQ(TLinkProbe::IntervalForPosition(position), interval) << position;
    }
}

// ---- Tick source -----------------------------------------------------------

TEST(TickCount, IsTheMonotonicClockInMillisecondsCutTo32Bits) {
    auto monoMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                          static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
    };
    // Two readings of the same clock bracket the call. Across a wrap, before 0xFFFFFFFE, tick 1
    // and after 2 compare as 3 <= 4.
    const std::uint32_t before = monoMs();
    const std::uint32_t tick = TickCount();
    const std::uint32_t after = monoMs();
    EXPECT_LE(tick - before, after - before);  // unsigned: holds across a wrap too
}

}  // namespace
