// Check sums of the file-transfer protocols: the 8-bit sum of XMODEM's
// original blocks, CRC-16/XMODEM (polynomial 0x1021, start 0; XMODEM-CRC,
// YMODEM and ZMODEM's 16-bit frames) and CRC-32 (the Ethernet/zip one,
// reflected, start and final complement 0xFFFFFFFF; ZMODEM's 32-bit frames,
// computed by zlib). Plain functions; each takes the running value so data
// can come in pieces.
#pragma once

#include <cstdint>
#include <string_view>

std::uint8_t Checksum8(std::string_view bytes, std::uint8_t sum = 0);
std::uint16_t Crc16Xmodem(std::string_view bytes, std::uint16_t crc = 0);
// Running form: start with 0xFFFFFFFF, complement at the end (Crc32 does both).
std::uint32_t Crc32Update(std::string_view bytes, std::uint32_t crc);
inline std::uint32_t Crc32(std::string_view bytes) {
    return ~Crc32Update(bytes, 0xFFFFFFFFu);
}
