#include "terminal/ByteString.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "frames/Checks.h"
#include "terminal/TextToInt.h"

namespace {

bool IsSeparator(char c) {
    return c == ' ' || c == ',';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The views point into text and are valid only while the caller's buffer lives.
std::vector<std::string_view> Values(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSeparator(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !IsSeparator(text[i])) ++i;
        // After trailing separators nothing is left, so "1, 2 ," gives two pieces and no empty
        // third.
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// A value among several: a hex pair, or a marked hex number up to FF.
bool ReadByte(std::string_view v, unsigned char& out) {
    if (!v.empty() && (v[0] == '$' || v[0] == 'x' || v[0] == 'X')) {
        v.remove_prefix(1);
    } else if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        v.remove_prefix(2);
    } else if (v.size() > 2) {
        return false;  // a bare value is one or two hex digits
    }
    while (v.size() > 1 && v[0] == '0') v.remove_prefix(1);  // leading zeros after a mark
    // Empty means a mark without digits, such as "$". "$00D" has shrunk to "D" and passes; "$100"
    // still has three digits and fails.
    if (v.empty() || v.size() > 2) return false;
    unsigned value = 0;
    for (char c : v) {
        const int d = HexDigit(c);
        // A lone "0x" is too short for the mark branch above and fails here on its x.
        if (d < 0) return false;
        value = value * 16 + static_cast<unsigned>(d);
    }
    out = static_cast<unsigned char>(value);
    return true;
}

}  // namespace

std::string ParseByteString(std::string_view text) {
    const std::vector<std::string_view> values = Values(text);
    const std::optional<TCheckKind> check =
        values.empty() ? std::nullopt : FindCheck(values.back());
    if (values.size() < 2 && !check) {
        const auto n = static_cast<std::uint32_t>(TextToIntOr(text, 0));
        return std::string(1, static_cast<char>(n & 0xFF));
    }
    const auto place = [&](std::size_t i) {
        return "\"" + std::string(values[i]) + "\" (value " + std::to_string(i + 1) + " of " +
               std::to_string(values.size()) + ")";
    };
    if (check && values.size() == 1) {
        throw EByteString("Not a byte: " + place(0) +
                          " is a check: the bytes it checks go before it, such as 01 02 " +
                          std::string(values[0]) + ".");
    }
    const std::size_t count = values.size() - (check ? 1 : 0);
    std::string bytes;
    bytes.reserve(values.size() + 4);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char b = 0;
        if (!ReadByte(values[i], b)) {
            std::string message = "Not a byte: " + place(i);
            message += FindCheck(values[i])
                           ? ". A check goes last, after the bytes it checks."
                           : ". Several values are hex bytes such as 01 02 FF, $0D or 0x7E.";
            throw EByteString(message);
        }
        bytes.push_back(static_cast<char>(b));
    }
    return check ? AppendCheck(*check, bytes) : bytes;
}
