#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "transfer/ZmodemDetect.h"

namespace {

// NOLINTNEXTLINE(cert-err58-cpp): a test table, made before main
const std::string kStart = std::string("rz\r**\x18") + "B00000000000000\r\x8a\x11";

struct TDetectCase {
    const char* Name;
    std::string Stream;
    int Marks;
};

class ZmodemDetect : public ::testing::TestWithParam<TDetectCase> {};

// Every split of the stream into two chunks, and byte by byte, finds the same marks.
TEST_P(ZmodemDetect, FindsTheMarkWhereverTheStreamIsSplit) {
    const auto& c = GetParam();
    // Feed answers per chunk: with two marks a chunk may hold both.
    for (std::size_t cut = 0; c.Marks <= 1 && cut <= c.Stream.size(); ++cut) {
        TZmodemStartDetector d;
        // Exactly one of the two chunks may report the mark; cuts at 0 and at the full size also
        // feed an empty chunk.
        const int found = int(d.Feed(c.Stream.substr(0, cut))) + int(d.Feed(c.Stream.substr(cut)));
        EXPECT_EQ(found, c.Marks) << "cut at " << cut;
    }
    TZmodemStartDetector d;
    int found = 0;
    for (char ch : c.Stream) found += d.Feed(std::string(1, ch));
    EXPECT_EQ(found, c.Marks);
}

// The binary header passes its length, 4, because the string would otherwise end before its zero
// byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZmodemDetect,
    ::testing::Values(TDetectCase{"sender_start", kStart, 1},
                      TDetectCase{"after_text", "login: " + kStart, 1},
                      TDetectCase{"three_stars", std::string("***\x18") + "B00", 1},
                      TDetectCase{"plain_text",
                                  "** B00 *\x18"
                                  "B0",
                                  0},
                      TDetectCase{"binary_header_is_no_start",
                                  std::string("*\x18"
                                              "A\x00",
                                              4),
                                  0},
                      TDetectCase{"hex_but_not_zrqinit", std::string("**\x18") + "B01", 0},
                      TDetectCase{"two_starts", kStart + "x" + kStart, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

// Random chunks of a stream thick with marks, half marks and stars: a chunk
// answers true exactly when a mark ends in it, as a byte-by-byte scan finds.
TEST(ZmodemDetectSplit, AnyChunkingAnswersWhereTheMarksEnd) {
    std::mt19937 random(7);
    const std::string pieces[] = {std::string(TZmodemStartDetector::kMark),
                                  "*",
                                  "**",
                                  "**\x18",
                                  std::string("**\x18") + "B0",
                                  "x",
                                  "B00",
                                  "\x18"};
    std::string stream;
    while (stream.size() < 20000) stream += pieces[random() % std::size(pieces)];
    std::vector<std::size_t> ends;  // one past each mark's last byte, as a scan finds them
    for (std::size_t at = 0;
         (at = stream.find(TZmodemStartDetector::kMark, at)) != std::string::npos;) {
        at += TZmodemStartDetector::kMark.size();
        ends.push_back(at);
    }
    ASSERT_GT(ends.size(), 100u);
    for (int round = 0; round < 50; ++round) {
        TZmodemStartDetector d;
        std::size_t begin = 0;
        while (begin < stream.size()) {
            const std::size_t n = std::min<std::size_t>(random() % 40, stream.size() - begin);
            const bool expected = std::any_of(ends.begin(), ends.end(), [&](std::size_t e) {
                return e > begin && e <= begin + n;
            });
            ASSERT_EQ(d.Feed(std::string_view(stream).substr(begin, n)), expected)
                << "round " << round << ", chunk at " << begin << " of " << n;
            begin += n;
        }
    }
}

}  // namespace
