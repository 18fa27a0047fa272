/*
 * Reads a rate by trimming outer spaces, then accumulating digits, and checks the range last, so a
 * stray character is reported before a range error.
 */
#include "base/BaudRate.h"

#include <algorithm>
#include <string>

std::uint32_t ParseBaudRate(std::string_view text) {
    const auto fail = [text](const std::string& why) {
        return EBaudRate("baud rate '" + std::string(text) + "' " + why);
    };
    std::string_view digits = text;
    while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
    while (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
    // Without this check, blank text would leave value at 0 and be reported as below the minimum.
    if (digits.empty()) throw fail("is not a whole number");
    std::uint64_t value = 0;
    // 30000000 stands at 3000000 after seven digits; the eighth is capped to 20000001, which still
    // fails the upper check.
    for (const char c : digits) {
        if (c < '0' || c > '9') throw fail("is not a whole number");
        // Saturates well above the limit, so a long number cannot wrap.
        value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(c - '0'),
                                        std::uint64_t{kMaxBaudRate} + 1);
    }
    if (value < kMinBaudRate) throw fail("is below " + std::to_string(kMinBaudRate));
    if (value > kMaxBaudRate) throw fail("is above " + std::to_string(kMaxBaudRate));
    return static_cast<std::uint32_t>(value);
}
