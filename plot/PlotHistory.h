// TPlotHistory: the samples of up to 32 series, kept for drawing, with what
// a plot widget asks of them: at most two points per pixel column, the y
// range of the visible part and the sample under the mouse.
//
// Who calls it: TPlotRecorder adds what the parser finds; the link-test
// chart (TDelayStats) keeps its delays in one; the plot widget asks for
// Decimate, YRange and Nearest on every paint and mouse move. There is no Qt
// and nothing blocks. Not locked: the const members may run on several
// threads at once (they write nothing shared), the others need the one
// thread or the caller's lock (TPlotFeed holds one).
//
// Samples: each series keeps its samples in arrival order, each with a time
// (milliseconds on the caller's clock) and a number (0 for a series' first
// sample, counting on through dropped ones). Times within a series never go
// back: a time earlier than the series' last one is stored as that last
// one. Values may be NaN or infinite; they are kept and shown by Nearest but
// left out of Decimate and YRange (the widget draws them as gaps).
//
// History: each series keeps at most Limit() samples (default 1,000,000);
// beyond that its oldest are dropped. TakeDropNotice() is true once, at the
// first drop since the start or the last Clear, for the panel to say
// DropNoticeText() once. Memory: about 13 bytes per sample (12 for the
// value and the time offset, one for the min/max summaries; MemoryUsed()
// counts it), plus one block of 4096 samples per series in use.
//
// Drawing cost does not grow with the history: Decimate sums the summaries
// of groups of 16, 256, ... samples, so a pixel column costs at most a few
// hundred steps however many samples it covers; finding the visible range by
// time is a binary search. LastCost() gives the steps of the last query, so
// tests can check that bound without timing anything.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plot/PlotParser.h"  // TPlotTime

// What the x axis counts.
enum class TPlotAxis {
    Time,    // milliseconds, the caller's clock
    Number,  // sample number
};

// What Decimate gives for one pixel column: its samples' smallest and largest
// finite value (equal when it holds one sample). The widget draws a point at
// each, or a stroke from Min to Max, and joins neighbouring columns unless
// Break: samples lie between this column and the one before it, none of them
// finite (a NaN or an infinity), so the curve has a gap there.
struct TPlotColumn {
    int Column = 0;
    double Min = 0;
    double Max = 0;
    bool Break = false;
    bool operator==(const TPlotColumn&) const = default;
};

struct TPlotRange {
    double Min = 0;
    double Max = 0;
};

struct TPlotSample {
    std::uint64_t Number = 0;
    TPlotTime Time = 0;
    double Value = 0;
};

class TPlotHistory {
  public:
    static constexpr std::size_t kMaxSeries = 32;
    static constexpr std::size_t kDefaultLimit = 1000000;

    explicit TPlotHistory(std::size_t limit = kDefaultLimit);
    ~TPlotHistory();
    TPlotHistory(TPlotHistory&&) noexcept;
    TPlotHistory& operator=(TPlotHistory&&) noexcept;

    // One sample of a series (series < kMaxSeries; a larger one is ignored).
    // Series up to this one come into being, empty, as needed.
    void Add(std::size_t series, TPlotTime time, double value);
    // Samples kept per series, at least 1; a smaller limit drops at once.
    void SetLimit(std::size_t limit);
    std::size_t Limit() const { return FLimit; }
    // Forgets every series and the drop notice.
    void Clear();

    std::size_t SeriesCount() const { return FSeries.size(); }
    // Numbers of the kept samples: [Begin, End). Empty when equal.
    std::uint64_t Begin(std::size_t series) const;
    std::uint64_t End(std::size_t series) const;
    std::size_t Size(std::size_t series) const { return End(series) - Begin(series); }
    // A kept sample by number (Begin <= number < End).
    double Value(std::size_t series, std::uint64_t number) const;
    TPlotTime Time(std::size_t series, std::uint64_t number) const;
    // The earliest time of a kept sample of any series; none when all are empty.
    std::optional<TPlotTime> Earliest() const;
    // First kept sample number whose time is at least t (End when none).
    std::uint64_t FirstAtOrAfter(std::size_t series, double t) const;

    // Samples dropped for the limit, all series together.
    std::uint64_t Dropped() const { return FDropped; }
    bool TakeDropNotice();
    // "Plot history full: oldest samples dropped (1000000 per series)".
    std::string DropNoticeText() const;

    // Points to draw for the x range [x0, x1) spread over `width` pixel
    // columns: column c covers [x0 + c * (x1 - x0) / width, x0 + (c + 1) *
    // (x1 - x0) / width). Columns without a finite sample are left out; the
    // rest come in column order. `out` is emptied first.
    void Decimate(std::size_t series, TPlotAxis axis, double x0, double x1, int width,
                  std::vector<TPlotColumn>& out) const;
    // Smallest and largest finite value with x in [x0, x1); none when there
    // is no finite sample there.
    std::optional<TPlotRange> YRange(std::size_t series, TPlotAxis axis, double x0,
                                     double x1) const;
    // The sample nearest to x (the earlier one on a tie); none when the
    // series is empty.
    std::optional<TPlotSample> Nearest(std::size_t series, TPlotAxis axis, double x) const;

    // Summary steps and samples the last Decimate or YRange looked at.
    std::size_t LastCost() const { return FCost.load(std::memory_order_relaxed); }
    // Bytes held for samples and summaries.
    std::size_t MemoryUsed() const;

  private:
    struct TSeries;
    TSeries& Series(std::size_t series);
    void DropOldest(TSeries& s, std::uint64_t count);
    TPlotRange MinMax(const TSeries& s, std::uint64_t a, std::uint64_t b, std::size_t& cost) const;
    std::uint64_t Index(const TSeries& s, TPlotAxis axis, double x, std::size_t& cost) const;
    // Index on the time axis, searched outward from a guess (the next column
    // edge of a drawing lies about one column past the last).
    std::uint64_t IndexNear(const TSeries& s, double x, std::uint64_t guess,
                            std::size_t& cost) const;
    // Binary search in [lo, hi) for the first sample whose time is not before x.
    static std::uint64_t FirstNotBefore(const TSeries& s, double x, std::uint64_t lo,
                                        std::uint64_t hi, std::size_t& cost);

    std::size_t FLimit;
    std::vector<std::unique_ptr<TSeries>> FSeries;
    std::uint64_t FDropped = 0;
    bool FNoticeDue = false;
    bool FNoticeGiven = false;
    mutable std::atomic<std::size_t> FCost{0};  // written once per query
};
