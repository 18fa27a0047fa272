// kavlin-cli capture: received bytes as the window's view shows them, to
// stdout or a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cli/CaptureSink.h"
#include "cli/Commands.h"
#include "terminal/WriteOpen.h"

namespace {

// Local wall-clock milliseconds (the view uses the time of day).
TRxTime LocalNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    return static_cast<TRxTime>(
        static_cast<long long>((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 +
        ms);
}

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

    TCliRun run(settings);
    bool writeFailed = false;
    std::string pending;  // lines not yet written
    TCaptureSink sink(o.Hex, o.Timestamps, [&](std::string_view text) { pending += text; });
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
    // The end of the stream seen so far, long enough to find --until across chunks.
    std::string tail;
    bool found = false;
    run.Port.OnRxChar = [&](std::size_t n) {
        if (found) return;
        std::string bytes = run.Port.Read(n);
        run.ByteCount += bytes.size();
        if (o.Until) {
            const std::size_t keep = tail.size();
            tail += bytes;
            const std::size_t at = tail.find(*o.Until);
            if (at != std::string::npos) {
                // Everything up to the end of the text, nothing after it.
                bytes.resize(at + o.Until->size() - keep);
                found = true;
            } else if (tail.size() > o.Until->size()) {
                tail.erase(0, tail.size() - (o.Until->size() - 1));
            }
        }
        sink.Feed(bytes, LocalNow());
        writePending();
        if (found) run.Finish(kExitOk);
    };
    // Dropped bytes are marked where they were lost, as the window's view does.
    run.Port.OnRxGap = [&](std::uint64_t lost) {
        if (found) return;
        tail.clear();  // --until text does not match across the gap
        sink.Gap(lost, LocalNow());
    };
    run.Port.OnError = [&](const EComPort& e) {
        if (EndsRun(e)) {
            run.Fail(e.what());
        } else {
            std::fprintf(stderr, "%s\n", e.what());
        }
    };
    int status = kExitError;
    if (run.Open()) {
        status = run.Run(o.Seconds.value_or(0));
        sink.Finish();
        // Ended without the text it waited for: outside the limits.
        if (status == kExitOk && o.Until && !found) {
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
