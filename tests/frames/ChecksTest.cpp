/*
 * Checks the checksum functions of frames/Checks.h against three independent sources: published
 * check values, a slow bit-by-bit CRC and a real Modbus frame. A table of tokens drives the
 * parameterized tests, which compute, append and verify a check for each algorithm. The remaining
 * tests cover the running Modbus CRC over split data, frames too short to hold a check, and the
 * error for an unknown token. The byte order on the wire is tested apart from the numeric value,
 * because it differs between algorithms of the same width.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames/Checks.h"

namespace {

struct TCheckCase {
    const char* Token;
    std::uint32_t Check;  // of "123456789", as published for the algorithm
    std::string Wire;     // the check bytes of "123456789" in wire order
};

// GoogleTest finds this overload by the argument's type and prints the token for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const TCheckCase& c, std::ostream* os) {
    *os << c.Token;
}

// clang-format off
const std::vector<TCheckCase>& Cases() {
    // The wire order belongs to the algorithm and does not follow from the width: 0x4B37 of
    // crc16modbus goes out as 37 4B, but 0x29B1 of crc16ccitt as 29 B1.
    static const std::vector<TCheckCase> cases = {
    {"crc16modbus", 0x4B37, "\x37\x4B"},
    {"crc16ccitt", 0x29B1, "\x29\xB1"},
    {"crc16xmodem", 0x31C3, "\x31\xC3"},
    {"crc16kermit", 0x2189, "\x89\x21"},
    {"crc32", 0xCBF43926, "\x26\x39\xF4\xCB"},
    {"crc8", 0xF4, "\xF4"},
    {"sum8", 0xDD, "\xDD"},   // 0x31 + ... + 0x39 = 0x1DD
    {"xor8", 0x31, "\x31"},   // 0x31 ^ ... ^ 0x39
    };
    return cases;
}
// clang-format on

class CheckCatalogueTable : public ::testing::TestWithParam<TCheckCase> {};

TEST_P(CheckCatalogueTable, PublishedCheckValueAndWireOrder) {
    const TCheckCase& c = GetParam();
    const TCheckKind kind = ParseCheck(c.Token);
    EXPECT_EQ(ComputeCheck(kind, "123456789"), c.Check);
    EXPECT_EQ(CheckInfo(kind).CheckValue, c.Check);
    EXPECT_EQ(CheckBytes(kind, "123456789"), c.Wire);
    EXPECT_EQ(static_cast<std::size_t>(CheckInfo(kind).Width), c.Wire.size());
}

TEST_P(CheckCatalogueTable, AppendedCheckVerifiesAndAnyFlippedBitFails) {
    const TCheckKind kind = ParseCheck(GetParam().Token);
    // The length is given because the zero bytes would otherwise end the literal early.
    const std::string frame = AppendCheck(kind, std::string("\x01\x03\x00\x00\x00\x0A\xFF", 7));
    EXPECT_TRUE(VerifyCheck(kind, frame).Good);
    // The flips cover the check bytes as well as the data. With crc32 the frame has 7 + 4 = 11
    // bytes, which makes 88 damaged frames.
    for (std::size_t bit = 0; bit < frame.size() * 8; ++bit) {
        std::string bad = frame;
        bad[bit / 8] = static_cast<char>(bad[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_FALSE(VerifyCheck(kind, bad).Good) << "bit " << bit;
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, CheckCatalogueTable, ::testing::ValuesIn(Cases()));

// Bit by bit, from the catalogue parameters: the reference for the tables.
std::uint32_t BitwiseCrc(int width, std::uint32_t poly, std::uint32_t init, bool reflected,
                         std::uint32_t xorOut, const std::string& data) {
    // Width 32 is handled apart because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    std::uint32_t crc = init;
    for (const char ch : data) {
        for (int bit = 0; bit < 8; ++bit) {
            // Reflected algorithms take the low bit of each byte first, the others the high bit.
            const int b = reflected ? (static_cast<unsigned char>(ch) >> bit) & 1
                                    : (static_cast<unsigned char>(ch) >> (7 - bit)) & 1;
            if (reflected) {
                // Reflected register: the top bit is bit 0, the polynomial mirrored.
                std::uint32_t mirrored = 0;
                // Reverses the polynomial's bits within the width; 0x8005 at width 16 becomes
                // 0xA001.
                for (int i = 0; i < width; ++i) mirrored |= ((poly >> i) & 1u) << (width - 1 - i);
                const bool top = ((crc & 1) ^ b) != 0;
                crc >>= 1;
                if (top) crc ^= mirrored;
            } else {
                const bool top = (((crc >> (width - 1)) & 1) ^ b) != 0;
                // The mask drops the bit shifted out at the top. The reflected branch shifts right
                // and needs none.
                crc = (crc << 1) & mask;
                if (top) crc ^= poly;
            }
        }
    }
    return (crc ^ xorOut) & mask;
}

TEST(Checks, TablesAgreeWithBitByBitAtEveryLength) {
    // sum8 and xor8 are left out because they are not CRCs and have no polynomial.
    struct TParams {
        TCheckKind Kind;
        int Width;
        std::uint32_t Poly, Init;
        bool Reflected;
        std::uint32_t XorOut;
    };
    const TParams params[] = {
        {TCheckKind::Crc16Modbus, 16, 0x8005, 0xFFFF, true, 0},
        {TCheckKind::Crc16Ccitt, 16, 0x1021, 0xFFFF, false, 0},
        {TCheckKind::Crc16Xmodem, 16, 0x1021, 0, false, 0},
        {TCheckKind::Crc16Kermit, 16, 0x1021, 0, true, 0},
        {TCheckKind::Crc32, 32, 0x04C11DB7, 0xFFFFFFFF, true, 0xFFFFFFFF},
        {TCheckKind::Crc8, 8, 0x07, 0, false, 0},
    };
    std::string data;
    // The data grows by one byte per round, so lengths 0 to 40 are each compared, starting with
    // the empty input.
    for (int n = 0; n <= 40; ++n) {
        for (const TParams& p : params) {
            EXPECT_EQ(ComputeCheck(p.Kind, data),
                      BitwiseCrc(p.Width, p.Poly, p.Init, p.Reflected, p.XorOut, data))
                << CheckInfo(p.Kind).Token << " over " << n << " bytes";
        }
        data += static_cast<char>(n * 37 + 11);
    }
}

TEST(Checks, CatalogueHasEveryTokenOnce) {
    // Equal sizes together with a successful lookup of each listed token leave no room for a
    // catalogue entry that the table lacks.
    ASSERT_EQ(CheckCatalogue().size(), std::size(Cases()));
    for (const TCheckCase& c : Cases()) {
        EXPECT_EQ(CheckInfo(*FindCheck(c.Token)).Token, std::string(c.Token));
    }
    // Lookup accepts a different letter case.
    EXPECT_EQ(FindCheck("CRC16Modbus"), TCheckKind::Crc16Modbus);
}

TEST(Checks, ModbusFrameFromTheWire) {
    // Read 10 holding registers from unit 1: the CRC goes low byte first.
    const std::string frame("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8);
    const TCheckResult r = VerifyCheck(TCheckKind::Crc16Modbus, frame);
    EXPECT_TRUE(r.Good);
    // The wire carries C5 before CD, so the received value reads 0xCDC5.
    EXPECT_EQ(r.Received, 0xCDC5u);
    EXPECT_EQ(AppendCheck(TCheckKind::Crc16Modbus, frame.substr(0, 6)), frame);
}

// The running CRC-16/MODBUS of a frame that grows piece by piece is its
// CRC however it is cut, and 0 once the frame ends in its own CRC.
TEST(Checks, ModbusCrcCarriedOverPieces) {
    std::string data;
    for (int n = 0; n <= 40; ++n) {
        // The cut runs from 0 to the full length, so either piece may be empty, and an empty piece
        // must leave the running value unchanged.
        for (std::size_t cut = 0; cut <= data.size(); ++cut) {
            const std::uint16_t first = Crc16ModbusOver(0xFFFF, data.substr(0, cut));
            ASSERT_EQ(Crc16ModbusOver(first, data.substr(cut)),
                      ComputeCheck(TCheckKind::Crc16Modbus, data))
                << n << " bytes cut at " << cut;
        }
        // This works because the Modbus CRC has no final XOR and is sent low byte first: its own
        // bytes then cancel the register to 0.
        EXPECT_EQ(Crc16ModbusOver(0xFFFF, AppendCheck(TCheckKind::Crc16Modbus, data)), 0)
            << n << " bytes";
        data += static_cast<char>(n * 37 + 11);
    }
}

TEST(Checks, EmptyAndShortFrames) {
    // With no data the result is the initial value after the final XOR: 0xFFFF for Modbus, and
    // 0xFFFFFFFF ^ 0xFFFFFFFF = 0 for crc32. Four zero bytes are therefore a good crc32 frame with
    // an empty body.
    EXPECT_EQ(ComputeCheck(TCheckKind::Crc16Modbus, ""), 0xFFFFu);
    EXPECT_EQ(ComputeCheck(TCheckKind::Crc32, ""), 0u);
    EXPECT_TRUE(VerifyCheck(TCheckKind::Crc32, std::string("\x00\x00\x00\x00", 4)).Good);
    // Three bytes can't hold a four-byte check, which is reported as TooShort and not just as a
    // mismatch.
    const TCheckResult shortFrame = VerifyCheck(TCheckKind::Crc32, "abc");
    EXPECT_FALSE(shortFrame.Good);
    EXPECT_TRUE(shortFrame.TooShort);
    EXPECT_FALSE(VerifyCheck(TCheckKind::Crc8, "").Good);
}

TEST(Checks, UnknownTokenNamesItAndTheKnownOnes) {
    // FindCheck reports an unknown token by an empty result, ParseCheck by throwing ECheck; FAIL
    // catches the case where nothing is thrown.
    EXPECT_FALSE(FindCheck("crc99"));
    try {
        ParseCheck("crc99");
        FAIL() << "no error";
    } catch (const ECheck& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("\"crc99\""), std::string::npos) << m;
        EXPECT_NE(m.find("crc16modbus, crc16ccitt"), std::string::npos) << m;
    }
}

}  // namespace
