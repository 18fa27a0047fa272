/*
 * Keeps the newest samples of each series, up to a limit, in fixed-size blocks, with the minimum
 * and maximum of groups of 16, 256 and so on, so that a wide range is reduced in few steps.
 * Samples are numbered from 0 and keep their number while older ones are dropped; Begin and End
 * bound what is kept. Add appends, fills the summaries and drops the excess. Range queries turn
 * axis positions into sample numbers, and MinMax combines whole groups with single samples. The
 * time searches rest on times that never decrease, which Add enforces.
 */
#include "plot/PlotHistory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr unsigned kBlockShift = 12;
constexpr std::uint64_t kBlock = std::uint64_t{1} << kBlockShift;  // samples per block
constexpr unsigned kFanShift = 4;   // a summary group holds 16 groups of the level below
constexpr std::size_t kLevels = 6;  // groups of 16, 256, ..., 16^6 samples
constexpr std::uint32_t kFar = std::numeric_limits<std::uint32_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Samples [n * kBlock, (n + 1) * kBlock): values, and times as offsets from
// the block's first time (kFar: the time is in TSeries::Far).
struct TBlock {
    TPlotTime Base = 0;
    std::array<double, kBlock> Values;
    std::array<std::uint32_t, kBlock> Offsets;
};

// Level 0 is the single sample: sizes run 1, 16, 256, 4096. The summaries of GroupSize(L) samples
// are in Levels[L - 1].
std::uint64_t GroupSize(std::size_t level) {
    return std::uint64_t{1} << (kFanShift * level);
}

}  // namespace

struct TPlotHistory::TSeries {
    // The finite min and max of a group; empty (Min > Max) when it has none.
    struct TMinMax {
        double Min = kInf;
        double Max = -kInf;
    };

    std::deque<std::unique_ptr<TBlock>> Blocks;
    std::uint64_t FirstBlock = 0;  // block number of Blocks.front()
    std::uint64_t Begin = 0;
    std::uint64_t End = 0;
    TPlotTime Last = std::numeric_limits<TPlotTime>::min();
    // Levels[L]: the complete groups of GroupSize(L + 1) samples (a query
    // uses only those); LevelFirst[L]: group number of Levels[L].front();
    // Open[L]: the group being filled.
    std::array<std::deque<TMinMax>, kLevels> Levels;
    std::array<std::uint64_t, kLevels> LevelFirst{};
    std::array<TMinMax, kLevels> Open{};
    std::map<std::uint64_t, TPlotTime> Far;  // times too far from their block's first
    std::unique_ptr<TBlock> Spare;           // the last dropped block, for reuse

    // n must lie in Begin to End - 1. With FirstBlock 1, sample 9000 is in block 2, thus
    // Blocks[1], at slot 9000 - 8192 = 808.
    const TBlock& BlockOf(std::uint64_t n) const {
        return *Blocks[static_cast<std::size_t>((n >> kBlockShift) - FirstBlock)];
    }
    double ValueAt(std::uint64_t n) const { return BlockOf(n).Values[n & (kBlock - 1)]; }
    TPlotTime TimeAt(std::uint64_t n) const {
        const TBlock& b = BlockOf(n);
        const std::uint32_t off = b.Offsets[n & (kBlock - 1)];
        return off == kFar ? Far.at(n) : b.Base + off;
    }
};

TPlotHistory::TPlotHistory(std::size_t limit) : FLimit(std::max<std::size_t>(limit, 1)) {}
TPlotHistory::~TPlotHistory() = default;
TPlotHistory::TPlotHistory(TPlotHistory&& other) noexcept
    : FLimit(other.FLimit),
      FSeries(std::move(other.FSeries)),
      FDropped(other.FDropped),
      FNoticeDue(other.FNoticeDue),
      FNoticeGiven(other.FNoticeGiven),
      FCost(other.LastCost()) {}

TPlotHistory& TPlotHistory::operator=(TPlotHistory&& other) noexcept {
    FLimit = other.FLimit;
    FSeries = std::move(other.FSeries);
    FDropped = other.FDropped;
    FNoticeDue = other.FNoticeDue;
    FNoticeGiven = other.FNoticeGiven;
    FCost.store(other.LastCost(), std::memory_order_relaxed);
    return *this;
}

// Also creates the series below the index that are missing, so that positions and series numbers
// agree.
TPlotHistory::TSeries& TPlotHistory::Series(std::size_t series) {
    while (FSeries.size() <= series) FSeries.push_back(std::make_unique<TSeries>());
    return *FSeries[series];
}

void TPlotHistory::Add(std::size_t series, TPlotTime time, double value) {
    if (series >= kMaxSeries) return;
    TSeries& s = series < FSeries.size() ? *FSeries[series] : Series(series);
    // A time that steps back is raised to the last one: 500 after 700 is kept as 700. The binary
    // searches need times that never decrease.
    time = std::max(time, s.Last);
    s.Last = time;
    const std::uint64_t n = s.End;
    const std::size_t off = static_cast<std::size_t>(n & (kBlock - 1));
    if (off == 0) {
        // A reused block still holds old values, but a slot is written before End moves past it,
        // and only samples below End are read.
        std::unique_ptr<TBlock> block = s.Spare ? std::move(s.Spare) : std::make_unique<TBlock>();
        block->Base = time;
        if (s.Blocks.empty()) s.FirstBlock = n >> kBlockShift;
        s.Blocks.push_back(std::move(block));
    }
    TBlock& b = *s.Blocks.back();
    b.Values[off] = value;
    // Unsigned subtraction gives the right distance even between a negative Base and a large time.
    // A distance of 4294967295 or more goes to Far, as that value itself is the mark.
    const std::uint64_t diff =
        static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(b.Base);  // time >= Base
    if (diff >= kFar) {
        b.Offsets[off] = kFar;
        s.Far.emplace(n, time);
    } else {
        b.Offsets[off] = static_cast<std::uint32_t>(diff);
    }
    if (std::isfinite(value)) {
        s.Open[0].Min = std::min(s.Open[0].Min, value);
        s.Open[0].Max = std::max(s.Open[0].Max, value);
    }
    // A group is kept once its last sample came, and folded into the one above.
    for (std::size_t level = 0; level < kLevels; ++level) {
        // n = 255 ends a group of 16 (number 15) and one of 256 (number 0): the first is folded
        // into Open[1] before that is stored. 256 is no multiple of 4096, so the loop ends there.
        const unsigned shift = kFanShift * static_cast<unsigned>(level + 1);
        if (((n + 1) & ((std::uint64_t{1} << shift) - 1)) != 0) break;
        auto& groups = s.Levels[level];
        if (groups.empty()) s.LevelFirst[level] = n >> shift;
        const TSeries::TMinMax g = s.Open[level];
        groups.push_back(g);
        s.Open[level] = {};
        if (level + 1 < kLevels) {
            s.Open[level + 1].Min = std::min(s.Open[level + 1].Min, g.Min);
            s.Open[level + 1].Max = std::max(s.Open[level + 1].Max, g.Max);
        }
    }
    ++s.End;
    // Dropped after the new sample is in; as FLimit is at least 1, the newest stays.
    if (s.End - s.Begin > FLimit) DropOldest(s, s.End - s.Begin - FLimit);
}

void TPlotHistory::DropOldest(TSeries& s, std::uint64_t count) {
    s.Begin += count;
    FDropped += count;
    if (!FNoticeGiven) FNoticeDue = true;
    // One at a time (a full history on every Add): only a group's end frees
    // anything.
    if (count == 1 && (s.Begin & (GroupSize(1) - 1)) != 0) return;
    // Whole blocks only: with Begin at 5000, block 0 (samples 0 to 4095) goes, while block 1 stays
    // though 904 of its samples are dropped. The last one freed waits in Spare, where Add can take
    // it instead of allocating.
    while (!s.Blocks.empty() && ((s.FirstBlock + 1) << kBlockShift) <= s.Begin) {
        s.Spare = std::move(s.Blocks.front());
        s.Blocks.pop_front();
        ++s.FirstBlock;
    }
    for (std::size_t level = 0; level < kLevels; ++level) {
        auto& groups = s.Levels[level];
        const unsigned shift = kFanShift * static_cast<unsigned>(level + 1);
        // A group that Begin has moved into is kept but not used, since queries start at Begin or
        // later and take a group only from its first sample.
        while (!groups.empty() && ((s.LevelFirst[level] + 1) << shift) <= s.Begin) {
            groups.pop_front();
            ++s.LevelFirst[level];
        }
    }
    if (!s.Far.empty()) s.Far.erase(s.Far.begin(), s.Far.lower_bound(s.Begin));
}

void TPlotHistory::SetLimit(std::size_t limit) {
    FLimit = std::max<std::size_t>(limit, 1);
    for (auto& s : FSeries) {
        if (s->End - s->Begin > FLimit) DropOldest(*s, s->End - s->Begin - FLimit);
    }
}

// Numbering starts again at 0 and the drop notice can come again; the limit stays.
void TPlotHistory::Clear() {
    FSeries.clear();
    FDropped = 0;
    FNoticeDue = false;
    FNoticeGiven = false;
}

std::uint64_t TPlotHistory::Begin(std::size_t series) const {
    return series < FSeries.size() ? FSeries[series]->Begin : 0;
}

std::uint64_t TPlotHistory::End(std::size_t series) const {
    return series < FSeries.size() ? FSeries[series]->End : 0;
}

// An unknown series throws std::out_of_range; the number is not checked and must be in Begin to
// End - 1.
double TPlotHistory::Value(std::size_t series, std::uint64_t number) const {
    return FSeries.at(series)->ValueAt(number);
}

TPlotTime TPlotHistory::Time(std::size_t series, std::uint64_t number) const {
    return FSeries.at(series)->TimeAt(number);
}

std::optional<TPlotTime> TPlotHistory::Earliest() const {
    std::optional<TPlotTime> t;
    for (const auto& s : FSeries) {
        if (s->Begin == s->End) continue;
        const TPlotTime first = s->TimeAt(s->Begin);
        if (!t || first < *t) t = first;
    }
    return t;
}

std::uint64_t TPlotHistory::FirstAtOrAfter(std::size_t series, double t) const {
    if (series >= FSeries.size()) return 0;
    std::size_t cost = 0;
    return Index(*FSeries[series], TPlotAxis::Time, t, cost);
}

bool TPlotHistory::TakeDropNotice() {
    if (!FNoticeDue) return false;
    FNoticeDue = false;
    FNoticeGiven = true;
    return true;
}

std::string TPlotHistory::DropNoticeText() const {
    return "Plot history full: oldest samples dropped (" + std::to_string(FLimit) + " per series)";
}

std::uint64_t TPlotHistory::Index(const TSeries& s, TPlotAxis axis, double x,
                                  std::size_t& cost) const {
    if (axis == TPlotAxis::Number) {
        // The negated test also catches NaN, and only an x between Begin and End reaches the cast.
        // With Begin 10 and End 20, 12 gives 12, 12.3 gives 13 and 25 gives 20.
        if (!(x > static_cast<double>(s.Begin))) return s.Begin;
        if (x >= static_cast<double>(s.End)) return s.End;
        return std::max(s.Begin, std::min(s.End, static_cast<std::uint64_t>(std::ceil(x))));
    }
    if (std::isnan(x)) return s.Begin;
    return FirstNotBefore(s, x, s.Begin, s.End, cost);
}

// Same answer as the time search in Index, but it starts at a guess and doubles its step until the
// answer is enclosed, so a good guess costs few probes. With guess 100 and answer 107 it looks at
// 100, 101, 103 and 107, then halves between 104 and 107.
std::uint64_t TPlotHistory::IndexNear(const TSeries& s, double x, std::uint64_t guess,
                                      std::size_t& cost) const {
    if (std::isnan(x)) return s.Begin;
    // Every sample before lo is earlier than x, every one from hi on is not.
    std::uint64_t lo = s.Begin;
    std::uint64_t hi = s.End;
    guess = std::clamp(guess, s.Begin, s.End);
    std::uint64_t step = 1;
    ++cost;
    if (guess < s.End && static_cast<double>(s.TimeAt(guess)) < x) {
        lo = guess + 1;  // gallop up
        while (step <= s.End - lo) {
            const std::uint64_t probe = lo + step - 1;
            ++cost;
            if (static_cast<double>(s.TimeAt(probe)) >= x) {
                hi = probe;
                break;
            }
            lo = probe + 1;
            step *= 2;
        }
    } else {
        hi = guess;  // gallop down
        while (step <= hi - s.Begin) {
            const std::uint64_t probe = hi - step;
            ++cost;
            if (static_cast<double>(s.TimeAt(probe)) < x) {
                lo = probe + 1;
                break;
            }
            hi = probe;
            step *= 2;
        }
    }
    return FirstNotBefore(s, x, lo, hi, cost);
}

// Halves the range until lo and hi meet. Of several samples with time x it gives the first; when
// all are earlier, the hi passed in.
std::uint64_t TPlotHistory::FirstNotBefore(const TSeries& s, double x, std::uint64_t lo,
                                           std::uint64_t hi, std::size_t& cost) {
    while (lo < hi) {
        ++cost;
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (static_cast<double>(s.TimeAt(mid)) < x) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Takes at each step the largest group that starts at a and ends by b. From 10 to 300: 6 single
// samples, 15 groups of 16 up to 256, 2 more up to 288, then 12 single samples, 35 steps for 290
// samples. Without a finite value Min stays above Max.
TPlotRange TPlotHistory::MinMax(const TSeries& s, std::uint64_t a, std::uint64_t b,
                                std::size_t& cost) const {
    TPlotRange r{kInf, -kInf};
    while (a < b) {
        ++cost;
        std::size_t level = 0;
        while (level < kLevels && (a & (GroupSize(level + 1) - 1)) == 0 &&
               a + GroupSize(level + 1) <= b) {
            ++level;
        }
        if (level == 0) {
            const double v = s.ValueAt(a);
            if (std::isfinite(v)) {
                r.Min = std::min(r.Min, v);
                r.Max = std::max(r.Max, v);
            }
            ++a;
            continue;
        }
        // The group starts at a >= Begin (not dropped) and ends at or before
        // b <= End (complete).
        const auto& g = s.Levels[level - 1][static_cast<std::size_t>((a >> (kFanShift * level)) -
                                                                     s.LevelFirst[level - 1])];
        r.Min = std::min(r.Min, g.Min);
        r.Max = std::max(r.Max, g.Max);
        a += GroupSize(level);
    }
    return r;
}

void TPlotHistory::Decimate(std::size_t series, TPlotAxis axis, double x0, double x1, int width,
                            std::vector<TPlotColumn>& out) const {
    out.clear();
    std::size_t cost = 0;
    // An empty or reversed range, a NaN, or a width that overflows gives no columns.
    if (series < FSeries.size() && width > 0 && x1 > x0 && std::isfinite(x1 - x0)) {
        const TSeries& s = *FSeries[series];
        const double step = (x1 - x0) / width;
        std::uint64_t a = Index(s, axis, x0, cost);
        std::uint64_t before = a;  // the edge before a: a - before samples in the last column
        bool skipped = false;      // a column since the last point held only non-finite samples
        for (int c = 0; c < width && a < s.End; ++c) {
            // The last edge is x1 itself, so rounding cannot shift it. A sample exactly at x1 is
            // left out.
            const double edge = c + 1 == width ? x1 : x0 + step * (c + 1);
            // The guess expects as many samples as in the last column: with before 100 and a 140
            // it is 180.
            std::uint64_t b = axis == TPlotAxis::Time ? IndexNear(s, edge, a + (a - before), cost)
                                                      : Index(s, axis, edge, cost);
            b = std::max(a, b);
            before = a;
            if (b > a) {
                const TPlotRange r = MinMax(s, a, b, cost);
                if (r.Min <= r.Max) {
                    // A column without samples leaves the flag alone; one with only non-finite
                    // samples marks the next point as coming after a break. Before the first point
                    // there is nothing to break.
                    out.push_back({c, r.Min, r.Max, skipped && !out.empty()});
                    skipped = false;
                } else {
                    skipped = true;
                }
            }
            a = b;
        }
    }
    FCost.store(cost, std::memory_order_relaxed);
}

std::optional<TPlotRange> TPlotHistory::YRange(std::size_t series, TPlotAxis axis, double x0,
                                               double x1) const {
    std::size_t cost = 0;
    std::optional<TPlotRange> range;
    if (series < FSeries.size()) {
        const TSeries& s = *FSeries[series];
        const std::uint64_t a = Index(s, axis, x0, cost);
        const std::uint64_t b = std::max(a, Index(s, axis, x1, cost));
        const TPlotRange r = MinMax(s, a, b, cost);
        if (r.Min <= r.Max) range = r;
    }
    FCost.store(cost, std::memory_order_relaxed);
    return range;
}

std::optional<TPlotSample> TPlotHistory::Nearest(std::size_t series, TPlotAxis axis,
                                                 double x) const {
    if (series >= FSeries.size()) return std::nullopt;
    const TSeries& s = *FSeries[series];
    if (s.Begin == s.End) return std::nullopt;
    std::uint64_t n = 0;
    std::size_t cost = 0;  // not reported: LastCost is Decimate's and YRange's
    if (axis == TPlotAxis::Number) {
        // Half less, then rounded up: 7.5 gives 7, 7.6 gives 8.
        n = Index(s, axis, x - 0.5, cost);  // the earlier one on a tie
        if (n == s.End) --n;
    } else {
        // With times 100 and 200, x = 150 finds 200 and steps back, as 50 is not less than 50; x =
        // 160 stays at 200.
        n = Index(s, axis, x, cost);
        // The one before when there is none after, or it is as near or nearer.
        const bool before =
            n == s.End || (n > s.Begin && !(static_cast<double>(s.TimeAt(n)) - x <
                                            x - static_cast<double>(s.TimeAt(n - 1))));
        if (before) --n;
        // Of equal times, the first.
        n = Index(s, axis, static_cast<double>(s.TimeAt(n)), cost);
    }
    return TPlotSample{n, s.TimeAt(n), s.ValueAt(n)};
}

// A block counts whole from its first sample on, and the spare one counts too.
std::size_t TPlotHistory::MemoryUsed() const {
    std::size_t bytes = FSeries.size() * sizeof(TSeries);
    for (const auto& s : FSeries) {
        bytes += (s->Blocks.size() + (s->Spare ? 1 : 0)) * sizeof(TBlock);
        for (const auto& level : s->Levels) bytes += level.size() * sizeof(TSeries::TMinMax);
        bytes += s->Far.size() * (sizeof(std::uint64_t) + sizeof(TPlotTime) + 32);
    }
    return bytes;
}
