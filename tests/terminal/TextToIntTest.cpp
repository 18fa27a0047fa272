#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "terminal/TextToInt.h"

namespace {

constexpr std::int32_t kFallback = 777;

struct TCase {
    std::string Text;
    std::int32_t Expected;
};

void PrintTo(const TCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.Text);
}

// clang-format off
// NOLINTNEXTLINE(cert-err58-cpp): a test table, made before main
const TCase kCases[] = {
    // decimal and signs
    {"0", 0}, {"7", 7}, {"123", 123}, {"+5", 5}, {"-5", -5}, {"-0", 0}, {"00012", 12},
    {"2147483647", INT_MAX}, {"+2147483647", INT_MAX}, {"-2147483648", INT_MIN},
    {"2147483648", kFallback}, {"-2147483649", kFallback}, {"99999999999999999999", kFallback},
    {"+", kFallback}, {"-", kFallback}, {"--1", kFallback}, {"+-1", kFallback}, {"1.5", kFallback},
    {"12x", kFallback}, {"0y1", kFallback},
    // every hex mark, both letter cases of the digits
    {"$1F", 31}, {"$1f", 31}, {"x1F", 31}, {"X1f", 31}, {"0x1F", 31}, {"0X1f", 31}, {"x0", 0},
    {"$12345678", 0x12345678}, {"$7FFFFFFF", INT_MAX},
    // eight significant digits at most; leading zeros do not count
    {"$FFFFFFFF", -1}, {"0xffffffff", -1}, {"$80000000", INT_MIN}, {"$100000000", kFallback},
    {"x123456789", kFallback}, {"$000000001", 1}, {"0x0000000000FFFFFFFF", -1}, {"$00000000000", 0},
    // a mark needs digits; no sign before or after it
    {"$", kFallback}, {"x", kFallback}, {"0x", kFallback}, {"0X", kFallback},
    {"-$1", kFallback}, {"+0x1", kFallback}, {"+$1", kFallback}, {"-0x1", kFallback},
    {"$-1", kFallback}, {"$ 1", kFallback}, {"0x 1", kFallback}, {"$G", kFallback}, {"$$1", kFallback},
    // blanks: leading spaces only, nothing trailing
    {"  42", 42}, {"   -42", -42}, {" $10", 16}, {"\t42", kFallback}, {" \t42", kFallback},
    {"42 ", kFallback}, {"42\r", kFallback}, {"42a", kFallback}, {"$10 ", kFallback},
    {"1 2", kFallback}, {"- 1", kFallback}, {std::string("4\0", 2), kFallback},
    {"", kFallback}, {"   ", kFallback},
};
// clang-format on

class TextToIntTable : public ::testing::TestWithParam<TCase> {};

TEST_P(TextToIntTable, ReadsNumberOrFallback) {
    const TCase& c = GetParam();
    EXPECT_EQ(TextToIntOr(c.Text, kFallback), c.Expected) << "text \"" << c.Text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Cases, TextToIntTable, ::testing::ValuesIn(kCases));

TEST(TextToInt, GivesTheCallersFallback) {
    EXPECT_EQ(TextToIntOr("abc", -1), -1);
    EXPECT_EQ(TextToIntOr("", 100), 100);
    EXPECT_EQ(TextToIntOr("20x", 20), 20);
    // A valid text equal to nothing special is not mistaken for a failure.
    EXPECT_EQ(TextToIntOr("-1", 5), -1);
}

}  // namespace
