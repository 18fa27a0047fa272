/*
 * Reads a whole text as one 32-bit number. TextToIntOr skips leading spaces and picks the hex or
 * the decimal reader by the first characters; a reader must use up the text to its end, and if it
 * fails the caller's fallback is returned.
 */
#include "terminal/TextToInt.h"

#include <cstddef>

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Hex digits from text[i] to the end: at most eight significant ones (leading
// zeros do not count), the bit pattern read as a signed number.
bool ReadHex(std::string_view text, std::size_t i, std::int32_t& out) {
    if (i >= text.size()) return false;
    std::uint32_t value = 0;
    int significant = 0;
    for (; i < text.size(); ++i) {
        const int d = HexValue(text[i]);
        if (d < 0) return false;
        // Counting starts at the first nonzero digit: "$00000000FF" gives 255, while "$100000000"
        // has nine significant digits and fails before the shift can lose bits.
        if (significant > 0 || d != 0) {
            if (++significant > 8) return false;
        }
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    out = static_cast<std::int32_t>(value);
    return true;
}

// Optional sign and decimal digits from text[i] to the end, within 32 signed bits.
bool ReadDecimal(std::string_view text, std::size_t i, std::int32_t& out) {
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // A sign alone has no digits and fails.
    if (i >= text.size()) return false;
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow, however long the text is.
        if (value > limit) return false;
    }
    out = static_cast<std::int32_t>(negative ? -value : value);
    return true;
}

}  // namespace

std::int32_t TextToIntOr(std::string_view text, std::int32_t fallback) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) return fallback;

    std::int32_t result = 0;
    bool ok = false;
    const char c = text[i];
    if (c == '$' || c == 'x' || c == 'X') {
        ok = ReadHex(text, i + 1, result);
    } else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        ok = ReadHex(text, i + 2, result);
    } else {
        // A sign before a hex mark also ends up here, and "-$10" fails at the '$'.
        ok = ReadDecimal(text, i, result);
    }
    return ok ? result : fallback;
}
