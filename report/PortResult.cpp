/*
 * Provides the text helpers that keep reports uniform: numbers, missed limits, the host name and
 * arbitrary bytes made printable. VisibleText walks its input once, asking Utf8Length at each
 * position whether a valid sequence starts there and falling back to AppendHex when none does.
 */
#include "report/PortResult.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <cmath>

std::string ReportNumber(double v) {
    // NaN and infinities are handled first because to_chars would spell them "nan" and "inf".
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    char buf[64];
    // The shortest form of a double fits well within 64 characters, so the result needs no error
    // check.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string LimitMissText(const TLimitMiss& miss) {
    const std::string limit = miss.Option + " " + ReportNumber(miss.Allowed) + " " + miss.Unit;
    if (!miss.Measured) return miss.Figure + " not measured; " + limit + " not met";
    return miss.Figure + " " + ReportNumber(*miss.Measured) + " " + miss.Unit + " above " + limit;
}

std::string LocalHostName() {
    // The zeroed buffer and the byte held back from gethostname keep the name terminated even if
    // it was cut.
    char buf[HOST_NAME_MAX + 1] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
    return buf;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 (overlong forms,
// surrogates and values above U+10FFFF are not valid).
std::size_t Utf8Length(const std::string& s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n = 0;
    char32_t cp = 0;
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 could only begin overlong forms, and lead bytes above 0xF4 only values beyond
    // U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    if (cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
}

void AppendHex(std::string& out, unsigned char c) {
    static const char* hex = "0123456789ABCDEF";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
}

}  // namespace

std::string VisibleText(const std::string& s, const std::string& keep) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) {
            if (keep.find(static_cast<char>(c)) != std::string::npos) {
                out += static_cast<char>(c);
            } else {
                AppendHex(out, c);
            }
            ++i;
            continue;
        }
        const std::size_t n = Utf8Length(s, i);
        if (n == 0) {
            AppendHex(out, c);
            // Moving on by one byte lets the next one be judged afresh, so E2 followed by "A"
            // becomes "\xE2A" and the letter survives.
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}
