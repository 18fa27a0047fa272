/*
 * Sends queued writes, breaks and one file through a port that takes only what it can at the
 * moment. Step is the engine: it makes a waiting foreground job current, or else the next file
 * block, writes it unit by unit, and returns what to wait for whenever it cannot go on. Position
 * and start time live in the current job, so the next Step resumes where the last one stopped.
 * Stop and Fail clear the queue before they call back to the owner.
 */
#include "terminal/SendQueue.h"

#include <algorithm>
#include <exception>

unsigned PaceDelayAfter(const TPacing& pacing, std::string_view data, std::size_t i) {
    const char c = data[i];
    // In "A\r\nB" with delays of 10 and 50 ms, the pauses after A, CR and LF are 10, 10 and 60 ms:
    // the pair counts as one line end.
    const bool lineEnd = c == '\n' || (c == '\r' && (i + 1 >= data.size() || data[i + 1] != '\n'));
    return pacing.CharDelayMs + (lineEnd ? pacing.LineDelayMs : 0);
}

std::string FailureMessage(const TSendFailure& f) {
    std::string m;
    if (f.TimedOut) {
        m = "Write time-out: " + std::to_string(f.Written) + " of " + std::to_string(f.Size) +
            " bytes went out.";
    } else {
        m = f.Error;
    }
    if (f.FileBytes) {
        m +=
            "\nSend File stopped: " + std::to_string(*f.FileBytes) + " bytes of the file went out.";
    }
    if (f.Dropped == 1) m += "\n1 waiting write was not sent.";
    if (f.Dropped > 1) m += "\n" + std::to_string(f.Dropped) + " waiting writes were not sent.";
    return m;
}

std::string ProgressText(std::uint64_t sent, std::optional<std::uint64_t> total,
                         std::uint64_t elapsedMs) {
    if (!total) return std::to_string(sent) + " bytes";
    std::string s = std::to_string(sent) + " of " + std::to_string(*total) + " bytes";
    if (elapsedMs < 500) return s;
    const std::uint64_t rate = sent * 1000 / elapsedMs;
    s += ", " + std::to_string(rate) + " bytes/s";
    // Keeps the division below from a zero rate and the unsigned subtraction from wrapping when
    // more than the total was sent.
    if (rate == 0 || sent >= *total) return s;
    // With 1000 of 2500 bytes sent in 1000 ms the rate is 1000, and (1500 + 999) / 1000 gives 2,
    // shown as "0:02 left".
    const std::uint64_t left = (*total - sent + rate - 1) / rate;  // seconds, rounded up
    const std::uint64_t h = left / 3600, m = left / 60 % 60, sec = left % 60;
    auto two = [](std::uint64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    s += ", " + (h ? std::to_string(h) + ":" + two(m) : std::to_string(m)) + ":" + two(sec) +
         " left";
    return s;
}

void TSendQueue::Add(std::string bytes, bool paced, std::function<void()> done) {
    if (bytes.empty()) {
        if (done) done();
        return;
    }
    TJob j;
    j.Bytes = std::move(bytes);
    j.Paced = paced;
    j.Done = std::move(done);
    FFore.push_back(std::move(j));
}

void TSendQueue::AddBreak(unsigned ms, std::function<void()> done) {
    TJob j;
    j.BreakMs = ms;
    j.Done = std::move(done);
    FFore.push_back(std::move(j));
}

bool TSendQueue::StartFile(TFileBlocks blocks, std::uint64_t now) {
    if (FFile) return false;
    FFile = TFile{std::move(blocks), now, 0, false};
    return true;
}

void TSendQueue::CancelFile() {
    // Only a mark: Step looks at it when no job is current and no foreground write waits.
    if (FFile) FFile->Cancelled = true;
}

std::size_t TSendQueue::Stop(TFileEnd::TKind fileEnd) {
    // A foreground job already under way counts as dropped, even if part of it went out; a file
    // block does not.
    std::size_t dropped = FFore.size() + (FCur && !FCur->InFile ? 1 : 0);
    FFore.clear();
    FCur.reset();
    FNotBefore = 0;
    if (FFile) EndFile(fileEnd);
    return dropped;
}

void TSendQueue::EndFile(TFileEnd::TKind kind, std::string error) {
    // The result is copied before FFile is reset, and the reset comes before the callback, so
    // OnFileEnd finds no file running and may start another.
    const TFileEnd end{kind, FFile->Sent, std::move(error)};
    FFile.reset();
    if (OnFileEnd) OnFileEnd(end);
}

void TSendQueue::Fail(bool timedOut, std::string error) {
    TSendFailure f;
    f.TimedOut = timedOut;
    f.Error = std::move(error);
    if (FCur) {
        f.Written = FCur->Pos;
        f.Size = FCur->Bytes.size();
        f.InFile = FCur->InFile;
    }
    // Read before EndFile below, which discards the file and its count.
    if (FFile) f.FileBytes = FFile->Sent;
    f.Dropped = FFore.size();
    FFore.clear();
    FCur.reset();
    FNotBefore = 0;
    if (FFile) EndFile(TFileEnd::TKind::Failed);
    if (OnFailed) OnFailed(f);
}

TSendQueue::TWait TSendQueue::Step(std::uint64_t now) {
    // Shared by all jobs handled in this call, so many small writes cannot hold the thread longer
    // than one large one.
    std::size_t budget = kStepBytes;
    for (;;) {
        if (!FCur) {
            if (!FFore.empty()) {
                FCur = std::move(FFore.front());
                FFore.pop_front();
            } else if (FFile) {
                if (FFile->Cancelled) {
                    EndFile(TFileEnd::TKind::Cancelled);
                    // OnFileEnd may have queued writes or started a file, so the choice of the
                    // next job begins anew.
                    continue;
                }
                std::string block, error;
                switch (FFile->Blocks.Take(block, error)) {
                    case TFileBlocks::TState::Wait:
                        return {};
                    case TFileBlocks::TState::End:
                        EndFile(TFileEnd::TKind::Done);
                        continue;
                    case TFileBlocks::TState::Error:
                        EndFile(TFileEnd::TKind::ReadError, std::move(error));
                        continue;
                    case TFileBlocks::TState::Block:
                        break;
                }
                if (block.empty()) continue;
                TJob j;
                j.Bytes = std::move(block);
                j.Paced = true;  // pacing off means no delays
                j.InFile = true;
                FCur = std::move(j);
            } else {
                return {};
            }
        }
        TJob& job = *FCur;
        const bool paced = job.Paced && FPacing.Active();
        // The pause after a paced byte outlives its job: it also holds back a following unpaced
        // write or break.
        if (now < FNotBefore) return {.Again = false, .Writable = false, .At = FNotBefore};

        // Tests that a duration is present, not that it is nonzero, so a break of 0 ms is still
        // sent.
        if (job.BreakMs) {
            // The break holds the line for its duration: nothing goes out meanwhile.
            if (!job.UnitStart) {
                try {
                    FPort.SendBreak(*job.BreakMs);
                } catch (const std::exception& e) {
                    // Fail resets FCur, which leaves job dangling, so Step must return at once.
                    Fail(false, e.what());
                    return {};
                }
                // Marks the break as sent; later Steps only wait for its end and do not send it
                // again.
                job.UnitStart = now;
            }
            const std::uint64_t end = *job.UnitStart + *job.BreakMs;
            if (now < end) return {.Again = false, .Writable = false, .At = end};
        } else {
            if (!job.UnitStart) {
                job.UnitStart = now;
                // Fixed when the unit starts, so a unit taken in several writes keeps its end.
                job.UnitEnd = paced ? job.Pos + 1 : job.Bytes.size();
            }
            const std::size_t chunk = std::min(job.UnitEnd - job.Pos, budget);
            std::size_t n = 0;
            try {
                // The clamp keeps Pos within the unit and budget from wrapping below zero.
                n = std::min(FPort.TryWrite(job.Bytes.data() + job.Pos, chunk), chunk);
            } catch (const std::exception& e) {
                Fail(false, e.what());
                return {};
            }
            job.Pos += n;
            if (job.InFile) FFile->Sent += n;
            budget -= n;
            if (job.Pos < job.UnitEnd) {
                // The device took all it was offered, so the budget set the limit: of 20000
                // unpaced bytes, 16384 go now and 3616 are left for the next Step.
                if (n == chunk)
                    return {
                        .Again = true, .Writable = false, .At = {}};  // the step's share is used up
                const std::size_t unitSize = paced ? 1 : job.Bytes.size();
                // Counted from the first attempt and not extended by partial progress: 5 unpaced
                // bytes first tried at 2000 are due by 3500. As the check follows the write, a
                // late Step that gets the rest out still succeeds.
                const std::uint64_t due = *job.UnitStart + WriteTimeoutMs(unitSize);
                if (now >= due) {
                    Fail(true, {});
                    return {};
                }
                return {.Again = false, .Writable = true, .At = due};
            }
            // Gives the next unit its own deadline.
            job.UnitStart.reset();
            if (paced) FNotBefore = now + PaceDelayAfter(FPacing, job.Bytes, job.Pos - 1);
            if (job.Pos < job.Bytes.size()) {
                if (budget == 0) return {.Again = true, .Writable = false, .At = {}};
                continue;
            }
        }
        // The callback is moved out and the job removed first, so done may add jobs or stop the
        // queue; a job it adds can go out in this same Step.
        std::function<void()> done = std::move(job.Done);
        FCur.reset();
        if (done) done();
        if (budget == 0) return {.Again = true, .Writable = false, .At = {}};
    }
}
