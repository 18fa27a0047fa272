#include "linktest/LinkProbe.h"

#include <algorithm>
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

// Exact arithmetic for the rate: (2^31 * 100) * 10^19 still fits.
using TWide = __int128;

TWide Pow10(int n) {
    TWide p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// num / den rounded half away from zero (num, den > 0).
TWide RoundDiv(TWide num, TWide den) {
    return (2 * num + den) / (2 * den);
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
    // (out - in) * 100 wraps in 32 bits, then rate = lost100 / out, rounded
    // first to 10 significant digits, then to hundredths, halves away from
    // zero both times (so 2.675 shows 2.68). In exact integer arithmetic: a
    // double holds such a quotient only approximately and may sit on the
    // wrong side of a half.
    const auto lost100 = static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(out) - static_cast<std::uint32_t>(in)) * 100u);
    const bool negative = out != 0 && lost100 != 0 && ((lost100 < 0) != (out < 0));
    const TWide n = lost100 < 0 ? -static_cast<TWide>(lost100) : lost100;
    const TWide d = out < 0 ? -static_cast<TWide>(out) : out;
    TWide hundredths = 0;
    if (n != 0 && d != 0) {
        // e with 10^e <= n/d < 10^(e+1)
        int e = 0;
        if (n >= d) {
            while (n >= d * Pow10(e + 1)) ++e;
        } else {
            e = -1;
            while (n * Pow10(-e) < d) --e;
        }
        // s: n/d to 10 significant digits, n/d ~ s * 10^(e - 9)
        TWide s = 9 - e >= 0 ? RoundDiv(n * Pow10(9 - e), d) : RoundDiv(n, d * Pow10(e - 9));
        if (s == Pow10(10)) {  // 9.99..95 carried into a new leading digit
            s /= 10;
            ++e;
        }
        hundredths = e - 7 >= 0 ? s * Pow10(e - 7) : RoundDiv(s, Pow10(7 - e));
    }
    std::string text;
    if (negative && hundredths != 0) {
        text += '-';
    }
    text += std::to_string(static_cast<long long>(hundredths / 100));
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
