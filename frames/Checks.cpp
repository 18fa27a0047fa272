/*
 * Works out, appends and verifies the checks a frame can carry. For a CRC, ComputeCheck takes the
 * tables of its polynomial from Tables and runs one of three loops over them, which fold in eight
 * bytes a round and the last few one by one; the sum and the XOR are plain loops. CheckBytes and
 * VerifyCheck use the same shift formula for the wire order, so what one writes the other reads
 * back. Apart from tables and a catalogue built on first use, nothing is kept between calls.
 */
#include "frames/Checks.h"

#include <array>
#include <cctype>

namespace {

// Built on first use, so that other files' static tables may use the checks.
const std::vector<TCheckInfo>& Catalogue() {
    // CheckInfo uses the kind's number as the index here, so the rows must stand in the order of
    // TCheckKind. Tokens must be lower case, because FindCheck lowers only what it is given.
    static const std::vector<TCheckInfo> catalogue = {
        {TCheckKind::Crc16Modbus, "crc16modbus", "CRC-16/MODBUS", 2, true, 0x4B37},
        {TCheckKind::Crc16Ccitt, "crc16ccitt", "CRC-16/CCITT-FALSE", 2, false, 0x29B1},
        {TCheckKind::Crc16Xmodem, "crc16xmodem", "CRC-16/XMODEM", 2, false, 0x31C3},
        {TCheckKind::Crc16Kermit, "crc16kermit", "CRC-16/KERMIT", 2, true, 0x2189},
        {TCheckKind::Crc32, "crc32", "CRC-32", 4, true, 0xCBF43926},
        {TCheckKind::Crc8, "crc8", "CRC-8/SMBUS", 1, false, 0xF4},
        {TCheckKind::Sum8, "sum8", "8-bit sum", 1, false, 0xDD},
        {TCheckKind::Xor8, "xor8", "8-bit XOR (NMEA)", 1, false, 0x31},
    };
    return catalogue;
}

using TTable = std::array<std::uint32_t, 256>;
// Slicing by eight: Tables[k][v] is the CRC state after byte v followed by k
// zero bytes, so eight bytes are folded in with eight look-ups at once.
using TTables = std::array<TTable, 8>;

// Reflected (least significant bit first) tables for a reflected polynomial;
// the state sits in the low bits whatever the width.
TTables ReflectedTables(std::uint32_t reflectedPoly) {
    TTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // One bit a step: a set low bit is shifted out and the polynomial XORed in. With 0xA001, i
        // = 1 goes 0xA001, 0xF001, 0xD801 and so on to 0xC0C1 after eight steps.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ reflectedPoly : c >> 1;
        t[0][i] = c;
    }
    // Each table is the one before it run through one more zero byte, so k must go upwards from
    // the finished table 0.
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
}

// Straight (most significant bit first) tables for a width of 16 or 8 bits.
TTables StraightTables(std::uint32_t poly, int width) {
    TTables t{};
    const std::uint32_t top = 1u << (width - 1);
    const std::uint32_t mask = (1u << width) - 1;
    for (std::uint32_t i = 0; i < 256; ++i) {
        // The byte starts at the top of the state. With poly 0x1021 and width 16, i = 1 starts as
        // 0x0100, is 0x8000 after seven shifts, and the eighth gives 0x1021.
        std::uint32_t c = i << (width - 8);
        for (int k = 0; k < 8; ++k) c = (c & top) ? ((c << 1) ^ poly) & mask : (c << 1) & mask;
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t prev = t[k - 1][i];
            // An 8-bit state is used up whole by one look-up, so nothing is left to shift; the
            // 16-bit formula would look at bits 8 to 15, which are zero here.
            t[k][i] = width == 8 ? t[0][prev] : ((prev << 8) ^ t[0][(prev >> 8) & 0xFF]) & mask;
        }
    }
    return t;
}

// The first call builds all five sets, whichever kind asks; the language makes the building of
// local statics thread safe.
const TTables& Tables(TCheckKind kind) {
    static const TTables modbus = ReflectedTables(0xA001);  // 8005 reflected
    static const TTables kermit = ReflectedTables(0x8408);  // 1021 reflected
    static const TTables crc32 = ReflectedTables(0xEDB88320);
    static const TTables ccitt = StraightTables(0x1021, 16);
    static const TTables crc8 = StraightTables(0x07, 8);
    switch (kind) {
        case TCheckKind::Crc16Modbus:
            return modbus;
        case TCheckKind::Crc16Kermit:
            return kermit;
        case TCheckKind::Crc32:
            return crc32;
        case TCheckKind::Crc8:
            return crc8;
        // CCITT-FALSE and XMODEM share polynomial 0x1021 and differ only in the start value, which
        // ComputeCheck passes. It does not ask for tables for Sum8 or Xor8.
        default:
            return ccitt;
    }
}

inline std::uint32_t B(const char* p, std::size_t i) {
    // Plain char may be signed; without the cast a byte such as 0xFF would turn into a huge index.
    return static_cast<unsigned char>(p[i]);
}

std::uint32_t Reflected(const TTables& t, std::uint32_t crc, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        // The state is folded into the first four bytes. A 16-bit CRC has zeros in its upper half,
        // so it changes only the first two. Byte 0 then goes to table 7, because seven more bytes
        // follow it in the group.
        const std::uint32_t lo = crc ^ (B(p, 0) | B(p, 1) << 8 | B(p, 2) << 16 | B(p, 3) << 24);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][B(p, 4)] ^ t[2][B(p, 5)] ^ t[1][B(p, 6)] ^ t[0][B(p, 7)];
    }
    for (; n > 0; ++p, --n) crc = (crc >> 8) ^ t[0][(crc ^ B(p, 0)) & 0xFF];
    return crc;
}

std::uint32_t Straight16(const TTables& t, std::uint32_t crc, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        // The high byte of the state meets byte 0 and the low byte meets byte 1. The first index
        // stays below 256 only while crc fits 16 bits, which the start values and the masked
        // tables ensure.
        crc = t[7][B(p, 0) ^ (crc >> 8)] ^ t[6][B(p, 1) ^ (crc & 0xFF)] ^ t[5][B(p, 2)] ^
              t[4][B(p, 3)] ^ t[3][B(p, 4)] ^ t[2][B(p, 5)] ^ t[1][B(p, 6)] ^ t[0][B(p, 7)];
    }
    for (; n > 0; ++p, --n) crc = ((crc << 8) ^ t[0][((crc >> 8) ^ B(p, 0)) & 0xFF]) & 0xFFFF;
    return crc;
}

std::uint32_t Straight8(const TTables& t, std::uint32_t crc, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        crc = t[7][B(p, 0) ^ crc] ^ t[6][B(p, 1)] ^ t[5][B(p, 2)] ^ t[4][B(p, 3)] ^ t[3][B(p, 4)] ^
              t[2][B(p, 5)] ^ t[1][B(p, 6)] ^ t[0][B(p, 7)];
    }
    // No shift or mask is needed: the state is one byte, so crc ^ byte is already a valid index.
    for (; n > 0; ++p, --n) crc = t[0][crc ^ B(p, 0)];
    return crc;
}

}  // namespace

const std::vector<TCheckInfo>& CheckCatalogue() {
    return Catalogue();
}

const TCheckInfo& CheckInfo(TCheckKind kind) {
    return Catalogue()[static_cast<std::size_t>(kind)];
}

std::optional<TCheckKind> FindCheck(std::string_view token) {
    std::string lower;
    for (const char c : token)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const TCheckInfo& info : Catalogue()) {
        if (lower == info.Token) return info.Kind;
    }
    return std::nullopt;
}

TCheckKind ParseCheck(std::string_view token) {
    if (const auto kind = FindCheck(token)) return *kind;
    std::string known;
    for (const TCheckInfo& info : Catalogue())
        known += (known.empty() ? "" : ", ") + std::string(info.Token);
    throw ECheck("unknown check \"" + std::string(token) + "\"; known: " + known);
}

std::uint32_t ComputeCheck(TCheckKind kind, std::string_view bytes) {
    switch (kind) {
        case TCheckKind::Crc16Modbus:
            return Reflected(Tables(kind), 0xFFFF, bytes);
        case TCheckKind::Crc16Kermit:
            return Reflected(Tables(kind), 0x0000, bytes);
        case TCheckKind::Crc32:
            // CRC-32 inverts the state at the end. For no bytes the two inversions cancel and the
            // result is 0.
            return Reflected(Tables(kind), 0xFFFFFFFF, bytes) ^ 0xFFFFFFFF;
        case TCheckKind::Crc16Ccitt:
            return Straight16(Tables(kind), 0xFFFF, bytes);
        case TCheckKind::Crc16Xmodem:
            return Straight16(Tables(kind), 0x0000, bytes);
        case TCheckKind::Crc8:
            return Straight8(Tables(kind), 0, bytes);
        case TCheckKind::Sum8: {
            unsigned sum = 0;
            for (const char ch : bytes) sum += static_cast<unsigned char>(ch);
            // Only the low byte counts: "123456789" adds up to 477, which is 0x1DD, and gives
            // 0xDD.
            return sum & 0xFF;
        }
        case TCheckKind::Xor8: {
            unsigned x = 0;
            for (const char ch : bytes) x ^= static_cast<unsigned char>(ch);
            return x;
        }
    }
    // Reached only by a value outside the enum.
    return 0;
}

std::uint16_t Crc16ModbusOver(std::uint16_t crc, std::string_view bytes) {
    static const TTables& modbus = Tables(TCheckKind::Crc16Modbus);
    // This CRC has no final XOR, so the result is also the state to go on from.
    return static_cast<std::uint16_t>(Reflected(modbus, crc, bytes));
}

std::string CheckBytes(TCheckKind kind, std::string_view bytes) {
    const TCheckInfo& info = CheckInfo(kind);
    const std::uint32_t value = ComputeCheck(kind, bytes);
    std::string out(static_cast<std::size_t>(info.Width), '\0');
    for (int i = 0; i < info.Width; ++i) {
        // High byte first, 0x29B1 takes shift 8 and then 0, giving 29 B1; low byte first, 0x4B37
        // takes 0 and then 8, giving 37 4B.
        const int shift = 8 * (info.LowFirst ? i : info.Width - 1 - i);
        out[static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
    }
    return out;
}

std::string AppendCheck(TCheckKind kind, std::string_view bytes) {
    std::string out(bytes);
    out += CheckBytes(kind, bytes);
    return out;
}

TCheckResult VerifyCheck(TCheckKind kind, std::string_view frame) {
    const TCheckInfo& info = CheckInfo(kind);
    TCheckResult r;
    const auto width = static_cast<std::size_t>(info.Width);
    // This must come before the cuts below, since size() - width would wrap round for a shorter
    // frame. A frame of exactly the check's length passes on, and its check is compared with that
    // of no bytes.
    if (frame.size() < width) {
        r.TooShort = true;
        return r;
    }
    const std::string_view data = frame.substr(0, frame.size() - width);
    const std::string_view tail = frame.substr(frame.size() - width);
    for (int i = 0; i < info.Width; ++i) {
        const int shift = 8 * (info.LowFirst ? i : info.Width - 1 - i);
        r.Received |= std::uint32_t{static_cast<unsigned char>(tail[static_cast<std::size_t>(i)])}
                      << shift;
    }
    r.Computed = ComputeCheck(kind, data);
    r.Good = r.Received == r.Computed;
    return r;
}
