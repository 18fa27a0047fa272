// "Send Hex" texts: one value keeps the single-byte rule, several values are
// hex bytes, and a bad value among several is one error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
const std::vector<TCase>& Cases() {
    static const std::vector<TCase> cases = {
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
    // a check as the last value: its check of the bytes before, in wire order
    {"01 03 00 00 00 01 crc16modbus", B({1, 3, 0, 0, 0, 1, 0x84, 0x0A})},
    {"31 32 33 34 35 36 37 38 39 CRC32", "123456789\x26\x39\xF4\xCB"},
    {"31 32 33 34 35 36 37 38 39 crc16ccitt", "123456789\x29\xB1"},
    {"31 32 33 34 35 36 37 38 39 crc16xmodem", "123456789\x31\xC3"},
    {"31 32 33 34 35 36 37 38 39 crc16kermit", "123456789\x89\x21"},
    {"41 crc8", B({0x41, 0xC0})},            // one value before a check is still hex
    {"01,02,sum8", B({1, 2, 3})}, {"$01 0x02 Xor8", B({1, 2, 3})},
    {"crc8", ""}, {" crc16modbus ", ""},    // a check alone checks nothing
    {"crc8 01", ""}, {"01 crc8 02", ""},    // only last
    {"01 GG crc8", ""}, {"01 crc99", ""}, {"01 crc", ""},
    };
    return cases;
}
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

INSTANTIATE_TEST_SUITE_P(Texts, ByteStringTable, ::testing::ValuesIn(Cases()));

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

TEST(ByteString, ACheckMisplacedOrAloneIsSaid) {
    const auto message = [](const char* text) {
        try {
            ParseByteString(text);
        } catch (const EByteString& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message("crc8"),
              "Not a byte: \"crc8\" (value 1 of 1) is a check: the bytes it checks go before it, "
              "such as 01 02 crc8.");
    EXPECT_EQ(message("01 sum8 02"),
              "Not a byte: \"sum8\" (value 2 of 3). A check goes last, after the bytes it checks.");
}

}  // namespace
