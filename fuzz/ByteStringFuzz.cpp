// "Send Hex" byte strings against the rules of terminal/ByteString.h: one
// value (no two values apart) is TextToIntOr(text, 0) cut to eight bits;
// several values, split at runs of spaces and commas, are each one or two
// bare hex digits or a marked hex number ("$", "0x", "0X", "x", "X") of 1..2
// significant digits; the first bad value is named with its place, and
// nothing is returned then. A check name as the last value (any letter
// case) appends that check of the bytes before it; those are read by the
// rule for several values however many there are; a check alone is an error.
//
// Input: the text.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "frames/Checks.h"
#include "terminal/ByteString.h"
#include "terminal/TextToInt.h"

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<unsigned char> Value(std::string v) {
    bool marked = false;
    if (v.starts_with("0x") || v.starts_with("0X")) {
        if (v.size() > 2) {
            marked = true;
            v.erase(0, 2);
        }
    }
    if (!marked && (v.starts_with('$') || v.starts_with('x') || v.starts_with('X'))) {
        marked = true;
        v.erase(0, 1);
    }
    if (v.empty() || v.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    if (!marked && v.size() > 2) {
        return std::nullopt;
    }
    const std::size_t first = v.find_first_not_of('0');
    const std::string significant = first == std::string::npos ? "" : v.substr(first);
    if (significant.size() > 2 || !std::all_of(v.begin(), v.end(), IsHex)) {
        return std::nullopt;
    }
    return static_cast<unsigned char>(significant.empty() ? 0
                                                          : std::stoul(significant, nullptr, 16));
}

// The check a value names, by the catalogue's tokens in any letter case.
std::optional<TCheckKind> CheckNamed(const std::string& v) {
    for (const TCheckInfo& c : CheckCatalogue()) {
        const std::string token = c.Token;
        if (v.size() != token.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < v.size() && same; ++i) {
            char a = v[i];
            if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
            same = a == token[i];
        }
        if (same) return c.Kind;
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> values;
    std::string current;
    for (const char c : text + " ") {
        if (c == ' ' || c == ',') {
            if (!current.empty()) {
                values.push_back(current);
            }
            current.clear();
        } else {
            current += c;
        }
    }

    std::string want;
    std::optional<std::size_t> bad;
    const std::optional<TCheckKind> check =
        values.empty() ? std::nullopt : CheckNamed(values.back());
    if (values.size() < 2 && !check) {
        want = std::string(1, static_cast<char>(TextToIntOr(text, 0) & 0xFF));
    } else if (check && values.size() == 1) {
        bad = 0;
    } else {
        const std::size_t count = values.size() - (check ? 1 : 0);
        for (std::size_t i = 0; i < count && !bad; ++i) {
            if (const auto b = Value(values[i])) {
                want += static_cast<char>(*b);
            } else {
                bad = i;
            }
        }
        if (check) want = AppendCheck(*check, want);
    }

    try {
        const std::string got = ParseByteString(text);
        FUZZ_CHECK(!bad);
        FUZZ_CHECK(got == want);
    } catch (const EByteString& e) {
        FUZZ_CHECK(bad.has_value());
        // what() is a C string: a value holding a NUL cuts the message short.
        const std::string message = e.what();
        if (values[*bad].find(std::string(1, 0)) != std::string::npos) {
            return 0;
        }
        FUZZ_CHECK(message.find("\"" + values[*bad] + "\"") != std::string::npos);
        FUZZ_CHECK(message.find("value " + std::to_string(*bad + 1) + " of " +
                                std::to_string(values.size())) != std::string::npos);
    }
    return 0;
}
