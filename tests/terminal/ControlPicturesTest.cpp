// The control-picture codec: a table of bytes and their display codes, and
// the way back for everything a text widget may hand over.
#include <gtest/gtest.h>

#include <string>

#include "terminal/ControlPictures.h"

namespace {

TEST(ControlPictures, EachByteHasOneDisplayCodeAndComesBack) {
    struct TCase {
        unsigned char Byte;
        char16_t Code;
        // For the control bytes in the table the letter is the byte with bit 0x40 flipped: 0x0D
        // gives 0x4D 'M', and 0x7F gives 0x3F '?'.
        char16_t Letter;  // drawn in the box; 0: not a picture
    };
    // Bytes below 0x20 map to 0x2400 plus the byte. 0x7F breaks that pattern with 0x2421, and
    // printable and high bytes keep their own value as the code.
    const TCase cases[] = {
        {0x00, 0x2400, u'@'}, {0x01, 0x2401, u'A'}, {0x09, 0x2409, u'I'}, {0x0A, 0x240A, u'J'},
        {0x0D, 0x240D, u'M'}, {0x1B, 0x241B, u'['}, {0x1F, 0x241F, u'_'}, {0x7F, 0x2421, u'?'},
        {0x20, u' ', 0},      {'A', u'A', 0},       {0x7E, u'~', 0},      {0x80, 0x80, 0},
        {0xA0, 0xA0, 0},      {0xFF, 0xFF, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Byte));
        EXPECT_EQ(DisplayCode(c.Byte), c.Code);
        const auto back = ControlPictureByte(c.Code);
        // The optional must be empty for a code that is not a picture, so it is dereferenced only
        // for rows with a letter.
        EXPECT_EQ(back.has_value(), c.Letter != 0);
        if (c.Letter != 0) {
            EXPECT_EQ(*back, c.Byte);
            EXPECT_EQ(ControlLetter(c.Byte), c.Letter);
        }
    }
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never reach 256.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::u16string shown = BytesToDisplayText(all);
    // One code unit per byte, so a position in the shown text is also a position in the bytes.
    ASSERT_EQ(shown.size(), all.size());
    EXPECT_EQ(DisplayTextToBytes(shown), all);
}

TEST(ControlPictures, DecodingReadsWhatAWidgetGives) {
    struct TCase {
        const char* Name;
        std::u16string Text;
        std::string Bytes;
    };
    const TCase cases[] = {
        {"plain", u"AT\u240D", "AT\r"},
        {"paragraph break is a line end", u"a\u2029b", "a\nb"},
        {"newline stays", u"a\nb", "a\nb"},
        {"beyond Latin-1", u"\u20AC1", "?1"},
        {"U+2420 (SP picture) is not a control", u"\u2420", "?"},
        {"empty", u"", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(DisplayTextToBytes(c.Text), c.Bytes);
    }
}

}  // namespace
