/*
 * Computes three running check sums, the 16-bit one a byte at a time through a table built at
 * compile time. Each result can be passed back in to go on over the next piece.
 */
#include "transfer/Crc.h"

#include <zlib.h>

#include <array>

namespace {

constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t c = static_cast<std::uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k) {
            c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : (c << 1));
        }
        // Entry i is what eight shifts make of byte i in the top half: for i = 1 only the eighth
        // finds the top bit set, giving 0x1021.
        t[i] = c;
    }
    return t;
}

constexpr auto kCrc16 = MakeCrc16Table();

}  // namespace

std::uint8_t Checksum8(std::string_view bytes, std::uint8_t sum) {
    for (char c : bytes) {
        sum = static_cast<std::uint8_t>(sum + static_cast<unsigned char>(c));
    }
    return sum;
}

std::uint16_t Crc16Xmodem(std::string_view bytes, std::uint16_t crc) {
    for (char c : bytes) {
        crc = static_cast<std::uint16_t>(
            (crc << 8) ^ kCrc16[((crc >> 8) ^ static_cast<unsigned char>(c)) & 0xFF]);
    }
    return crc;
}

std::uint32_t Crc32Update(std::string_view bytes, std::uint32_t crc) {
    // zlib's crc32 takes and gives the complemented value; it reads several
    // bytes a step.
    return ~static_cast<std::uint32_t>(
        crc32_z(~crc & 0xFFFFFFFFul, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}
