// The plot's line parser against a plain reference of its documented rules:
// lines end at each CR or LF and take the time of their first byte; fields
// split at spaces, tabs, commas and semicolons; a field is a number when C's
// strtod (in the C locale) reads all of it; "label:value", "label=value" and
// "label:" before a number are named values; a line of header words names
// the columns; caps on series, line and label lengths with their counts.
// The reference reads the stream byte by byte and parses each line with
// strtod; the model gets the same stream split into chunks of fuzzed sizes,
// and again byte by byte. Now and then, between two chunks, all three are
// told of a gap (the line it cut and its rest up to the next line end are
// skipped and counted once) or of the stream's end (a line not ended is
// dropped). All three must give the same samples (series, value, time),
// names and counts.
//
// Input: three bytes of limits (series, line length, label length), two
// bytes that choose the chunk sizes, then the stream.
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "plot/PlotParser.h"

namespace {

KAVLIN_FUZZ_PLAIN bool StartsLikeNumber(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

KAVLIN_FUZZ_PLAIN bool ReadNumber(const std::string& t, double& v) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (t.empty() || t[0] == '\v' || t[0] == '\f') return false;  // strtod would skip them
    if (t.find('\0') != std::string::npos) return false;
    char* end = nullptr;
    const double x = strtod_l(t.c_str(), &end, c);
    if (end != t.c_str() + t.size()) return false;
    v = x;
    return true;
}

KAVLIN_FUZZ_PLAIN bool HeaderWord(const std::string& w) {
    if (w.empty() || StartsLikeNumber(w[0])) return false;
    for (const char ch : w) {
        if (ch < 0x21 || ch > 0x7E || ch == ':' || ch == '=') return false;
    }
    return true;
}

struct TReference {
    TPlotParserLimits Limits;
    std::vector<std::string> Names;
    std::vector<std::string> Header;
    TPlotCounts Counts;
    std::vector<TPlotValue> Out;
    std::string Line;
    std::size_t LineSize = 0;
    bool Started = false;
    TPlotTime LineTime = 0;
    std::vector<std::size_t> Seen;
    bool Skipping = false;  // after a gap, up to the next line end
    bool Cut = false;

    KAVLIN_FUZZ_PLAIN void Gap() {
        Cut = Cut || Started;
        Started = false;
        Line.clear();
        LineSize = 0;
        Skipping = true;
    }

    KAVLIN_FUZZ_PLAIN void EndStream() {
        if (Started || Cut) ++Counts.CutLines;
        Started = false;
        Line.clear();
        LineSize = 0;
        Skipping = false;
        Cut = false;
    }

    KAVLIN_FUZZ_PLAIN void Byte(char c, TPlotTime t) {
        if (Skipping) {
            if (c != '\r' && c != '\n') {
                Cut = true;
                return;
            }
            Skipping = false;
            if (Cut) ++Counts.CutLines;
            Cut = false;
        }
        if (c == '\r' || c == '\n') {
            if (Started) {
                if (LineSize > Limits.MaxLineLength) {
                    ++Counts.LongLines;
                } else {
                    Parse();
                }
            }
            Started = false;
            Line.clear();
            LineSize = 0;
            return;
        }
        if (!Started) {
            Started = true;
            LineTime = t;
        }
        if (++LineSize <= Limits.MaxLineLength) Line += c;
    }

    KAVLIN_FUZZ_PLAIN std::size_t Series(const std::string& name) {
        for (std::size_t i = 0; i < Names.size(); ++i) {
            if (Names[i] == name) return i;
        }
        if (Names.size() >= Limits.MaxSeries) return SIZE_MAX;
        Names.push_back(name);
        return Names.size() - 1;
    }

    KAVLIN_FUZZ_PLAIN void Keep(std::size_t s, double v) {
        bool repeated = false;
        for (const std::size_t x : Seen) repeated = repeated || x == s;
        if (s == SIZE_MAX || repeated) {
            ++Counts.DroppedValues;
            return;
        }
        Seen.push_back(s);
        Out.push_back({static_cast<std::uint32_t>(s), v, LineTime});
        ++Counts.Values;
    }

    KAVLIN_FUZZ_PLAIN void Named(const std::string& label, double v) {
        if (label.size() > Limits.MaxLabelLength) {
            ++Counts.LongLabels;
            return;
        }
        Keep(Series(label), v);
    }

    KAVLIN_FUZZ_PLAIN void Parse() {
        std::vector<std::string> tokens;
        std::string cur;
        for (const char c : Line) {
            if (c == ' ' || c == '\t' || c == ',' || c == ';') {
                if (!cur.empty()) tokens.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) tokens.push_back(cur);
        if (tokens.empty()) return;
        Seen.clear();
        bool values = false;
        std::size_t column = 0;
        double v = 0;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const std::string& t = tokens[i];
            if (ReadNumber(t, v)) {
                values = true;
                std::size_t s = SIZE_MAX;
                if (column < Limits.MaxSeries) {
                    s = Series(column < Header.size() ? Header[column]
                                                      : std::to_string(column + 1));
                }
                ++column;
                Keep(s, v);
                continue;
            }
            const std::size_t mark = t.find_first_of(":=");
            if (mark == std::string::npos || mark == 0 || StartsLikeNumber(t[0])) continue;
            const std::string label = t.substr(0, mark);
            const std::string rest = t.substr(mark + 1);
            if (rest.empty()) {
                if (i + 1 < tokens.size() && ReadNumber(tokens[i + 1], v)) {
                    values = true;
                    Named(label, v);
                    ++i;
                }
            } else if (ReadNumber(rest, v)) {
                values = true;
                Named(label, v);
            }
        }
        if (values) {
            ++Counts.DataLines;
            return;
        }
        bool header = true;
        bool tooLong = false;
        for (const std::string& t : tokens) {
            header = header && HeaderWord(t);
            tooLong = tooLong || t.size() > Limits.MaxLabelLength;
        }
        if (header && tooLong) {
            ++Counts.LongLabels;
            ++Counts.SkippedLines;
        } else if (header) {
            Header.assign(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                               tokens.size(), Limits.MaxSeries)));
            ++Counts.HeaderLines;
        } else {
            ++Counts.SkippedLines;
        }
    }
};

KAVLIN_FUZZ_PLAIN bool Same(const std::vector<TPlotValue>& a, const std::vector<TPlotValue>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].Series != b[i].Series || a[i].Time != b[i].Time) return false;
        const bool nanA = std::isnan(a[i].Value);
        if (nanA != std::isnan(b[i].Value)) return false;
        if (!nanA &&
            (a[i].Value != b[i].Value || std::signbit(a[i].Value) != std::signbit(b[i].Value))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    TPlotParserLimits limits;
    limits.MaxSeries = 1 + in.Byte() % 33;  // 33 is cut to 32
    limits.MaxLineLength = 1 + in.Byte() * 4u;
    limits.MaxLabelLength = 1 + in.Byte() % 24;
    std::uint32_t rng = 1 + in.Byte() * 256u + in.Byte();
    const std::string stream = in.Rest();

    TPlotParser chunked(limits);
    TPlotParser bytewise(limits);
    TReference ref;
    ref.Limits = chunked.Limits();
    std::vector<TPlotValue> outChunked;
    std::vector<TPlotValue> outBytewise;
    TPlotTime now = 0;
    for (std::size_t i = 0; i < stream.size();) {
        rng = rng * 1103515245u + 12345u;
        const std::size_t n = std::min<std::size_t>(stream.size() - i, 1 + (rng >> 16) % 97);
        const std::string_view chunk = std::string_view(stream).substr(i, n);
        chunked.Feed(chunk, now, outChunked);
        for (const char c : chunk) {
            bytewise.Feed(std::string_view(&c, 1), now, outBytewise);
            ref.Byte(c, now);
        }
        i += n;
        now += 1 + (rng >> 24) % 5;
        const std::uint32_t brk = (rng >> 8) % 32;
        if (brk == 0) {
            chunked.Gap();
            bytewise.Gap();
            ref.Gap();
        } else if (brk == 1) {
            chunked.EndStream();
            bytewise.EndStream();
            ref.EndStream();
        }
        FUZZ_CHECK(chunked.PendingBytes() <= limits.MaxLineLength);
    }
    FUZZ_CHECK(chunked.Names().size() <= TPlotParser::kMaxSeries);
    FUZZ_CHECK(Same(outChunked, ref.Out));
    FUZZ_CHECK(Same(outBytewise, ref.Out));
    FUZZ_CHECK(chunked.Names() == ref.Names);
    FUZZ_CHECK(bytewise.Names() == ref.Names);
    FUZZ_CHECK(chunked.Counts() == ref.Counts);
    FUZZ_CHECK(bytewise.Counts() == ref.Counts);
    FUZZ_CHECK(chunked.PendingBytes() == bytewise.PendingBytes());
    return 0;
}
