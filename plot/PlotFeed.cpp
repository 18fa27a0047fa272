/*
 * Moves parsing to a thread of its own behind one queue. The caller's methods append items under
 * FQueueLock and wake the thread; Run takes them out one by one, in order, and Do applies each to
 * the recorder under FData held exclusively, except an export, which holds it shared. The two
 * locks are not held together, so queueing does not wait for parsing. FPushed and FDone count
 * items in and out, and WaitIdle compares them.
 */
#include "plot/PlotFeed.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <utility>

TPlotFeed::TPlotFeed(std::size_t historyLimit, TPoster poster, TPlotParserLimits limits,
                     std::size_t backlogLimit)
    : FPoster(std::move(poster)),
      FBacklogLimit(backlogLimit),
      FLimit(std::max<std::size_t>(historyLimit, 1)),
      FRecorder(historyLimit, limits),
      FThread([this] { Run(); }) {}

TPlotFeed::~TPlotFeed() {
    {
        // Set under the lock, so that the thread cannot test the flag just before and then miss
        // the wake-up. The join comes before the members are destroyed.
        const std::lock_guard<std::mutex> lock(FQueueLock);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TPlotFeed::Push(TItem item) {
    {
        const std::lock_guard<std::mutex> lock(FQueueLock);
        if (item.Kind == TKind::Chunk) FQueued += item.Bytes.size();
        FQueue.push_back(std::move(item));
        ++FPushed;
    }
    FWake.notify_one();
}

void TPlotFeed::Feed(std::string_view chunk, TPlotTime now) {
    if (chunk.empty()) return;
    {
        const std::lock_guard<std::mutex> lock(FQueueLock);
        // An empty backlog takes a chunk of whatever size. With a limit of 100 and 80 bytes
        // queued, 20 more fit but 30 are left out whole.
        if (FQueued > 0 && FQueued + chunk.size() > FBacklogLimit) {
            // Behind: this chunk is not plotted, and the line it cut is skipped.
            FBehind.fetch_add(chunk.size(), std::memory_order_relaxed);
            FGapDue = true;
            return;
        }
        if (FGapDue) {
            FGapDue = false;
            FQueue.push_back(TItem(TKind::Gap));
            ++FPushed;
        }
        TItem item{TKind::Chunk, std::string(chunk), now};
        FQueued += item.Bytes.size();
        FQueue.push_back(std::move(item));
        ++FPushed;
    }
    FWake.notify_one();
}

void TPlotFeed::Gap() {
    Push(TItem(TKind::Gap));
}

void TPlotFeed::EndStream() {
    Push(TItem(TKind::EndStream));
}

void TPlotFeed::Clear() {
    Push(TItem(TKind::Clear));
}

void TPlotFeed::SetLimit(std::size_t limit) {
    // Limit() answers with the new value at once; the recorder follows when the item's turn comes.
    FLimit = std::max<std::size_t>(limit, 1);
    TItem item{TKind::Limit};
    item.Limit = FLimit;
    Push(std::move(item));
}

void TPlotFeed::ExportCsv(std::string path, std::optional<TPlotTime> origin, TExportDone done) {
    TItem item{TKind::Export, std::move(path)};
    item.Origin = origin;
    item.Done = std::move(done);
    Push(std::move(item));
}

std::size_t TPlotFeed::Backlog() const {
    const std::lock_guard<std::mutex> lock(FQueueLock);
    return FQueued;
}

void TPlotFeed::WaitIdle() {
    std::unique_lock<std::mutex> lock(FQueueLock);
    // Fixed here, so that items pushed during the wait do not prolong it.
    const std::uint64_t target = FPushed;
    FIdle.wait(lock, [&] { return FDone >= target; });
}

void TPlotFeed::Run() {
#ifdef __linux__
    pthread_setname_np(pthread_self(), "kavlin-plot");  // seen in top -H and ps -L
#endif
    for (;;) {
        TItem item;
        {
            std::unique_lock<std::mutex> lock(FQueueLock);
            FWake.wait(lock, [&] { return FStop || !FQueue.empty(); });
            // Tested before the queue, so a stop leaves the waiting items undone.
            if (FStop) return;
            item = std::move(FQueue.front());
            FQueue.pop_front();
            if (item.Kind == TKind::Chunk) FQueued -= item.Bytes.size();
        }
        Do(item);
        {
            const std::lock_guard<std::mutex> lock(FQueueLock);
            ++FDone;
        }
        FIdle.notify_all();
    }
}

void TPlotFeed::Do(TItem& item) {
    // Handled before the exclusive lock below, since Export locks FData itself; it changes nothing
    // in the recorder, so FChanges stays as it is.
    if (item.Kind == TKind::Export) {
        Export(item);
        return;
    }
    if (item.Kind == TKind::Chunk) {
        const std::string_view bytes(item.Bytes);
        // Readers can get in between slices: 40000 bytes are parsed as 16384, 16384 and 7232, each
        // under its own hold of the lock.
        for (std::size_t at = 0; at < bytes.size(); at += kSliceBytes) {
            {
                const std::lock_guard<std::shared_mutex> write(FData);
                FRecorder.Feed(bytes.substr(at, kSliceBytes), item.Time);
                if (FRecorder.History().TakeDropNotice()) FDropNotice.store(true);
            }
            FChanges.fetch_add(1, std::memory_order_release);
        }
        return;
    }
    {
        const std::lock_guard<std::shared_mutex> write(FData);
        switch (item.Kind) {
            case TKind::Gap:
                FRecorder.Gap();
                break;
            case TKind::EndStream:
                FRecorder.EndStream();
                break;
            case TKind::Clear:
                FRecorder.Clear();
                FBehind.store(0, std::memory_order_relaxed);
                FDropNotice.store(false);
                break;
            case TKind::Limit:
                FRecorder.History().SetLimit(item.Limit);
                if (FRecorder.History().TakeDropNotice()) FDropNotice.store(true);
                break;
            default:
                break;
        }
    }
    FChanges.fetch_add(1, std::memory_order_release);
}

void TPlotFeed::Export(const TItem& item) {
    std::size_t rows = 0;
    std::string error;
    {
        // Only this thread writes the recorder, so nothing changes while the
        // file is written; the shared hold keeps the rule that readers hold it.
        const std::shared_lock<std::shared_mutex> read(FData);
        const TPlotTime origin =
            item.Origin ? *item.Origin : FRecorder.History().Earliest().value_or(0);
        try {
            rows = FRecorder.ExportCsv(item.Bytes, origin);
        } catch (const std::exception& e) {
            error = e.what();
            if (error.empty()) error = "Unable to write CSV file " + item.Bytes;
        }
    }
    // The lock is released by now, so a callback run directly on this thread may take it again.
    if (!item.Done) return;
    if (FPoster) {
        // Everything is copied into the closure, which may run after item and the locals are gone.
        FPoster([done = item.Done, rows, error] { done(rows, error); });
    } else {
        item.Done(rows, error);
    }
}
