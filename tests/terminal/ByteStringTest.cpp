// "Send Hex" texts: one value keeps the single-byte rule, several values are
// hex bytes, and a bad value among several is one error.
#include <gtest/gtest.h>

#include <string>

#include "terminal/ByteString.h"

namespace {

struct TCase {
    std::string Text;
    std::string Bytes;  // empty: an error is expected
};

void PrintTo(const TCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.Text);
}

std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// clang-format off
// NOLINTNEXTLINE(cert-err58-cpp): a test table, made before main
const TCase kCases[] = {
    // one value: exactly the single-byte rule (decimal unless marked, low byte, else 0)
    {"1", B({1})}, {"65", "A"}, {"41", ")"}, {"$41", "A"}, {"0x41", "A"}, {"x41", "A"},
    {"256", B({0})}, {"300", ","}, {"-1", B({0xFF})}, {"-2", B({0xFE})}, {" 7", B({7})},
    {"7 ", B({0})}, {"7,", B({0})}, {",7", B({0})}, {"abc", B({0})}, {"4G", B({0})},
    {"", B({0})}, {"   ", B({0})}, {",", B({0})}, {"FF", B({0})}, {"01\t02", B({0})},
    // several values: bare ones are hex pairs
    {"01 02 FF", B({1, 2, 0xFF})}, {"d a", B({0x0D, 0x0A})}, {"00 00", B({0, 0})},
    {"10 20", B({0x10, 0x20})}, {"ff Ff", B({0xFF, 0xFF})},
    // marked values and every separator form
    {"0x7E,0x01", B({0x7E, 0x01})}, {"$0D $0A", B({0x0D, 0x0A})}, {"x41, X42", "AB"},
    {"0X7e ,  $1", B({0x7E, 0x01})}, {" 01,,02 ", B({1, 2})}, {",01 02,", B({1, 2})},
    {"$000D 0x0000FF", B({0x0D, 0xFF})}, {"$0 x0", B({0, 0})},
    // bad values among several: one error, nothing sent
    {"01 300", ""}, {"01 100", ""}, {"01 G1", ""}, {"$100 01", ""}, {"0x1FF 01", ""},
    {"01 -1", ""}, {"01 +1", ""}, {"$ 01", ""}, {"0x 01", ""}, {"01 x", ""}, {"01 $$1", ""},
    {"01 0x-1", ""}, {"01 02;", ""}, {"A 0xZZ", ""},
};
// clang-format on

class ByteStringTable : public ::testing::TestWithParam<TCase> {};

TEST_P(ByteStringTable, ReadsBytesOrOneError) {
    const TCase& c = GetParam();
    if (c.Bytes.empty()) {
        EXPECT_THROW(ParseByteString(c.Text), EByteString) << c.Text;
    } else {
        EXPECT_EQ(ParseByteString(c.Text), c.Bytes) << c.Text;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ByteStringTable, ::testing::ValuesIn(kCases));

TEST(ByteString, ErrorNamesTheValueAndItsPlace) {
    try {
        ParseByteString("01 02 G1");
        FAIL() << "no error";
    } catch (const EByteString& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Not a byte: \"G1\" (value 3 of 3). Several values are hex bytes such as "
                  "01 02 FF, $0D or 0x7E.");
    }
}

}  // namespace
