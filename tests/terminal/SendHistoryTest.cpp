// The send line's history: what is kept (duplicates, empty lines, the
// limit), Up/Down recall with the draft, Ctrl+R search, and the settings
// file section read back byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "settings/IniFile.h"
#include "terminal/SendHistory.h"

namespace {

using TLines = std::vector<std::string>;

TLines LinesOf(const TSendHistory& h) {
    TLines out;
    for (std::size_t i = 0; i < h.Size(); ++i) out.push_back(h.Line(i));
    return out;
}

// ---- What is kept ----------------------------------------------------------

struct TKeepCase {
    std::string Name;
    std::size_t Limit;
    TLines Added;     // in order
    TLines Expected;  // oldest first
};

void PrintTo(const TKeepCase& c, std::ostream* os) {
    *os << c.Name;
}

// The tables are made on first use (not at start-up, where a throwing
// constructor could not be caught).
std::vector<TKeepCase> KeepCases() {
    // clang-format off
    return {
        {"in_order", 500, {"a", "b", "c"}, {"a", "b", "c"}},
        {"same_as_newest_once", 500, {"a", "b", "b", "b"}, {"a", "b"}},
        {"older_duplicate_moves_to_newest", 500, {"a", "b", "c", "a"}, {"b", "c", "a"}},
        {"empty_not_kept", 500, {"a", "", "b", ""}, {"a", "b"}},
        {"byte_for_byte", 500, {"AT", "at", "AT ", " AT", "AT\r"},
         {"AT", "at", "AT ", " AT", "AT\r"}},
        {"limit_drops_oldest", 3, {"1", "2", "3", "4", "5"}, {"3", "4", "5"}},
        {"duplicate_at_limit_keeps_others", 3, {"1", "2", "3", "1"}, {"2", "3", "1"}},
        {"limit_1", 1, {"1", "2", "2"}, {"2"}},
        {"limit_0_keeps_nothing", 0, {"1", "2"}, {}},
    };
    // clang-format on
}

class SendHistoryKeep : public ::testing::TestWithParam<TKeepCase> {};

TEST_P(SendHistoryKeep, KeepsLines) {
    const TKeepCase& c = GetParam();
    TSendHistory h(c.Limit);
    for (const std::string& line : c.Added) h.Add(line);
    EXPECT_EQ(LinesOf(h), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SendHistoryKeep, ::testing::ValuesIn(KeepCases()),
                         [](const auto& info) { return info.param.Name; });

TEST(SendHistory, DefaultLimitIs500AndLoweringItDropsTheOldest) {
    TSendHistory h;
    EXPECT_EQ(h.Limit(), 500u);
    for (int i = 0; i < 600; ++i) h.Add("line " + std::to_string(i));
    ASSERT_EQ(h.Size(), 500u);
    EXPECT_EQ(h.Line(0), "line 100");
    EXPECT_EQ(h.Line(499), "line 599");
    h.SetLimit(2);
    EXPECT_EQ(LinesOf(h), (TLines{"line 598", "line 599"}));
    h.SetLimit(10);  // raising it brings nothing back
    EXPECT_EQ(h.Size(), 2u);
}

// ---- Recall ----------------------------------------------------------------

TEST(SendHistory, RecallGoesOlderThenNewerBackToTheDraft) {
    TSendHistory h;
    for (const char* line : {"one", "two", "three"}) h.Add(line);
    EXPECT_FALSE(h.Recalling());
    EXPECT_EQ(h.Newer(), std::nullopt);  // nothing newer than the send line itself

    EXPECT_EQ(h.Older("typing"), "three");
    EXPECT_EQ(h.Older("three (edited)"), "two");  // edits of a recalled line are not kept
    EXPECT_EQ(h.Older("two"), "one");
    EXPECT_EQ(h.Older("one"), std::nullopt);  // the oldest: stays
    EXPECT_EQ(h.Cursor(), 0u);
    EXPECT_EQ(h.Newer(), "two");
    EXPECT_EQ(h.Newer(), "three");
    EXPECT_EQ(h.Newer(), "typing");  // past the newest: the draft
    EXPECT_FALSE(h.Recalling());
    EXPECT_EQ(h.Newer(), std::nullopt);

    // A new recall keeps the new draft, not the old one.
    EXPECT_EQ(h.Older(""), "three");
    EXPECT_EQ(h.Newer(), "");
}

TEST(SendHistory, AddingEndsTheRecall) {
    TSendHistory h;
    for (const char* line : {"one", "two", "three"}) h.Add(line);
    EXPECT_EQ(h.Older("draft"), "three");
    EXPECT_EQ(h.Older("x"), "two");
    h.Add("two");  // sent again: moves to the newest place
    EXPECT_FALSE(h.Recalling());
    EXPECT_EQ(h.Older(""), "two");
    EXPECT_EQ(h.Older(""), "three");
    EXPECT_EQ(h.Newer(), "two");
    EXPECT_EQ(h.Newer(), "");  // the earlier draft was dropped
}

TEST(SendHistory, EmptyHistoryRecallsNothing) {
    TSendHistory h;
    EXPECT_EQ(h.Older("text"), std::nullopt);
    EXPECT_EQ(h.Newer(), std::nullopt);
    EXPECT_FALSE(h.Recalling());
}

TEST(SendHistory, SearchHitTakenThenUpAndDownGoOnFromIt) {
    TSendHistory h;
    for (const char* line : {"AT+CSQ", "ATI", "AT+CGMR", "ping"}) h.Add(line);
    const auto hit = h.FindOlder("CSQ", h.Size());
    ASSERT_EQ(hit, 0u);
    EXPECT_EQ(h.RecallAt(*hit, "draft"), "AT+CSQ");
    EXPECT_EQ(h.Newer(), "ATI");
    EXPECT_EQ(h.Older("ATI"), "AT+CSQ");
    EXPECT_EQ(h.RecallAt(2, "not kept"), "AT+CGMR");  // already recalling: the draft stays
    EXPECT_EQ(h.Newer(), "ping");
    EXPECT_EQ(h.Newer(), "draft");
}

// ---- Search ----------------------------------------------------------------

struct TSearchCase {
    std::string Query;
    std::size_t Before;
    std::optional<std::size_t> Expected;
};

void PrintTo(const TSearchCase& c, std::ostream* os) {
    *os << '"' << c.Query << "\" before " << c.Before;
}

// Lines 0..5, oldest first.
TLines SearchLines() {
    return {"AT+CSQ", "ATI", "at+csq", "AT+CSQ=?", "reboot", "ATI7"};
}

std::vector<TSearchCase> SearchCases() {
    // clang-format off
    return {
        // from the newest: the newest line holding the query
        {"ATI", 6, 5}, {"CSQ", 6, 3}, {"reboot", 6, 4}, {"T", 6, 5},
        // Ctrl+R again: further back from the line found last
        {"ATI", 5, 1}, {"ATI", 1, std::nullopt}, {"CSQ", 3, 0}, {"CSQ", 0, std::nullopt},
        // typing more: the line found last is tried again first
        {"AT+CSQ=", 4, 3},
        // byte for byte, case-sensitive; the query may be the whole line or longer
        {"csq", 6, 2}, {"Csq", 6, std::nullopt}, {"AT+CSQ=?", 6, 3}, {"AT+CSQ=?!", 6, std::nullopt},
        // an empty query finds nothing; before beyond the end counts from the newest
        {"", 6, std::nullopt}, {"ATI", 1000, 5},
    };
    // clang-format on
}

class SendHistorySearch : public ::testing::TestWithParam<TSearchCase> {};

TEST_P(SendHistorySearch, FindsTheNextOlderLine) {
    const TSearchCase& c = GetParam();
    TSendHistory h;
    const TLines lines = SearchLines();
    for (const std::string& line : lines) h.Add(line);
    ASSERT_EQ(h.Size(), lines.size());
    EXPECT_EQ(h.FindOlder(c.Query, c.Before), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SendHistorySearch, ::testing::ValuesIn(SearchCases()));

// ---- Settings file ---------------------------------------------------------

struct TCodingCase {
    std::string Line;
    std::string Stored;
};

std::vector<TCodingCase> CodingCases() {
    using namespace std::string_literals;
    // clang-format off
    return {
        {"plain", "plain"},
        {"a=b;c", "a=b;c"},
        {"  lead and trail  ", "  lead and trail  "},
        {"\\", "\\\\"},
        {"\\r is text", "\\\\r is text"},
        {"A\rB\nC\r\n", "A\\rB\\nC\\r\\n"},
        {"nul\0tab\t\xe9\xff"s, "nul\0tab\t\xe9\xff"s},
    };
    // clang-format on
}

TEST(SendHistoryStore, LinesAreCodedAndDecodedBack) {
    for (const TCodingCase& c : CodingCases()) {
        EXPECT_EQ(EncodeHistoryLine(c.Line), c.Stored);
        EXPECT_EQ(DecodeHistoryLine(c.Stored), c.Line);
    }
    // Hand-edited values: a '\' before another byte, or at the end, is itself.
    EXPECT_EQ(DecodeHistoryLine("C:\\temp\\x"), "C:\\temp\\x");
    EXPECT_EQ(DecodeHistoryLine("end\\"), "end\\");
}

class SendHistoryFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/kavlin-history-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        Dir = dir;
        Path = Dir + "/kavlin.ini";
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    void WriteFile(const std::string& text) const { std::ofstream(Path, std::ios::binary) << text; }
    std::string FileText() const {
        std::ifstream in(Path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Stores h into the file on disk, as the window's save does.
    std::size_t Save(const TSendHistory& h) const {
        TIniFile ini(Path);
        const std::size_t leftOut = StoreSendHistory(h, ini);
        ini.Commit();
        return leftOut;
    }
    TLines Loaded(std::size_t limit = TSendHistory::kDefaultLimit) const {
        TSendHistory h(limit);
        h.Add("already there");  // loading replaces it
        LoadSendHistory(h, TIniFile(Path));
        return LinesOf(h);
    }

    std::string Dir, Path;
};

TEST_F(SendHistoryFile, EveryByteComesBack) {
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
    const TLines lines = {"key=value=more",
                          "; not a comment",
                          "[NotASection]",
                          "   three spaces first",
                          "trailing spaces   ",
                          "\t tab first",
                          " ",
                          "\\r\\n typed as text",
                          "CR\r",
                          "\rLF first\n",
                          "Latin-1: \xe4\xf6\xfc\xdf \xa9 \xff",
                          "\xef\xbb\xbf BOM-like bytes",
                          everyByte,
                          "Line2=not a key"};
    TSendHistory h;
    for (const std::string& line : lines) h.Add(line);
    WriteFile("[ComPort]\r\nPort=/dev/ttyUSB0\r\n");
    EXPECT_EQ(Save(h), 0u);
    EXPECT_EQ(Loaded(), lines);
    // The other section is untouched, and the new lines end like the file's.
    const std::string text = FileText();
    EXPECT_TRUE(
        text.starts_with("[ComPort]\r\nPort=/dev/ttyUSB0\r\n\r\n[SendHistory]\r\n"
                         "Line1=key=value=more\r\n"))
        << text;
}

TEST_F(SendHistoryFile, FileWithoutTheSectionIsUnchangedByAnEmptyHistory) {
    const std::string original =
        "\xef\xbb\xbf; settings\r\n[ComPort]\r\nPort=COM1\r\n\r\n[Terminal]\nEcho=1";  // no end
    WriteFile(original);
    TIniFile ini(Path);
    EXPECT_EQ(StoreSendHistory(TSendHistory(), ini), 0u);
    EXPECT_EQ(ini.Text(), original);
    ini.Commit();
    EXPECT_EQ(FileText(), original);
    EXPECT_EQ(Loaded(), TLines{});
}

TEST_F(SendHistoryFile, MissingFileLoadsEmpty) {
    EXPECT_EQ(Loaded(), TLines{});
}

TEST_F(SendHistoryFile, StoredLinesLookAsDocumented) {
    TSendHistory h;
    for (const char* line : {"AT", "a\\b", "x\r\n"}) h.Add(line);
    Save(h);
    EXPECT_EQ(FileText(), "[SendHistory]\nLine1=AT\nLine2=a\\\\b\nLine3=x\\r\\n\n");
}

TEST_F(SendHistoryFile, ShorterHistoryEmptiesTheKeysItNoLongerUses) {
    TSendHistory h;
    for (const char* line : {"1", "2", "3", "4", "5"}) h.Add(line);
    Save(h);
    h.Clear();
    h.Add("new");
    h.Add("newer");
    Save(h);
    EXPECT_EQ(Loaded(), (TLines{"new", "newer"}));
    EXPECT_EQ(FileText(), "[SendHistory]\nLine1=new\nLine2=newer\nLine3=\nLine4=\nLine5=\n");
    // Once emptied, an empty history changes the file no more.
    h.Clear();
    Save(h);
    const std::string emptied = FileText();
    EXPECT_EQ(emptied, "[SendHistory]\nLine1=\nLine2=\nLine3=\nLine4=\nLine5=\n");
    Save(h);
    EXPECT_EQ(FileText(), emptied);
    EXPECT_EQ(Loaded(), TLines{});
}

TEST_F(SendHistoryFile, LineTooLongForAValueStaysOutOfTheFileOnly) {
    const std::string fits(TIniFile::kMaxValueLength, 'x');
    const std::string tooLong(TIniFile::kMaxValueLength + 1, 'y');
    // 1024 backslashes fit in memory but take 2048 bytes stored.
    const std::string codedTooLong(1024, '\\');
    TSendHistory h;
    for (const std::string& line :
         {std::string("first"), tooLong, fits, codedTooLong, std::string("last")}) {
        h.Add(line);
    }
    EXPECT_EQ(Save(h), 2u);
    EXPECT_EQ(h.Size(), 5u);
    EXPECT_EQ(Loaded(), (TLines{"first", fits, "last"}));
}

TEST_F(SendHistoryFile, HandEditedSectionLoadsWithTheRulesOfAdd) {
    WriteFile(
        "[sendhistory]\n"
        "line1=old\n"
        "Line2=C:\\dir\\file\n"
        "Line3=old\n"  // a duplicate moves to the newest place
        "Line4=x\n"
        "Line6=after a gap: not read\n");
    EXPECT_EQ(Loaded(), (TLines{"C:\\dir\\file", "old", "x"}));
    // The limit keeps the newest.
    EXPECT_EQ(Loaded(2), (TLines{"old", "x"}));
}

}  // namespace
