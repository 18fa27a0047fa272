/*
 * Checks how script text is cut into lines, first on strings in memory and then through real
 * files. A table gives exact lines for chosen texts, random texts are compared with a plain
 * splitter kept in the test, and a fixture writes bytes into a directory of its own and loads them
 * by path, error texts included. Throughout, CR LF counts as one line end and a lone CR or LF as
 * one each. Bytes after the last line end form a line, but a final line end adds no empty one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "autosend/ScriptFile.h"

namespace {

using TLines = std::vector<std::string>;
using namespace std::string_literals;

struct TSplitCase {
    const char* Name;
    // A std::string, since cases hold NUL bytes. Such literals need the s suffix: "a\0b" as a
    // plain literal would be cut to "a" on conversion.
    std::string Text;
    TLines Expected;
};

// Test names show the case name, not the bytes of the whole case.
void PrintTo(const TSplitCase& c, std::ostream* os) {
    *os << c.Name;
}

// NOLINTNEXTLINE(cert-err58-cpp): a test table, made before main
const TSplitCase kSplitCases[] = {
    {"CrLfPairs", "a\r\n\r\nb\n", {"a", "", "b"}},
    {"LfCrIsTwoEnds", "a\n\rb", {"a", "", "b"}},
    {"NulIsAByte", "a\0b\nc"s, {"a\0b"s, "c"}},
    {"NulFirst", "\0abc"s, {"\0abc"s}},
    {"NulLinesAfterIt", "l1\nbad\0x\nl4\nl5\n"s, {"l1", "bad\0x"s, "l4", "l5"}},
    {"TrailingCrLf", "a\r\nb\r\n", {"a", "b"}},
    {"CrAlone", "a\rb\rc", {"a", "b", "c"}},
    {"NoFinalLineEnd", "a\nb", {"a", "b"}},
    {"EmptyText", "", {}},
    {"OnlyCrLf", "\r\n", {""}},
    {"OnlyLf", "\n", {""}},
    {"OnlyLfCr", "\n\r", {"", ""}},
    {"EmptyLinesKept", "\n\nx\n\n", {"", "", "x", ""}},
    {"CrCrLf", "a\r\r\nb", {"a", "", "b"}},
    {"OtherBytesKept", "\t \x01\xff\x7f\n", {"\t \x01\xff\x7f"}},
};

class SplitScriptLinesTest : public testing::TestWithParam<TSplitCase> {};

TEST_P(SplitScriptLinesTest, SplitsAtLineEnds) {
    EXPECT_EQ(SplitScriptLines(GetParam().Text), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitScriptLinesTest, testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Byte-at-a-time splitting, to check the word-at-a-time scan against.
TLines ReferenceSplit(const std::string& text) {
    TLines lines;
    std::string line;
    // True while bytes have come since the last line end. It tells "a\n" (one line) from "a\nb"
    // (two), and makes "\n" one empty line but an empty text none.
    bool open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '\r' || ch == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
            // Steps over the LF of a CR LF pair. In "a\r\r\nb" the first CR ends "a", the second
            // ends an empty line and takes the LF with it, so "b" is the third line.
            if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += ch;
            open = true;
        }
    }
    if (open) lines.push_back(line);
    return lines;
}

TEST(SplitScriptLines, AgreesWithByteAtATimeSplitOnRandomText) {
    // The fixed seed gives the same texts on each run, so a round that fails can be repeated.
    std::mt19937 rng(7);
    // Line ends must stay at indexes 0 and 1, which the choice below relies on. The others include
    // near misses: 0x0e is CR plus one, 0x8d and 0x8a are CR and LF with the top bit set.
    const char alphabet[] = {'\r', '\n', 'a', 'b', '\x0d' + 1, '\x80', '\xff', '\x8d', '\x8a', ' '};
    for (int round = 0; round < 300; ++round) {
        std::string text(rng() % 200, ' ');
        const unsigned spread = 2 + rng() % 40;  // sometimes long lines, sometimes short
        for (auto& ch : text) {
            // Two of the spread's values pick a line end: a spread of 2 gives nothing but line
            // ends, the largest, 41, about one in twenty bytes.
            ch = rng() % spread < 2 ? alphabet[rng() % 2] : alphabet[2 + rng() % 8];
        }
        // The empty text is left out because the index is taken modulo the size.
        if (round % 10 == 0 && !text.empty()) text[rng() % text.size()] = '\0';
        ASSERT_EQ(SplitScriptLines(text), ReferenceSplit(text)) << "round " << round;
    }
}

class LoadScriptFileTest : public testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's directory, which TearDown removes whole.
        FDir = std::filesystem::temp_directory_path() /
               ("kavlin_autosend_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(FDir);
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }

    std::string Write(const std::string& name, const std::string& bytes) {
        auto path = (FDir / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller loads the path.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path FDir;
};

TEST_F(LoadScriptFileTest, ReadsAndSplitsTheWholeFile) {
    EXPECT_EQ(LoadScriptFile(Write("s.txt", "a\r\n\r\nb\n")), (TLines{"a", "", "b"}));
    EXPECT_EQ(LoadScriptFile(Write("nul.txt", "a\0b\r\nc"s)), (TLines{"a\0b"s, "c"}));
    EXPECT_EQ(LoadScriptFile(Write("empty.txt", "")), TLines{});
}

TEST_F(LoadScriptFileTest, BinaryFileKeepsEveryOtherByte) {
    std::string bytes;
    for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
    bytes += '\0';
    bytes += "after the NUL\n";
    // Entries: bytes 1..9, then 11 (LF, CR end lines), 14..255 with the NUL
    // and what follows it.
    std::string first, middle, last;
    for (int b = 1; b < 10; ++b) first += static_cast<char>(b);
    middle = "\x0b\x0c";
    for (int b = 14; b < 256; ++b) last += static_cast<char>(b);
    last += '\0';
    last += "after the NUL";
    EXPECT_EQ(LoadScriptFile(Write("bin", bytes)), (TLines{first, middle, last}));
}

TEST_F(LoadScriptFileTest, LargeFileKeepsEveryLine) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "line " + std::to_string(i) + "\r\n";
    const std::string huge(5 << 20, 'h');  // one line of several megabytes
    text += huge + "\nend";
    const TLines lines = LoadScriptFile(Write("big.txt", text));
    // The 100000 numbered lines take indexes 0 to 99999, the long one 100000 and "end" 100001.
    ASSERT_EQ(lines.size(), 100002u);
    EXPECT_EQ(lines.front(), "line 0");
    EXPECT_EQ(lines[99999], "line 99999");
    EXPECT_EQ(lines[100000], huge);
    EXPECT_EQ(lines.back(), "end");
}

TEST_F(LoadScriptFileTest, MissingFileNamesFileAndReason) {
    const std::string path = (FDir / "missing.txt").string();
    try {
        LoadScriptFile(path);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + path + "\". No such file or directory");
    }
}

// On Linux a directory can be opened for reading and only reading from it fails, so success of the
// open alone would not give this error.
TEST_F(LoadScriptFileTest, DirectoryIsRefused) {
    const std::string path = FDir.string();
    try {
        LoadScriptFile(path);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". Is a directory");
    }
}

}  // namespace
