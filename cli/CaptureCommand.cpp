// kavlin-cli capture: received bytes as the window's view shows them, or
// with --frames one line per frame as the window's frame view shows them, to
// stdout or a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "base/TimeOfDay.h"
#include "cli/CaptureSink.h"
#include "cli/Commands.h"
#include "cli/FrameRun.h"
#include "frames/FrameWatch.h"
#include "plot/PlotCsvStream.h"
#include "terminal/WriteOpen.h"

namespace {

// Received chunks to the sink, up to the --until text; a receive gap is a
// marked line at its place, as the window's view shows it.
class TCaptureConsumer : public TSessionConsumer {
  public:
    // feed, gap: where the bytes and receive gaps go (the view's lines, or CSV rows).
    using TFeed = std::function<void(std::string_view, TSessionTime)>;
    using TGap = std::function<void(std::uint64_t lost, TSessionTime)>;
    TCaptureConsumer(TCliRun& run, TFeed feed, TGap gap, std::optional<std::string> until,
                     std::function<bool()> written)
        : FRun(run),
          FFeed(std::move(feed)),
          FGap(std::move(gap)),
          FUntil(std::move(until)),
          FWritten(std::move(written)) {}

    bool Found() const { return FFound; }

    void OnChunk(std::string_view bytes, TSessionTime time) override {
        if (FFound) return;
        FRun.ByteCount += bytes.size();
        if (FUntil) {
            // The end of the stream seen so far, long enough to find the text across chunks.
            const std::size_t keep = FTail.size();
            FTail.append(bytes);
            const std::size_t at = FTail.find(*FUntil);
            if (at != std::string::npos) {
                // Everything up to the end of the text, nothing after it.
                bytes = bytes.substr(0, at + FUntil->size() - keep);
                FFound = true;
            } else if (FTail.size() > FUntil->size()) {
                FTail.erase(0, FTail.size() - (FUntil->size() - 1));
            }
        }
        FFeed(bytes, time);
        FWritten();
        if (FFound) FRun.Finish(kExitOk);
    }

    void OnEvent(const TSessionEvent& e) override {
        if (e.Kind != TSessionEvent::TKind::RxGap || FFound) return;
        FTail.clear();  // --until text does not match across the gap
        FGap(e.Lost, e.Time);
    }

  private:
    TCliRun& FRun;
    TFeed FFeed;
    TGap FGap;
    const std::optional<std::string> FUntil;
    std::function<bool()> FWritten;
    std::string FTail;
    bool FFound = false;
};

}  // namespace

int RunCapture(const TCliPortOptions& portOptions, const TCaptureOptions& o) {
    TComSettings settings;
    try {
        settings = ResolvePortSettings(portOptions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }
    if (o.Until && o.Until->empty()) {
        std::fprintf(stderr, "--until: the text must not be empty\n");
        return kExitError;
    }
    const bool framed = !o.Frames.Frames.empty();
    std::optional<TFrameWatchSetup> frameSetup;
    if (framed) {
        try {
            frameSetup = FrameWatchSetupOf(o.Frames, settings);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return kExitError;
        }
    }
    int out = STDOUT_FILENO;
    const std::string outName = o.Out.empty() ? std::string("stdout") : o.Out;
    if (!o.Out.empty()) {
        // Not through another user's link in a shared folder (terminal/WriteOpen.h).
        const TWriteOpen opened =
            OpenFileForWriting(o.Out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (opened.Fd < 0) {
            std::fprintf(stderr, "Cannot open file \"%s\". %s\n", o.Out.c_str(),
                         opened.Reason.c_str());
            return kExitError;
        }
        out = opened.Fd;
    }

    // The session stamps chunks and gaps with the capture's clock: the time
    // of day for the lines' stamps, a steady clock for CSV rows (their times
    // count from the start, also past midnight).
    const auto steadyMs = [] {
        return static_cast<TSessionTime>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
    };
    TCliRun run(settings, TSessionClocks{{},
                                         o.Csv ? std::function<TSessionTime()>(steadyMs)
                                               : std::function<TSessionTime()>(LocalTimeOfDayMs)});
    bool writeFailed = false;
    std::string pending;  // lines not yet written
    TCaptureSink sink(o.Hex, o.Timestamps, [&](std::string_view text) { pending += text; });
    TPlotCsvStream csv([&](std::string_view text) { pending += text; }, steadyMs());
    TCaptureConsumer::TFeed feed = [&](std::string_view b, TSessionTime t) { sink.Feed(b, t); };
    TCaptureConsumer::TGap gap = [&](std::uint64_t lost, TSessionTime t) { sink.Gap(lost, t); };
    if (o.Csv) {
        feed = [&](std::string_view b, TSessionTime t) { csv.Feed(b, t); };
        // Not a row: the line it cut is read with the bytes after the gap.
        gap = [](std::uint64_t lost, TSessionTime) {
            std::fprintf(stderr, "--- %llu bytes lost: receive buffer full\n",
                         static_cast<unsigned long long>(lost));
        };
    }
    // Writes the pending lines; a reader that takes nothing cannot hold up Ctrl+C.
    auto writePending = [&]() -> bool {
        if (writeFailed || pending.empty()) return !writeFailed;
        const bool ok = WriteOut(out, pending, run.StopRequested());
        pending.clear();
        if (!ok && errno != ECANCELED) {
            writeFailed = true;
            run.Fail("Cannot write to " + outName + ": " + std::strerror(errno));
        }
        return ok;
    };
    std::optional<TFrameWatch> watch;  // after the run: it leaves the session first
    std::optional<TWatchTimer> timer;
    if (framed) {
        watch.emplace(std::move(*frameSetup));
        // The frame view takes the chunks itself; capture only counts them,
        // watches for --until and marks a receive gap at its place.
        feed = [](std::string_view, TSessionTime) {};
        gap = [&](std::uint64_t lost, TSessionTime) {
            pending += "--- " + std::to_string(lost) + " bytes lost: receive buffer full\n";
        };
        watch->OnFrame = [&](const TFrameRecord& r) {
            pending += FrameLineText(r);
            pending += '\n';
            writePending();
        };
        watch->OnNotice = [](const std::string& text) {
            std::fprintf(stderr, "%s\n", text.c_str());
        };
        timer.emplace(*watch, run.Loop);
    }
    TCaptureConsumer capture(run, feed, gap, o.Until, writePending);
    if (framed) watch->Attach(&run.Session);  // frames before the --until check ends the run
    run.Session.Subscribe(&capture);
    int status = kExitError;
    if (run.Open()) {
        status = run.Run(o.Seconds.value_or(0));
        if (framed) {
            watch->Detach();  // the frame under way, unfinished
            std::fprintf(stderr, "%s\n", FrameCountText(*watch).c_str());
        } else if (!o.Csv) {
            sink.Finish();
        }
        // Ended without the text it waited for: outside the limits.
        if (status == kExitOk && o.Until && !capture.Found()) {
            if (run.TimedOut()) {
                std::fprintf(stderr, "The text \"%s\" did not arrive within %g seconds.\n",
                             o.Until->c_str(), o.Seconds.value_or(0));
            }
            status = kExitLimits;
        }
    }
    // The last, unfinished line (given up only when stopped and nobody reads).
    if (!writeFailed && !pending.empty() && !WriteOut(out, pending, run.StopRequested()) &&
        errno != ECANCELED) {
        std::fprintf(stderr, "Cannot write to %s: %s\n", outName.c_str(), std::strerror(errno));
        status = kExitError;
    }
    if (out != STDOUT_FILENO && ::close(out) != 0 && status != kExitError) {
        std::fprintf(stderr, "Cannot write to %s: %s\n", outName.c_str(), std::strerror(errno));
        status = kExitError;
    }
    return status;
}
