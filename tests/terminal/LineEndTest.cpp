/*
 * Checks the helpers that turn text and bytes into what is sent or traced. The first tests map
 * line end names to bytes, or to a check value worked out from the text before it, and hold the
 * name lists to a fixed order. The next measures the line end that closes a line, and the last two
 * pin down the layout of a byte trace line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "terminal/LineEnd.h"

namespace {

TEST(LineEnd, NamesGiveTheirBytesExactly) {
    struct TCase {
        std::string Name;
        std::string Bytes;
    };
    // Names must match whole and in case; other texts give no bytes, just as "none" does. The NUL
    // case states its length, 3, because a bare literal would end at the NUL and become the valid
    // name "CR".
    const TCase cases[] = {
        {"CR", "\r"},     {"LF", "\n"}, {"CRLF", "\r\n"},
        {"LFCR", "\n\r"}, {"none", ""}, {"", ""},
        {"crlf", ""},     {"Crlf", ""}, {"cr", ""},
        {" CR", ""},      {"CR ", ""},  {"CR/LF", ""},
        {"CRLF\n", ""},   {"LFC", ""},  {std::string("CR\0", 3), ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(LineEndToStr(c.Name), c.Bytes) << "name \"" << c.Name << "\"";
    }
}

TEST(LineEnd, SelectorNamesInListOrder) {
    ASSERT_EQ(std::size(kLineEndNames), 5u);
    EXPECT_EQ(kLineEndNames[0], "none");
    EXPECT_EQ(kLineEndNames[4], "LFCR");
    EXPECT_EQ(LineEndToStr(kLineEndNames[3]), "\r\n");
}

// A macro's line end may be a check of what goes before it; the five names
// send what they always sent, other texts nothing more.
TEST(LineEnd, CheckChoicesAppendTheirCheck) {
    struct TCase {
        std::string Name;
        std::string After;  // what follows "123456789"
    };
    // Byte order differs between the checks: Modbus gives 0x4B37 and goes out low byte first as 37
    // 4B, while CCITT gives 0x29B1 and goes out high byte first. Sum8 keeps the low byte of the
    // total: 0x31 to 0x39 add up to 0x1DD, so DD.
    const TCase cases[] = {
        {"+ CRC16 Modbus", "\x37\x4B"},
        {"+ CRC16 CCITT", "\x29\xB1"},
        {"+ CRC16 XMODEM", "\x31\xC3"},
        {"+ CRC16 Kermit", "\x89\x21"},
        {"+ CRC32", "\x26\x39\xF4\xCB"},
        {"+ CRC8", "\xF4"},
        {"+ Sum8", "\xDD"},
        {"+ XOR8", "\x31"},
        {"none", ""},
        {"CRLF", "\r\n"},
        {"LFCR", "\n\r"},
        {"+ crc32", ""},  // exact texts only
        {"+CRC32", ""},
        {"CRC32", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(WithLineEnd("123456789", c.Name), "123456789" + c.After) << c.Name;
        // "+ crc32" has the prefix but an empty After, so it must yield no check.
        EXPECT_EQ(LineEndCheck(c.Name).has_value(), c.Name.starts_with("+ ") && !c.After.empty())
            << c.Name;
        if (c.Name.starts_with("+")) {
            EXPECT_EQ(LineEndToStr(c.Name), "") << c.Name;
        }
    }
    ASSERT_EQ(std::size(kCheckLineEnds), CheckCatalogue().size());
    for (std::size_t i = 0; i < std::size(kCheckLineEnds); ++i) {
        EXPECT_EQ(kCheckLineEnds[i].Check, CheckCatalogue()[i].Kind);  // catalogue order
    }
}

TEST(LineEnd, ClosingLineEndIsTheLastCrLfLfCrCrOrLf) {
    struct TCase {
        std::string_view Line;
        std::size_t Length;
    } const cases[] = {
        {"", 0},
        {"hello", 0},
        {"hello\r\n", 2},
        {"hello\n\r", 2},
        {"hello\r", 1},
        {"hello\n", 1},
        {"\r\n", 2},
        // Only the last line end: other CR and LF bytes stay visible.
        {"a\r\r\n", 2},
        {"a\n\n", 1},
        {"a\r\r", 1},
        {"a\n\r\n", 2},
        {"a\r\nb", 0},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ClosingLineEnd(c.Line), c.Length) << testing::PrintToString(std::string(c.Line));
    }
}

TEST(ByteTrace, EdgeBytes) {
    // The explicit length of 16 keeps the trailing NUL: 11 characters of lead, two digits, two
    // spaces and the byte.
    EXPECT_EQ(ByteTraceLine("Macro 4:  #", 0), std::string("Macro 4:  #00  \0", 16));
    EXPECT_EQ(ByteTraceLine("Macro 1:  #", 32), "Macro 1:  #20   ");
    EXPECT_EQ(ByteTraceLine("#", 171), "#AB  \xAB");
    EXPECT_EQ(ByteTraceLine("#", 255), "#FF  \xFF");
    EXPECT_EQ(ByteTraceLine("#", 9), "#09  \t");
    EXPECT_EQ(ByteTraceLine("In:  #", 13), "In:  #0D  \r");
    EXPECT_EQ(ByteTraceLine("", 10), "0A  \n");
}

TEST(ByteTrace, EveryByteIsTwoUpperHexDigitsAndItself) {
    const std::string lead = "Macro 2:  #";
    for (int b = 0; b < 256; ++b) {
        const std::string line = ByteTraceLine(lead, static_cast<unsigned char>(b));
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        ASSERT_EQ(line.size(), lead.size() + 5) << b;
        EXPECT_EQ(line.substr(0, lead.size()), lead);
        EXPECT_EQ(line.substr(lead.size(), 4), std::string(hex) + "  ") << b;
        // Plain char may be signed, so without the cast byte 0x80 could compare as -128.
        EXPECT_EQ(static_cast<unsigned char>(line.back()), b);
    }
}

}  // namespace
