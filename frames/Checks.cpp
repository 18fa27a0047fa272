#include "frames/Checks.h"

#include <array>
#include <cctype>

namespace {

// Built on first use, so that other files' static tables may use the checks.
const std::vector<TCheckInfo>& Catalogue() {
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

// Reflected (least significant bit first) table for a reflected polynomial.
TTable ReflectedTable(std::uint32_t reflectedPoly) {
    TTable t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ reflectedPoly : c >> 1;
        t[i] = c;
    }
    return t;
}

// Straight (most significant bit first) table for a width of 16 or 8 bits.
TTable StraightTable(std::uint32_t poly, int width) {
    TTable t{};
    const std::uint32_t top = 1u << (width - 1);
    const std::uint32_t mask = (width == 32) ? 0xFFFFFFFFu : ((1u << width) - 1);
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i << (width - 8);
        for (int k = 0; k < 8; ++k) c = (c & top) ? ((c << 1) ^ poly) & mask : (c << 1) & mask;
        t[i] = c;
    }
    return t;
}

const TTable& Table(TCheckKind kind) {
    static const TTable modbus = ReflectedTable(0xA001);  // 8005 reflected
    static const TTable kermit = ReflectedTable(0x8408);  // 1021 reflected
    static const TTable crc32 = ReflectedTable(0xEDB88320);
    static const TTable ccitt = StraightTable(0x1021, 16);
    static const TTable crc8 = StraightTable(0x07, 8);
    switch (kind) {
        case TCheckKind::Crc16Modbus:
            return modbus;
        case TCheckKind::Crc16Kermit:
            return kermit;
        case TCheckKind::Crc32:
            return crc32;
        case TCheckKind::Crc8:
            return crc8;
        default:
            return ccitt;
    }
}

std::uint32_t Reflected(const TTable& t, std::uint32_t crc, std::string_view bytes) {
    for (const char ch : bytes) crc = (crc >> 8) ^ t[(crc ^ static_cast<unsigned char>(ch)) & 0xFF];
    return crc;
}

std::uint32_t Straight16(const TTable& t, std::uint32_t crc, std::string_view bytes) {
    for (const char ch : bytes)
        crc = ((crc << 8) ^ t[((crc >> 8) ^ static_cast<unsigned char>(ch)) & 0xFF]) & 0xFFFF;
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
            return Reflected(Table(kind), 0xFFFF, bytes);
        case TCheckKind::Crc16Kermit:
            return Reflected(Table(kind), 0x0000, bytes);
        case TCheckKind::Crc32:
            return Reflected(Table(kind), 0xFFFFFFFF, bytes) ^ 0xFFFFFFFF;
        case TCheckKind::Crc16Ccitt:
            return Straight16(Table(kind), 0xFFFF, bytes);
        case TCheckKind::Crc16Xmodem:
            return Straight16(Table(kind), 0x0000, bytes);
        case TCheckKind::Crc8: {
            const TTable& t = Table(kind);
            std::uint32_t crc = 0;
            for (const char ch : bytes) crc = t[(crc ^ static_cast<unsigned char>(ch)) & 0xFF];
            return crc;
        }
        case TCheckKind::Sum8: {
            unsigned sum = 0;
            for (const char ch : bytes) sum += static_cast<unsigned char>(ch);
            return sum & 0xFF;
        }
        case TCheckKind::Xor8: {
            unsigned x = 0;
            for (const char ch : bytes) x ^= static_cast<unsigned char>(ch);
            return x;
        }
    }
    return 0;
}

std::string CheckBytes(TCheckKind kind, std::string_view bytes) {
    const TCheckInfo& info = CheckInfo(kind);
    const std::uint32_t value = ComputeCheck(kind, bytes);
    std::string out(static_cast<std::size_t>(info.Width), '\0');
    for (int i = 0; i < info.Width; ++i) {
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
