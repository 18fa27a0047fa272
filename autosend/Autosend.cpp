/*
 * Sends a script through the callbacks in FPort, at most one string per Step. Start prepares the
 * answer buffer, retry count and running flag; each Step then works on the entry at FSelected, and
 * Advance moves on or stops after the last one. In Wait mode the bytes gathered by
 * CollectAnswerChar between steps decide what Handshake sends next. The static functions turn user
 * text into timer intervals and due times without touching the engine's state.
 */
#include "autosend/Autosend.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "terminal/LineEnd.h"
#include "terminal/TextToInt.h"

namespace {

bool IsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}
bool IsBlank(char ch) {
    return ch == ' ' || ch == '\t';
}

// Counter steps stop at the largest value instead of wrapping.
void Increment(std::int32_t& n) {
    if (n < std::numeric_limits<std::int32_t>::max()) ++n;
}

}  // namespace

TAutosendEngine::TAutosendEngine(TAutosendPort port) : FPort(std::move(port)) {}

void TAutosendEngine::SetLines(std::vector<std::string> lines) {
    FLines = std::move(lines);
    // The old index may lie past the end of the new list, so it can't be kept.
    FSelected = -1;
}

void TAutosendEngine::Select(int index) {
    // The cast keeps the comparison signed; against the unsigned size, -1 would turn into a huge
    // number and be refused.
    if (index < -1 || index >= static_cast<int>(FLines.size())) {
        throw std::out_of_range("Autosend: no script entry " + std::to_string(index));
    }
    FSelected = index;
}

void TAutosendEngine::Start() {
    // An existing selection is kept, so a start resumes at the selected entry.
    if (FSelected < 0 && !FLines.empty()) FSelected = 0;
    FAnswerBuffer.clear();
    FRetries = 0;
    FRunning = true;
}

void TAutosendEngine::Stop() {
    FRunning = false;
}

void TAutosendEngine::Send(const std::string& x) {
    // Write comes first, so a string whose write throws is not traced as sent.
    FPort.Write(x);
    FPort.AppendLine("Auto: " + x);
}

void TAutosendEngine::Advance() {
    if (FSelected + 1 < static_cast<int>(FLines.size())) {
        ++FSelected;
    } else {
        Stop();  // the last line has gone out: the script is done
    }
}

void TAutosendEngine::Step(const TAutosendControls& c, int hourNow, int minuteNow) {
    // This test comes before the connection test, so an empty script ends even while disconnected.
    // It also makes the index 0 chosen below valid.
    if (FLines.empty()) {
        Stop();
        return;
    }
    if (!FPort.Connected()) return;
    // A list replaced while running has no selection: carry on from its start.
    if (FSelected < 0) FSelected = 0;

    const std::string s = FLines[FSelected] + LineEndToStr(c.FileLineEnd);
    switch (c.Mode) {
        case TAutosendMode::Interval:
            // Sending before advancing leaves the entry selected when Write throws, so the next
            // step tries it again.
            Send(s);
            Advance();
            break;
        case TAutosendMode::Autotiming:
            if (IsDue(s, hourNow, minuteNow)) {
                Send(s);
                Advance();
            }
            break;
        case TAutosendMode::Wait:
            Handshake(c);
            break;
        case TAutosendMode::None:
            break;
    }
}

void TAutosendEngine::Handshake(const TAutosendControls& c) {
    const std::string ready = c.Answer + LineEndToStr(c.AnswerLineEnd);
    // An empty expected answer counts as ready at once, so each step sends an entry. When both
    // answers are in the buffer, ready wins over retry.
    if (ready.empty() || FAnswerBuffer.find(ready) != std::string::npos) {
        // The text is taken before Advance moves the selection. On the last entry Advance also
        // stops the engine, yet the entry still goes out below.
        const std::string x = FLines[FSelected] + LineEndToStr(c.FileLineEnd);
        Advance();
        FAnswerBuffer.clear();
        FRetries = 0;
        Send(x);
        return;
    }
    const std::string retry = c.RetryAnswer + LineEndToStr(c.RetryLineEnd);
    if (!retry.empty() && FAnswerBuffer.find(retry) != std::string::npos) {
        const std::string x = FLines[FSelected] + LineEndToStr(c.FileLineEnd);
        FAnswerBuffer.clear();
        Increment(FRetries);
        Send(x);
        return;
    }
    Increment(FRetries);
    const std::int32_t limit = TextToIntOr(c.RetryCount, 20);
    // The count is raised before this test: with a limit of 20 and no answer, twenty steps send
    // the question and the 21st stops.
    if (FRetries > limit) {
        Stop();
        FPort.AppendLine("Error: Device not ready");
        return;
    }
    Send(c.Question + LineEndToStr(c.QuestionLineEnd));
}

void TAutosendEngine::CollectAnswerChar(unsigned char b) {
    // Clearing before appending bounds the buffer at 255 bytes however long the device talks.
    if (FAnswerBuffer.size() >= 255) FAnswerBuffer.clear();
    FAnswerBuffer.push_back(static_cast<char>(b));
}

bool TAutosendEngine::IsDue(std::string_view s, int hourNow, int minuteNow) {
    if (s.size() < 5) return true;
    const std::int32_t hour = TextToIntOr(s.substr(0, 2), -1);
    const std::int32_t minute = TextToIntOr(s.substr(3, 2), -1);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return true;
    // Minutes matter only within the same hour: a line for 08:30 is not due at 08:29, but is at
    // 08:30 and at 09:05.
    return hourNow > hour || (hourNow == hour && minuteNow >= minute);
}

// Works on decimal digits rather than a double, so the truncation is exact. "1.2345" gives
// mantissa 12345 with 4 fraction digits; the shift is -1, so 4 of the 5 digits count: 1234 ms,
// rewritten as "1.234".
TAutosendEngine::TInterval TAutosendEngine::ParseIntervalSeconds(std::string_view text,
                                                                 char decimalPoint) {
    const auto notNumber = [&] {
        return std::runtime_error("'" + std::string(text) +
                                  "' is not a valid floating point value");
    };
    std::size_t i = 0;
    std::size_t n = text.size();
    while (i < n && IsBlank(text[i])) ++i;
    while (n > i && IsBlank(text[n - 1])) --n;

    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The value is exactly mantissa * 10^(exponent - fractionDigits), where
    // mantissa holds the significant digits (no leading zeros).
    std::string mantissa;
    std::int64_t fractionDigits = 0;
    bool anyDigit = false;
    const auto takeDigit = [&](char ch) {
        anyDigit = true;
        // Leading zeros are dropped so that the mantissa's length measures the value's size; a
        // zero value leaves it empty.
        if (!mantissa.empty() || ch != '0') mantissa.push_back(ch);
    };
    while (i < n && IsDigit(text[i])) takeDigit(text[i++]);
    if (i < n && text[i] == decimalPoint) {
        ++i;
        while (i < n && IsDigit(text[i])) {
            takeDigit(text[i++]);
            ++fractionDigits;
        }
    }
    if (!anyDigit) throw notNumber();

    std::int64_t exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            expNegative = text[i] == '-';
            ++i;
        }
        if (i == n || !IsDigit(text[i])) throw notNumber();
        constexpr std::int64_t kExpCap = 1'000'000'000;  // far beyond any meaningful value
        while (i < n && IsDigit(text[i])) {
            // Further digits are still consumed but no longer counted, so a very long exponent
            // can't overflow 64 bits.
            if (exponent < kExpCap) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (expNegative) exponent = -exponent;
    }
    if (i != n) throw notNumber();

    const auto notInterval = [&] {
        return std::runtime_error("'" + std::string(text) + "' is not a valid interval");
    };
    // An empty mantissa means zero, so "-0" passes.
    if (negative && !mantissa.empty()) throw notInterval();

    // Milliseconds: shift the decimal point three places right and truncate.
    const std::int64_t shift = exponent - fractionDigits + 3;
    std::uint64_t ms = 0;
    if (!mantissa.empty()) {
        const auto len = static_cast<std::int64_t>(mantissa.size());
        const std::int64_t intLen = len + shift;  // digits left of the point
        // Checked before the loop, this bounds both its length and ms, which then fits easily in
        // 64 bits.
        if (intLen > 10) throw notInterval();     // 2^32 - 1 has 10 digits
        for (std::int64_t k = 0; k < intLen; ++k) {
            // Places beyond the mantissa are filled with zeros: "2" has shift 3 and becomes 2000.
            ms = ms * 10 + (k < len ? static_cast<std::uint64_t>(mantissa[k] - '0') : 0);
        }
        if (ms > std::numeric_limits<std::uint32_t>::max()) throw notInterval();
    }

    std::string rewritten = std::to_string(ms / 1000);
    // Three fixed digits keep inner zeros: 1050 ms leaves 50, written "050" and trimmed to "05",
    // giving "1.05".
    if (unsigned frac = static_cast<unsigned>(ms % 1000); frac != 0) {
        std::string digits = {static_cast<char>('0' + frac / 100),
                              static_cast<char>('0' + frac / 10 % 10),
                              static_cast<char>('0' + frac % 10)};
        while (digits.back() == '0') digits.pop_back();
        rewritten += decimalPoint;
        rewritten += digits;
    }
    return {static_cast<std::uint32_t>(ms), rewritten};
}

std::uint32_t TAutosendEngine::WaitIntervalMs(std::string_view edit8) {
    const std::int32_t ms = TextToIntOr(edit8, 100);
    // Cast directly, a negative number would become an enormous unsigned interval.
    return ms < 0 ? 100u : static_cast<std::uint32_t>(ms);
}
