// TextToIntOr against a reference written from its documented rules: leading
// spaces, then a signed decimal within 32 bits, or a hex mark ("$", "x", "X",
// "0x", "0X") and 1..8 significant hex digits read as a 32-bit pattern;
// anything else gives the fallback.
// Input: four bytes of fallback, then the text.
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzInput.h"
#include "terminal/TextToInt.h"

namespace {

std::optional<std::int32_t> Reference(std::string_view t) {
    const std::size_t start = t.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    t.remove_prefix(start);
    std::string_view digits;
    bool hex = false;
    if (t.starts_with("0x") || t.starts_with("0X")) {
        hex = true;
        digits = t.substr(2);
    } else if (t.starts_with('$') || t.starts_with('x') || t.starts_with('X')) {
        hex = true;
        digits = t.substr(1);
    }
    bool negative = false;
    if (!hex) {
        digits = t;
        if (t.starts_with('+') || t.starts_with('-')) {
            negative = t.front() == '-';
            digits = t.substr(1);
        }
    }
    const std::string_view allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t firstSignificant = digits.find_first_not_of('0');
    const std::string_view significant = firstSignificant == std::string_view::npos
                                             ? std::string_view{}
                                             : digits.substr(firstSignificant);
    if (significant.size() > (hex ? 8u : 10u)) {
        return std::nullopt;
    }
    const std::uint64_t value =
        significant.empty() ? 0 : std::stoull(std::string(significant), nullptr, hex ? 16 : 10);
    if (hex) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    if (value > (negative ? 2147483648ull : 2147483647ull)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(value)
                                              : static_cast<std::int64_t>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    const auto fallback = static_cast<std::int32_t>(in.U32());
    const std::string text = in.Rest();
    const std::optional<std::int32_t> want = Reference(text);
    FUZZ_CHECK(TextToIntOr(text, fallback) == want.value_or(fallback));
    // Another fallback must not change a number that was read.
    if (want) {
        FUZZ_CHECK(TextToIntOr(text, ~fallback) == *want);
    }
    return 0;
}
