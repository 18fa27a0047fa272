/*
 * Turns received bytes into plot samples. Feed cuts chunks into lines and gives complete ones to
 * Line, which splits them into fields and reads numbers with ParsePlotNumber. A labelled value
 * goes through Value and a plain number through Column; both turn a name into an index in FNames,
 * and Keep appends the sample or counts it as dropped. Indexes stay valid until a clear because
 * FNames only grows in between. A line's state (FLine, FLineSize, FLineTime) carries over from one
 * Feed call to the next, so chunks must come in stream order, with Gap called where bytes are
 * missing.
 */
#include "plot/PlotParser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace {

// Both marks lie far above the largest series index (31), so one integer can hold an index, "not
// looked up yet" or "looked up, no room".
constexpr std::uint32_t kUnknown = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kNone = kUnknown - 1;  // no series (all taken)

enum : unsigned char { kOther = 0, kSeparator = 1, kLineEnd = 2, kMark = 3 };

constexpr std::array<unsigned char, 256> MakeClasses() {
    std::array<unsigned char, 256> t{};
    t[' '] = t['\t'] = t[','] = t[';'] = kSeparator;
    t['\r'] = t['\n'] = kLineEnd;
    t[':'] = t['='] = kMark;  // of "label:value", "label=value"
    return t;
}
// Indexed by unsigned bytes: a plain char may be negative for bytes from 0x80 up, which is why
// callers cast the data first.
constexpr std::array<unsigned char, 256> kClass = MakeClasses();

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// How a number may start (after its sign, the letters of nan and inf).
bool StartsLikeNumber(char c) {
    return IsDigit(c) || c == '+' || c == '-' || c == '.';
}

// strtod as C reads it, whatever the program's locale: only for the rare
// numbers outside a double's range, where it gives the infinity or the
// denormal/zero that C gives.
double StrtodC(std::string_view text) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // strtod needs a terminating null, which a view into a line does not have.
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, c);
}

// A header word: printable ASCII, not starting like a number, no ':' or '='.
bool HeaderWord(std::string_view w) {
    if (w.empty() || StartsLikeNumber(w.front())) return false;
    for (const char c : w) {
        // Bytes from 0x80 up fail here whether char is signed (negative, below 0x21) or unsigned
        // (above 0x7E).
        if (c < 0x21 || c > 0x7E || c == ':' || c == '=') return false;
    }
    return true;
}

}  // namespace

// Tries a cheap exact path first and leaves exponents, hexadecimal, nan, inf and long digit
// strings to from_chars. The value is written only on success.
bool ParsePlotNumber(std::string_view field, double& value) {
    const char* p = field.data();
    const char* const e = p + field.size();
    if (p == e) return false;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
        // The sign is taken off here because from_chars accepts no '+'. It does accept a '-', so
        // without this test "+-5" would be read as a number.
        if (p == e || *p == '+' || *p == '-') return false;
    }
    // The common case, digits with an optional point and at most 15
    // significant digits: the integer and the power of ten are exact doubles,
    // so one division gives the correctly rounded value, as strtod does.
    {
        std::uint64_t mantissa = 0;
        int digits = 0;
        int fraction = -1;  // digits after the point; -1 before the point
        const char* q = p;
        for (; q != e; ++q) {
            if (IsDigit(*q)) {
                // Leading zeros are not significant: "0.005" has one digit, mantissa 5 and
                // fraction 3, giving 5 / 1000. The mantissa may wrap on a very long field, but
                // then digits is past 15 and it is not used.
                if (digits > 0 || *q != '0') ++digits;
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
                if (fraction >= 0) ++fraction;
            } else if (*q == '.' && fraction < 0) {
                fraction = 0;
            } else {
                break;
            }
        }
        const bool anyDigit = q - p > (fraction >= 0 ? 1 : 0);
        // A 15-digit integer is below 2^53 and 1e22 is the largest power of ten a double holds
        // exactly; past either bound the division could round twice. "-2.50" gives 250 / 100, then
        // the sign.
        if (q == e && anyDigit && digits <= 15 && fraction <= 22) {
            static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
            double x = static_cast<double>(mantissa);
            if (fraction > 0) x /= kPow10[fraction];
            value = negative ? -x : x;
            return true;
        }
        if (q == e && !anyDigit) return false;  // "." alone
    }
    double x = 0;
    std::from_chars_result r{};
    if (e - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        const char* q = p + 2;
        // from_chars in hex format expects no "0x" and would itself take a '-', "inf" or "nan"
        // after it, so a hex digit, or a point and a hex digit, is required first.
        if (!IsHexDigit(*q) && !(*q == '.' && q + 1 < e && IsHexDigit(q[1]))) return false;
        // libstdc++ reads an exponent with two signs ("0x1p+-9") as one; C does not.
        const char* exponent = std::find_if(q, e, [](char c) { return c == 'p' || c == 'P'; });
        if (exponent != e) {
            const char* d = exponent + 1;
            if (d != e && (*d == '+' || *d == '-')) ++d;
            if (d == e || !IsDigit(*d)) return false;
        }
        r = std::from_chars(q, e, x, std::chars_format::hex);
    } else {
        r = std::from_chars(p, e, x, std::chars_format::general);
    }
    // Tested before the range error, whose end pointer is also past the number, so "1e999x" is
    // refused rather than read as an infinity.
    if (r.ptr != e) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // StrtodC gets the whole field, sign and "0x" included, so the sign must not be applied
        // again.
        value = StrtodC(field);
        return true;
    }
    if (r.ec != std::errc()) return false;
    value = negative ? -x : x;
    return true;
}

// Joins the nonzero counts with commas, for example "1 line skipped, 2 lines too long". Data
// lines, header lines and kept values are not mentioned.
std::string PlotCountsText(const TPlotCounts& counts, std::size_t maxSeries) {
    std::string text;
    const auto add = [&text](std::uint64_t n, const char* one, const char* many) {
        if (n == 0) return;
        if (!text.empty()) text += ", ";
        text += std::to_string(n);
        text += n == 1 ? one : many;
    };
    add(counts.SkippedLines, " line skipped", " lines skipped");
    add(counts.LongLines, " line too long", " lines too long");
    add(counts.LongLabels, " label too long", " labels too long");
    add(counts.CutLines, " line cut short", " lines cut short");
    if (counts.DroppedValues != 0) {
        add(counts.DroppedValues, " value not plotted", " values not plotted");
        text += " (more than " + std::to_string(maxSeries) + " series, or repeated in a line)";
    }
    return text;
}

TPlotParser::TPlotParser(TPlotParserLimits limits) : FLimits(limits) {
    // FSeen has one bit per series in 32 bits, so a larger limit would make the shift in Keep
    // undefined.
    if (FLimits.MaxSeries > kMaxSeries) FLimits.MaxSeries = kMaxSeries;
    FColumns.assign(FLimits.MaxSeries, kUnknown);
}

void TPlotParser::Clear() {
    ClearKeepingLine();
    FLine.clear();
    FLineSize = 0;
    FSkipping = false;
    FCut = false;
}

// Series indexes start again from 0 afterwards, so the column cache and the hint must be reset
// along with the names. FSkipping stays: the rest of a cut line is still not read.
void TPlotParser::ClearKeepingLine() {
    FNames.clear();
    FHeader.clear();
    FColumns.assign(FLimits.MaxSeries, kUnknown);
    FHint = 0;
    FCounts = {};
    FCut = false;  // a cut line still being skipped is no longer counted
}

void TPlotParser::Gap() {
    // Uses FLineSize, not FLine, which is empty once a line is past the cap. Keeping an earlier
    // FCut makes two gaps within one line count once.
    FCut = FCut || FLineSize > 0;
    FLine.clear();
    FLineSize = 0;
    FSkipping = true;
}

void TPlotParser::EndStream() {
    if (FLineSize > 0 || FCut) ++FCounts.CutLines;
    FLine.clear();
    FLineSize = 0;
    FSkipping = false;
    FCut = false;
}

// A line that lies whole in the chunk is parsed in place; only one that crosses chunks is copied
// to FLine. FLineSize 0 means that no line is in progress.
void TPlotParser::Feed(std::string_view chunk, TPlotTime now, std::vector<TPlotValue>& out) {
    const std::size_t n = chunk.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
    std::size_t i = 0;
    if (FSkipping) {
        // The rest of a line cut by a gap, up to its end.
        while (i < n && kClass[bytes[i]] != kLineEnd) ++i;
        // Bytes found before the line end belong to a line that lost its start, so it counts as
        // cut even if nothing was pending at the gap. If the gap is followed directly by a line
        // end and nothing was pending, nothing is counted.
        FCut = FCut || i > 0;
        if (i == n) return;
        FSkipping = false;
        if (FCut) ++FCounts.CutLines;
        FCut = false;
    }
    while (i < n) {
        if (FLineSize == 0) {
            while (i < n && kClass[bytes[i]] == kLineEnd) ++i;
            if (i == n) break;
            FLineTime = now;
        }
        std::size_t j = i;
        while (j < n && kClass[bytes[j]] != kLineEnd) ++j;
        const std::size_t len = j - i;
        const bool ended = j < n;
        if (FLineSize == 0 && ended) {
            if (len <= FLimits.MaxLineLength) {
                Line(chunk.substr(i, len), FLineTime, out);
            } else {
                ++FCounts.LongLines;
            }
        } else {
            // The size counts on past the cap while the text is thrown away, so memory stays
            // bounded and the line is still known to be too long at its end. With a cap of 4096,
            // 4000 bytes pending plus 200 more give 4200: FLine is emptied and stays empty.
            FLineSize += len;
            if (FLineSize <= FLimits.MaxLineLength) {
                FLine.append(chunk.substr(i, len));
            } else {
                FLine.clear();
            }
            if (ended) {
                if (FLineSize <= FLimits.MaxLineLength) {
                    Line(FLine, FLineTime, out);
                } else {
                    ++FCounts.LongLines;
                }
                FLine.clear();
                FLineSize = 0;
            }
        }
        // Steps over one line end only. The LF of a CR LF is then skipped as an empty line, even
        // when it arrives in the next chunk.
        i = ended ? j + 1 : n;
    }
}

// Samples go out as fields are read; whether the line counts as data, header or skipped is decided
// after the last field.
void TPlotParser::Line(std::string_view line, TPlotTime time, std::vector<TPlotValue>& out) {
    FSeen = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t n = line.size();
    std::size_t column = 0;
    bool values = false;  // a number or a named value was seen
    bool tokens = false;
    bool header = true;  // every token so far a header word
    bool longWord = false;
    std::string_view label;  // "label:" waiting for its number
    bool labelWaits = false;
    double v = 0;
    for (std::size_t i = 0; i < n;) {
        if (kClass[bytes[i]] == kSeparator) {
            ++i;
            continue;
        }
        // The token, and the first ':' or '=' of one that may be a label, in
        // one pass.
        std::size_t mark = std::string_view::npos;
        std::size_t j = i + 1;
        if (StartsLikeNumber(line[i])) {
            while (j < n && kClass[bytes[j]] != kSeparator) ++j;
        } else {
            if (kClass[bytes[i]] == kMark) mark = 0;
            for (; j < n; ++j) {
                const unsigned char c = kClass[bytes[j]];
                if (c == kSeparator) break;
                if (c == kMark && mark == std::string_view::npos) mark = j - i;
            }
        }
        const std::string_view t = line.substr(i, j - i);
        i = j;
        tokens = true;
        if (labelWaits) {
            // The label waits for one field only. If that is no number, the label is forgotten and
            // the field is handled as usual: in "temp: ok 21.5" the number goes to the first
            // column. A number taken by a label does not move the column count.
            labelWaits = false;
            if (ParsePlotNumber(t, v)) {
                values = true;
                Value(label, v, time, out);
                continue;
            }
        }
        if (StartsLikeNumber(t.front())) {
            if (ParsePlotNumber(t, v)) {
                values = true;
                // Column may only be asked below MaxSeries, the size of its cache; numbers further
                // right go to Keep as kNone, to be counted as dropped.
                Keep(column < FLimits.MaxSeries ? Column(column) : kNone, v, time, out);
                ++column;
            } else {
                header = false;
            }
            continue;
        }
        if (mark != std::string_view::npos) {
            header = false;
            if (mark == 0) continue;
            const std::string_view rest = t.substr(mark + 1);
            if (rest.empty()) {
                label = t.substr(0, mark);
                labelWaits = true;
            } else if (ParsePlotNumber(rest, v)) {
                // Set even if Value then drops the sample, so a line whose only value has an
                // overlong label is still a data line.
                values = true;
                Value(t.substr(0, mark), v, time, out);
            }
            continue;
        }
        // Must come before the header test, because "nan" and "inf" would also pass as header
        // words.
        if (ParsePlotNumber(t, v)) {  // nan, inf
            values = true;
            Keep(column < FLimits.MaxSeries ? Column(column) : kNone, v, time, out);
            ++column;
            continue;
        }
        if (header) {
            if (!HeaderWord(t)) {
                header = false;
            } else if (t.size() > FLimits.MaxLabelLength) {
                longWord = true;
            }
        }
    }
    if (!tokens) return;
    // Must come before the header tests: numbers leave header true, so "21.5 C" would otherwise
    // replace the column names.
    if (values) {
        ++FCounts.DataLines;
        return;
    }
    // An overlong word refuses the whole header, and the earlier header stays in force.
    if (header && longWord) {
        ++FCounts.LongLabels;
        ++FCounts.SkippedLines;
        return;
    }
    if (header) {
        // Every token is a header word: take them again, up to MaxSeries.
        FHeader.clear();
        for (std::size_t i = 0; i < n && FHeader.size() < FLimits.MaxSeries;) {
            if (kClass[bytes[i]] == kSeparator) {
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            while (j < n && kClass[bytes[j]] != kSeparator) ++j;
            FHeader.emplace_back(line.substr(i, j - i));
            i = j;
        }
        // The cached columns were looked up by their old names. FNames is kept, so a name seen
        // before gets its old series back.
        FColumns.assign(FLimits.MaxSeries, kUnknown);
        ++FCounts.HeaderLines;
        return;
    }
    ++FCounts.SkippedLines;
}

// Finds the series of a label or adds it while there is room. An overlong label counts only in
// LongLabels, not in DroppedValues.
void TPlotParser::Value(std::string_view name, double value, TPlotTime time,
                        std::vector<TPlotValue>& out) {
    if (name.size() > FLimits.MaxLabelLength) {
        ++FCounts.LongLabels;
        return;
    }
    // Labels mostly come in the same order on every line: try the one after
    // the last label first.
    std::uint32_t s = FHint < FNames.size() && FNames[FHint] == name ? FHint : Find(name);
    if (s == kNone && FNames.size() < FLimits.MaxSeries) {
        s = static_cast<std::uint32_t>(FNames.size());
        FNames.emplace_back(name);
    }
    if (s != kNone) FHint = s + 1;
    Keep(s, value, time, out);
}

void TPlotParser::Keep(std::uint32_t series, double value, TPlotTime time,
                       std::vector<TPlotValue>& out) {
    // The kNone test must come first, since shifting by that value is undefined. A column and a
    // label can name the same series: after the header "temp,hum", the line "5 temp:6" keeps 5 and
    // drops 6.
    if (series == kNone || (FSeen & (1u << series)) != 0) {
        ++FCounts.DroppedValues;
        return;
    }
    FSeen |= 1u << series;
    out.push_back({series, value, time});
    ++FCounts.Values;
}

std::uint32_t TPlotParser::Find(std::string_view name) {
    for (std::size_t i = 0; i < FNames.size(); ++i) {
        if (FNames[i] == name) return static_cast<std::uint32_t>(i);
    }
    return kNone;
}

// Gives the series of a column by its header word, or by its number counted from 1, adding the
// series if new. k must be below MaxSeries.
std::uint32_t TPlotParser::Column(std::size_t k) {
    std::uint32_t& cached = FColumns[k];
    if (cached != kUnknown) return cached;
    char digits[24];
    std::string_view name;
    if (k < FHeader.size()) {
        name = FHeader[k];
    } else {
        const auto r = std::to_chars(digits, digits + sizeof digits, k + 1);
        name = std::string_view(digits, static_cast<std::size_t>(r.ptr - digits));
    }
    // Two columns with the same header word get the same series, so on each line Keep takes the
    // first one's number and drops the other as a repeat.
    std::uint32_t s = Find(name);
    if (s == kNone && FNames.size() < FLimits.MaxSeries) {
        s = static_cast<std::uint32_t>(FNames.size());
        FNames.emplace_back(name);
    }
    cached = s;  // kNone stays right: series are never removed
    return s;
}
