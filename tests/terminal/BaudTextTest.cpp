#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/BaudText.h"

namespace {

struct TCase {
    std::string Text;
    std::uint32_t Rate;  // 0: an error
    std::string Error;   // the message when Rate is 0
};

void PrintTo(const TCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.Text);
}

// Made on first use (not at start-up, where a throwing constructor could not be caught).
std::vector<TCase> Cases() {
    // clang-format off
    return {
        // rates, the limits included; leading zeros and spaces around are fine
        {"9600", 9600, ""}, {"115200", 115200, ""}, {"50", 50, ""}, {"20000000", 20000000, ""},
        {"0115200", 115200, ""}, {"  57600", 57600, ""}, {"57600  ", 57600, ""}, {" 300 ", 300, ""},
        {"3000000", 3000000, ""}, {"1234567", 1234567, ""},
        // out of range: the message names the value and the limit
        {"49", 0, "baud rate '49' is below 50"},
        {"0", 0, "baud rate '0' is below 50"},
        {"20000001", 0, "baud rate '20000001' is above 20000000"},
        {"4294967296", 0, "baud rate '4294967296' is above 20000000"},
        {"99999999999999999999999", 0, "baud rate '99999999999999999999999' is above 20000000"},
        // not a whole number
        {"", 0, "baud rate '' is not a whole number"},
        {"   ", 0, "baud rate '   ' is not a whole number"},
        {"12x", 0, "baud rate '12x' is not a whole number"},
        {"-9600", 0, "baud rate '-9600' is not a whole number"},
        {"+9600", 0, "baud rate '+9600' is not a whole number"},
        {"$2580", 0, "baud rate '$2580' is not a whole number"},
        {"0x2580", 0, "baud rate '0x2580' is not a whole number"},
        {"115 200", 0, "baud rate '115 200' is not a whole number"},
        {"115,200", 0, "baud rate '115,200' is not a whole number"},
        {"9600.5", 0, "baud rate '9600.5' is not a whole number"},
        {"115k2", 0, "baud rate '115k2' is not a whole number"},
        {"\t9600", 0, "baud rate '\t9600' is not a whole number"},
        {"9600\r", 0, "baud rate '9600\r' is not a whole number"},
    };
    // clang-format on
}

class BaudTextTable : public ::testing::TestWithParam<TCase> {};

TEST_P(BaudTextTable, ReadsRateOrNamesTheValue) {
    const TCase& c = GetParam();
    if (c.Rate != 0) {
        EXPECT_EQ(ParseBaudRate(c.Text), c.Rate);
        return;
    }
    try {
        ParseBaudRate(c.Text);
        ADD_FAILURE() << "no error";
    } catch (const EBaudRate& e) {
        EXPECT_EQ(std::string(e.what()), c.Error);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BaudTextTable, ::testing::ValuesIn(Cases()));

}  // namespace
