// TPlotFeed: the plot's recorder (plot/PlotRecorder.h) on a thread of its
// own, so that reading a flood of numbers never slows the thread that
// receives them (the window's UI thread, which also feeds the received-data
// view and must take every byte out of the receive store at its own speed).
//
// Who calls it: the owner's thread (the plot panel's session consumer)
// hands every received chunk with its time to Feed, and the stream's breaks
// to Gap and EndStream; these copy and return at once and never wait for
// parsing. The feed's thread ("kavlin-plot") parses the chunks in stream
// order into the recorder, so the samples, names and counts are exactly
// those of a TPlotRecorder fed the same chunks on one thread (the parser's
// results do not depend on how the stream is split, and the feed parses each
// chunk in slices of at most kSliceBytes).
//
// Reading: the recorder is written under Lock() held exclusively, one slice
// at a time (a slice costs well under a millisecond), and read by anyone
// holding it shared: the plot widget for each paint (plotview/PlotWidget.h,
// SetGuard), the panel for its status line. So a reader waits at most one
// slice, and the feed waits at most one paint's decimation. Changes() counts
// the slices that changed the recorder: the panel's redraw tick compares it
// instead of being told, so the feed never posts per chunk.
//
// Bounds: chunks waiting to be parsed hold at most the backlog limit (16 MiB
// by default; at least one chunk). A chunk that does not fit is not kept:
// its bytes are counted (BehindBytes, "the plot fell behind") and the parser
// is told of a gap there, so no half line is glued to the next chunk. This
// happens only when the feed's thread gets less time than a flood needs (a
// machine busy elsewhere); the received-data view and the receive store are
// never held up by the plot.
//
// Commands in stream order: Clear forgets what was recorded before it (the
// line being received stays, TPlotRecorder::Clear) and the behind count;
// SetLimit changes the history's limit; ExportCsv writes the CSV of every
// sample of the chunks fed before it (plot/PlotCsv.h) on the feed's thread,
// so a long history never holds the owner's thread, and hands the outcome
// to `done` through the poster given at construction (on the feed's thread
// when there is none).
//
// Lifetime: the destructor stops the thread and drops what is still
// waiting; an export under way is finished first (and its outcome posted).
// No Qt.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "plot/PlotRecorder.h"

class TPlotFeed {
  public:
    static constexpr std::size_t kBacklogLimit = std::size_t{16} << 20;
    static constexpr std::size_t kSliceBytes = std::size_t{16} << 10;
    // Runs a closure later on the owner's thread; callable from any thread,
    // never waits (as TComPort's poster).
    using TPoster = std::function<void(std::function<void()>)>;
    // The outcome of an export: the rows written, or the error text
    // ("Unable to open CSV file ...") with rows 0.
    using TExportDone = std::function<void(std::size_t rows, const std::string& error)>;

    explicit TPlotFeed(std::size_t historyLimit = TPlotHistory::kDefaultLimit, TPoster poster = {},
                       TPlotParserLimits limits = {}, std::size_t backlogLimit = kBacklogLimit);
    ~TPlotFeed();
    TPlotFeed(const TPlotFeed&) = delete;
    TPlotFeed& operator=(const TPlotFeed&) = delete;

    // Owner's thread: a received chunk and its time (copied).
    void Feed(std::string_view chunk, TPlotTime now);
    // Owner's thread: bytes were lost here / the stream stopped (see
    // TPlotParser::Gap, EndStream).
    void Gap();
    void EndStream();
    // Owner's thread: the commands above.
    void Clear();
    void SetLimit(std::size_t limit);
    std::size_t Limit() const { return FLimit; }
    // Times in the file count from `origin` (none: the earliest sample kept).
    void ExportCsv(std::string path, std::optional<TPlotTime> origin, TExportDone done);

    // The recorder; read it only while holding Lock() shared.
    std::shared_mutex& Lock() const { return FData; }
    const TPlotRecorder& Recorder() const { return FRecorder; }
    // Bumped after every slice or command that changed the recorder.
    std::uint64_t Changes() const { return FChanges.load(std::memory_order_acquire); }
    // True once after the history first dropped its oldest samples (since
    // the start or the last Clear): the panel says the history's notice.
    bool TakeDropNotice() { return FDropNotice.exchange(false); }
    // Bytes of chunks not plotted because the backlog was full (since the
    // start or the last Clear), and the bytes waiting now.
    std::uint64_t BehindBytes() const { return FBehind.load(std::memory_order_relaxed); }
    std::size_t Backlog() const;

    // Waits until everything fed and asked before the call is done (tests and
    // benchmarks; it may wait as long as the backlog takes to parse).
    void WaitIdle();

  private:
    enum class TKind { Chunk, Gap, EndStream, Clear, Limit, Export };
    struct TItem {
        TItem() = default;
        explicit TItem(TKind kind, std::string bytes = {}, TPlotTime time = 0)
            : Kind(kind), Bytes(std::move(bytes)), Time(time) {}
        TKind Kind = TKind::Chunk;
        std::string Bytes;  // Chunk: the bytes; Export: the path
        TPlotTime Time = 0;
        std::size_t Limit = 0;
        std::optional<TPlotTime> Origin;
        TExportDone Done;
    };
    void Push(TItem item);
    void Run();
    void Do(TItem& item);
    void Export(const TItem& item);

    TPoster FPoster;
    const std::size_t FBacklogLimit;
    std::size_t FLimit;

    mutable std::shared_mutex FData;  // guards FRecorder
    TPlotRecorder FRecorder;

    mutable std::mutex FQueueLock;  // guards the members up to FThread
    std::condition_variable FWake;  // an item came, or stop
    std::condition_variable FIdle;  // an item was done
    std::deque<TItem> FQueue;
    std::size_t FQueued = 0;  // bytes of the chunks in FQueue
    bool FGapDue = false;     // a chunk was left out: tell the parser before the next
    bool FStop = false;
    std::uint64_t FPushed = 0;  // items queued so far
    std::uint64_t FDone = 0;    // items done so far

    std::atomic<std::uint64_t> FChanges{0};
    std::atomic<std::uint64_t> FBehind{0};
    std::atomic<bool> FDropNotice{false};
    std::thread FThread;  // last: starts once everything above is made
};
