#include "linktest/LinkProbe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr unsigned char kBeforeA = 64;  // the character before "A"
constexpr const char kHeader[] = "Hello ";

// Adds with 32-bit wrap-around instead of signed overflow.
std::int32_t AddWrap(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t SubWrap(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// The exact decimal digits of |v| (v finite, not 0) rounded half away from
// zero to `sig` significant digits. Returns the digits as an integer mantissa
// and the power of ten of its leading digit.
void RoundSignificant(double v, int sig, std::int64_t& mantissa, int& exponent) {
    // A double's exact decimal expansion has at most 767 significant digits,
    // so this prints it without any rounding of its own.
    char buf[840];
    std::snprintf(buf, sizeof buf, "%.800e", std::fabs(v));
    const char* e = std::strchr(buf, 'e');
    exponent = std::atoi(e + 1);
    std::string digits;
    for (const char* p = buf; p != e; ++p) {
        if (*p >= '0' && *p <= '9') {
            digits += *p;
        }
    }
    mantissa = 0;
    for (int i = 0; i < sig; ++i) {
        mantissa = mantissa * 10 + (digits[i] - '0');
    }
    if (digits[sig] >= '5') {
        ++mantissa;  // a tie or more goes away from zero
    }
    std::int64_t limit = 1;
    for (int i = 0; i < sig; ++i) {
        limit *= 10;
    }
    if (mantissa == limit) {  // 9.99..95 carried into a new leading digit
        mantissa /= 10;
        ++exponent;
    }
}

}  // namespace

std::size_t TLinkProbe::Idx(char letter) {
    // Anything below "A" wraps to a huge index, which the tables reject.
    return static_cast<std::size_t>(static_cast<unsigned char>(letter)) - 'A';
}

void TLinkProbe::Start() {
    FTestLetter = kBeforeA;
    FSentCount.fill(0);
    FRecvCount.fill(0);
    FSentTick.fill(0);
    FDelay.fill(0);
    FParseState = 0;
    FProbeSeen = true;
    FTestRunning = true;
}

void TLinkProbe::Stop() {
    FTestRunning = false;
}

TLinkProbe::TStats TLinkProbe::Tick(char decimalPoint) {
    TStats s;
    std::int64_t delaySum = 0;
    int n = 0;
    for (std::size_t i = 0; i < 26; ++i) {
        s.Out = AddWrap(s.Out, FSentCount[i]);
        s.In = AddWrap(s.In, FRecvCount[i]);
        if (FSentTick[i] != 0) {
            delaySum += FDelay[i];
            ++n;
        }
    }
    s.OutText = std::to_string(s.Out);
    s.InText = std::to_string(s.In);
    s.LostText = std::to_string(SubWrap(s.Out, s.In));
    // Integer division truncates toward zero, as the average is meant to.
    s.DelayText = n != 0 ? std::to_string(delaySum / n) + " ms" : "N/A";
    if (s.Out != 0) {
        s.ErrorText = FormatErrorRate(s.Out, s.In, decimalPoint);
    }
    s.ProbeSeen = FProbeSeen;
    FProbeSeen = false;
    return s;
}

std::string TLinkProbe::NextProbe() {
    ++FTestLetter;
    if (FTestLetter == 'Z') {
        FTestLetter = 'A';
    }
    std::string probe = kHeader;
    probe += static_cast<char>(FTestLetter);
    probe += '\n';
    return probe;
}

void TLinkProbe::ProbeSent(std::uint32_t tick) {
    if (FTestLetter < 'A' || FTestLetter > 'Z') {
        return;  // no probe made since the start
    }
    const std::size_t i = FTestLetter - 'A';
    FSentTick[i] = tick;
    FSentCount[i] = AddWrap(FSentCount[i], 1);
}

void TLinkProbe::ParseTestChar(unsigned char b, std::uint32_t tick) {
    if (!FTestRunning) {
        return;
    }
    if (FParseState <= 5) {
        FParseState = b == static_cast<unsigned char>(kHeader[FParseState]) ? FParseState + 1 : 0;
    } else if (FParseState == 6) {
        if (b >= 'A' && b <= 'Z') {
            const std::size_t i = b - 'A';
            // The unsigned difference stays right across the 32-bit wrap.
            FDelay[i] = FSentTick[i] != 0 ? static_cast<std::int32_t>(tick - FSentTick[i]) : 0;
            FRecvCount[i] = AddWrap(FRecvCount[i], 1);
        }
        FProbeSeen = true;
        FParseState = 7;
    } else {
        // The byte that ends a probe (meant to be LF), taken unexamined.
        FParseState = 0;
    }
}

std::string TLinkProbe::FormatErrorRate(std::int32_t out, std::int32_t in, char decimalPoint) {
    // (out - in) * 100 wraps in 32 bits; only the division is in floating point.
    const auto lost100 = static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(out) - static_cast<std::uint32_t>(in)) * 100u);
    const double rate = static_cast<double>(lost100) / static_cast<double>(out);

    // First to 10 significant digits, then to hundredths, halves away from zero
    // both times (so 2.675, held as 2.67499.., still shows 2.68).
    std::int64_t hundredths = 0;
    if (rate != 0.0 && std::isfinite(rate)) {
        std::int64_t m = 0;
        int e = 0;
        RoundSignificant(rate, 10, m, e);
        // rate ~ m * 10^(e - 9), so hundredths ~ m * 10^(e - 7).
        const int shift = e - 7;
        if (shift >= 0) {
            for (int i = 0; i < shift; ++i) {
                m *= 10;  // |rate| < 2^31: no overflow
            }
            hundredths = m;
        } else if (shift >= -18) {
            std::int64_t p = 1;
            for (int i = 0; i < -shift; ++i) {
                p *= 10;
            }
            hundredths = m / p + (m % p * 2 >= p ? 1 : 0);
        }
    }
    std::string text;
    if (rate < 0 && hundredths != 0) {
        text += '-';
    }
    text += std::to_string(hundredths / 100);
    text += decimalPoint;
    const int frac = static_cast<int>(hundredths % 100);
    text += static_cast<char>('0' + frac / 10);
    text += static_cast<char>('0' + frac % 10);
    text += '%';
    return text;
}

int TLinkProbe::IntervalForPosition(int position) {
    return 1000 / std::clamp(position, 1, 20);
}
