// The check sums against the published check values ("123456789"), whole
// and in pieces through the running forms.
#include <gtest/gtest.h>

#include <string>

#include "TransferTestSupport.h"
#include "transfer/Crc.h"

namespace {

TEST(Crc, CheckValuesWholeAndInPieces) {
    const std::string check = "123456789";
    EXPECT_EQ(Crc16Xmodem(check), 0x31C3);
    EXPECT_EQ(Crc32(check), 0xCBF43926u);
    EXPECT_EQ(Crc32(""), 0u);
    // The codes of the nine digits, 0x31 to 0x39, add up to 477, which is 0x1DD; the cast keeps
    // the low byte, 0xDD.
    EXPECT_EQ(Checksum8(check), static_cast<std::uint8_t>(0x1DD));
    const std::string data = RandomBytes(10000, 3);
    // Cuts at 0 and at the full size leave one piece empty, which must not change the result.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{4097}, data.size()}) {
        const std::string_view a = std::string_view(data).substr(0, cut);
        const std::string_view b = std::string_view(data).substr(cut);
        // Crc32Update works on the bare register: the caller starts it with all ones and inverts
        // the end value.
        EXPECT_EQ(~Crc32Update(b, Crc32Update(a, 0xFFFFFFFFu)), Crc32(data)) << cut;
        EXPECT_EQ(Crc16Xmodem(b, Crc16Xmodem(a)), Crc16Xmodem(data)) << cut;
    }
}

}  // namespace
