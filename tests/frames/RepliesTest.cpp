#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "frames/Checks.h"
#include "frames/Replies.h"

namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

// Building from a list keeps zero bytes, at which a plain string literal would end when converted
// to std::string.
std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (const int b : v) s += static_cast<char>(b);
    return s;
}

// --- patterns -------------------------------------------------------------------

struct TMatchCase {
    // Chooses the parser: hex tokens when true, text with backslash escapes when false.
    bool Hex;
    std::string Pattern;
    std::string Frame;
    bool Matches;
};

// clang-format off
const std::vector<TMatchCase>& Matches() {
    static const std::vector<TMatchCase> cases = {
    {true, "01 03 ?? ?? 00 02 *", Bytes({0x01, 0x03, 0x00, 0x10, 0x00, 0x02, 0xC5, 0xCE}), true},
    {true, "01 03 ?? ?? 00 02 *", Bytes({0x01, 0x03, 0x00, 0x10, 0x00, 0x02}), true},   // * may be empty
    {true, "01 03 ?? ?? 00 02 *", Bytes({0x01, 0x03, 0x00, 0x10, 0x00}), false},        // too short
    {true, "01 03 ?? ?? 00 02 *", Bytes({0x01, 0x04, 0x00, 0x10, 0x00, 0x02}), false},
    {true, "0103", Bytes({0x01, 0x03}), true},
    {true, "01 03", Bytes({0x01, 0x03, 0x00}), false},                                   // whole frame
    {true, "ff FF", Bytes({0xFF, 0xFF}), true},
    {true, "*", "", true},
    {false, "PING", "PING", true},
    {false, "PING", "PING\r", false},
    {false, "PING*", "PING\r\n", true},
    {false, "P?NG", "PONG", true},
    {false, "a\\*b\\?", "a*b?", true},
    {false, "a\\*b\\?", "axbx", false},
    {false, "\\x01\\r\\n\\0", Bytes({0x01, 0x0D, 0x0A, 0x00}), true},
    {false, "a\\;b", "a;b", true},
    };
    return cases;
}
// clang-format on

void PrintTo(const TMatchCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.Pattern);
}

class PatternTable : public ::testing::TestWithParam<TMatchCase> {};
TEST_P(PatternTable, MatchesTheWholeFrame) {
    const TMatchCase& c = GetParam();
    const TBytePattern p = c.Hex ? ParseHexPattern(c.Pattern) : ParseTextPattern(c.Pattern);
    EXPECT_EQ(p.Matches(c.Frame), c.Matches) << c.Pattern;
}
INSTANTIATE_TEST_SUITE_P(Patterns, PatternTable, ::testing::ValuesIn(Matches()));

// --- rule text: accepted forms and errors that name the bad token --------------------

struct TRuleCase {
    std::string Text;
    std::string Error;  // a part of the message; "" = accepted
    // ReplyBytes as it should go out, with the check bytes already appended. Unused in rows that
    // expect an error.
    std::string Reply = "";
    std::int64_t DelayMs = 0;
};

// clang-format off
const std::vector<TRuleCase>& Rules() {
    // Parts are split at ";", so a semicolon within a text is written "\;", and match and reply
    // may come in either order. With sum8 the reply 0D 0A gets 0x0D + 0x0A = 0x17 appended.
    // Wildcards are allowed in a match but not in a hex reply, and the messages quote the token at
    // fault as it was typed.
    static const std::vector<TRuleCase> cases = {
    {"match text PING ; reply text PONG\\r\\n", "", "PONG\r\n"},
    {"match hex 01 03 ?? ?? 00 02 * ; reply hex 01 03 04 00 0A 00 0B ; check crc16modbus ; delay 20", "",
     AppendCheck(TCheckKind::Crc16Modbus, Bytes({0x01, 0x03, 0x04, 0x00, 0x0A, 0x00, 0x0B})), 20},
    {"reply text a\\;b;match text x", "", "a;b"},
    {"match text x ; reply hex 0d0a ; check sum8", "", Bytes({0x0D, 0x0A, 0x17})},
    {"match hex 01 0G 02 ; reply text x", "\"0G\" is not hex bytes, ?? or *"},
    {"match hex 01 * 02 ; reply text x", "\"*\" must be the last token"},
    {"match hex 012 ; reply text x", "\"012\" is not hex bytes"},
    {"match hex ; reply text x", "pattern is empty"},
    {"match text a*b ; reply text x", "\"*\" must be last"},
    {"match text \\q ; reply text x", "\"\\q\" is not one of"},
    {"match text \\x4 ; reply text x", "\"\\x4\" is not one of"},
    {"match text x ; reply hex 01 ?? 02", "\"??\" is not hex bytes"},
    {"match text x ; reply text x ; check crc99", "unknown check \"crc99\""},
    {"match text x ; reply text x ; delay 60001", "delay \"60001\" is not 0 to 60000 ms"},
    {"match text x ; reply text x ; delay -1", "delay \"-1\""},
    {"match text x ; reply text x ; after 5", "unknown part \"after\""},
    {"match bytes x ; reply text x", "\"match\" needs hex or text, not \"bytes\""},
    {"reply text x", "has no \"match hex ...\""},
    {"match text x", "has no \"reply hex ...\""},
    {"match text x ; reply hex", "has an empty reply"},
    };
    return cases;
}
// clang-format on

void PrintTo(const TRuleCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.Text);
}

class RuleTextTable : public ::testing::TestWithParam<TRuleCase> {};
TEST_P(RuleTextTable, ParsesOrNamesTheBadToken) {
    const TRuleCase& c = GetParam();
    if (!c.Error.empty()) {
        try {
            ParseReplyRule(c.Text);
            FAIL() << "accepted " << c.Text;
        } catch (const EReplies& e) {
            // Compares a part of the message only; what() is shown on failure so that the actual
            // wording can be seen.
            EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
        }
        return;
    }
    const TReplyRule r = ParseReplyRule(c.Text);
    EXPECT_EQ(r.ReplyBytes(), c.Reply);
    EXPECT_EQ(r.Delay, std::chrono::milliseconds(c.DelayMs));
}
INSTANTIATE_TEST_SUITE_P(Rules, RuleTextTable, ::testing::ValuesIn(Rules()));

TEST(Replies, FileWithCommentsRulesAndATable) {
    // Comment lines, blank lines and leading spaces are accepted, and the registers line fills its
    // own member instead of adding to the rules, so two rules remain.
    const TReplySetup s = ParseReplyFile(
        "# answers for the bench\n"
        "\n"
        "match text PING ; reply text PONG\r\n"
        "  registers unit 2 start 10 values 5 6\n"
        "match text * ; reply text ?\n");
    ASSERT_EQ(s.Rules.size(), 2u);
    // Ends the test if there is no table, as the next line dereferences it.
    ASSERT_TRUE(s.Registers);
    EXPECT_EQ(s.Registers->Unit, 2);
    try {
        ParseReplyFile("match text a ; reply text b\n\nmatch text a ; reply hex 0G\n");
        FAIL();
    } catch (const EReplies& e) {
        // The blank second line is counted too, so the number is the one an editor shows for the
        // file.
        EXPECT_EQ(std::string(e.what()), "line 3: reply \"0G\": \"0G\" is not hex bytes");
    }
    try {
        ParseReplyFile("registers unit 1 count 3 values 1 2 3 4\n");
        FAIL();
    } catch (const EReplies& e) {
        // An error in the register table also arrives as EReplies, with the line number and
        // "register table" put before the table parser's own words.
        EXPECT_EQ(std::string(e.what()), "line 1: register table: 4 values for 3 registers");
    }
}

// The settings file's [Replies] section holds the same texts, one rule per
// key; what is written reads back as the same setup, and an older, longer
// list ends at the empty key written after the last rule.
TEST(Replies, SettingsSectionRoundTripAndNamesTheBadKey) {
    const TReplySetup setup = ParseReplyFile(
        "match hex 01 03 ?? ?? 00 02 * ; reply hex 01 03 04 00 0A 00 0B ; check crc16modbus\n"
        "match text PING* ; reply text PONG\\r\\n ; delay 5\n"
        "registers unit 3 start 100 count 8 values 1 2 0x10\n");
    std::map<std::string, std::string> ini = {{"Rule3", "match text old ; reply text stale"},
                                              {"Rule4", "match text older ; reply text stale"}};
    for (const auto& [key, value] : ReplySectionKeys(setup)) ini[key] = value;
    EXPECT_EQ(ini["Rule1"], setup.Rules[0].Text);
    EXPECT_EQ(ini["Rule3"], "");
    EXPECT_EQ(ini["Registers"], "unit 3 start 100 count 8 values 1 2 16");
    const auto read = [&](const std::string& key) {
        const auto it = ini.find(key);
        return it == ini.end() ? std::string() : it->second;
    };
    const TReplySetup back = ReadReplySection(read);
    ASSERT_EQ(back.Rules.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.Rules[i].Text, setup.Rules[i].Text);
        EXPECT_EQ(back.Rules[i].ReplyBytes(), setup.Rules[i].ReplyBytes());
        EXPECT_EQ(back.Rules[i].Delay, setup.Rules[i].Delay);
    }
    ASSERT_TRUE(back.Registers);
    EXPECT_EQ(back.Registers->Unit, 3);
    EXPECT_EQ(back.Registers->Start, 100);
    EXPECT_EQ(back.Registers->Values, setup.Registers->Values);

    // Nothing set: no rules, no table.
    const TReplySetup none = ReadReplySection([](const std::string&) { return std::string(); });
    EXPECT_TRUE(none.Rules.empty());
    EXPECT_FALSE(none.Registers);

    ini["Rule2"] = "match hex 01 0G ; reply text x";
    try {
        ReadReplySection(read);
        FAIL();
    } catch (const EReplies& e) {
        EXPECT_EQ(std::string(e.what()),
                  "[Replies] Rule2: pattern \"01 0G\": \"0G\" is not hex bytes, ?? or *");
    }
    ini["Rule2"] = "match text a ; reply text b";
    ini["Registers"] = "count 2 values 1 2 3";
    try {
        ReadReplySection(read);
        FAIL();
    } catch (const EReplies& e) {
        EXPECT_EQ(std::string(e.what()),
                  "[Replies] Registers: register table: 3 values for 2 registers");
    }
}

// --- the engine ---------------------------------------------------------------------

TReplyEngine Engine(const char* file) {
    return TReplyEngine(ParseReplyFile(file));
}

TEST(Replies, OffAtStartThenFirstMatchAnswersAfterItsDelay) {
    TReplyEngine e = Engine(
        "match text PING ; reply text PONG ; delay 10\n"
        "match text P* ; reply text P?\n");
    EXPECT_FALSE(e.Enabled());
    // While switched off the engine neither answers nor counts the match, as the zero below shows.
    EXPECT_FALSE(e.OnFrame("PING", 0ms).Answered);
    EXPECT_EQ(e.Rules()[0].Matches, 0u);

    e.Enable(true);
    const TReplyDecision d = e.OnFrame("PING", 100ms);
    EXPECT_TRUE(d.Answered);
    // PING fits both patterns; the first rule in file order wins. Its reply is due at 100 ms + 10
    // ms = 110 ms.
    EXPECT_EQ(d.Rule, 0);
    EXPECT_EQ(e.OnFrame("PX", 101ms).Rule, 1);
    EXPECT_FALSE(e.OnFrame("X", 102ms).Answered);
    // The earliest due time, not the oldest entry: PX came later but has no delay.
    EXPECT_EQ(e.NextDue(), nanoseconds(101ms));

    // The second rule's reply is due first; PONG waits for its delay.
    std::vector<TReply> due = e.TakeDue(105ms);
    ASSERT_EQ(due.size(), 1u);
    // In a reply text "?" is an ordinary character and is sent as it stands.
    EXPECT_EQ(due[0].Bytes, "P?");
    // Taking a reply removes it, so nothing is due again at 109 ms; at 110 ms exactly PONG is,
    // since the due time itself counts.
    EXPECT_TRUE(e.TakeDue(109ms).empty());
    due = e.TakeDue(110ms);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].Bytes, "PONG");
    EXPECT_FALSE(e.NextDue());
    EXPECT_EQ(e.Rules()[0].Matches, 1u);
    EXPECT_EQ(e.Rules()[1].Matches, 1u);
}

TEST(Replies, RegisterTableAnswersWhenNoRuleMatches) {
    TReplyEngine e = Engine(
        "match hex 01 06 * ; reply hex 01 86 03 ; check crc16modbus\n"
        "registers unit 1 start 0 values 42\n");
    e.Enable(true);
    const std::string read =
        AppendCheck(TCheckKind::Crc16Modbus, Bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
    const TReplyDecision d = e.OnFrame(read, 0ms);
    EXPECT_TRUE(d.Table);
    // The value 42 is 0x2A in the answer. The at() call throws if no reply is waiting, which fails
    // the test cleanly instead of reading past the end.
    EXPECT_EQ(e.TakeDue(0ms).at(0).Bytes,
              AppendCheck(TCheckKind::Crc16Modbus, Bytes({0x01, 0x03, 0x02, 0x00, 0x2A})));
    const std::string write =
        AppendCheck(TCheckKind::Crc16Modbus, Bytes({0x01, 0x06, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(e.OnFrame(write, 1ms).Rule, 0);  // the rule comes first
    // The rule answered the write with an exception frame, so the request never reached the table
    // and the register keeps its value.
    EXPECT_EQ(e.Slave()->Table().Values[0], 42);
}

TEST(Replies, MoreThanFiftyInOneSecondStopsThemWithOneMessage) {
    TReplyEngine e = Engine("match text * ; reply text ok\n");
    e.Enable(true);
    // 50 in the second from 1000 ms are fine, the oldest leaving at 2000 ms.
    for (int i = 0; i < 50; ++i) {
        // The last of the 50 comes at 1000 + 49 * 19 = 1931 ms, so the whole series lies within
        // one second.
        ASSERT_TRUE(e.OnFrame("x", 1000ms + i * 19ms).Answered) << i;
    }
    EXPECT_TRUE(e.OnFrame("x", 2000ms).Answered);  // the first is a second old
    // The 51st within one second stops them: one message, nothing waits.
    const TReplyDecision stop = e.OnFrame("x", 2000ms + 1ns);
    EXPECT_FALSE(stop.Answered);
    EXPECT_EQ(stop.Message, "Replies stopped: more than 50 replies in one second");
    EXPECT_FALSE(e.Enabled());
    // None of the accepted replies had been taken, so an empty result even at 10 s means that
    // stopping discarded the queue.
    EXPECT_TRUE(e.TakeDue(10s).empty());
    const TReplyDecision after = e.OnFrame("x", 2001ms);
    EXPECT_FALSE(after.Answered);
    // The message comes only with the frame that caused the stop, so the caller can show it
    // without filtering repeats.
    EXPECT_TRUE(after.Message.empty());
    // Started again by hand: the count begins afresh.
    e.Enable(true);
    // Replies from 1019 ms on are still less than a second old here, so this passes only if
    // enabling clears the history.
    EXPECT_TRUE(e.OnFrame("x", 2002ms).Answered);
}

}  // namespace
