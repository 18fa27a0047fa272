// kavlin-cli capture: received bytes as the window's view shows them, to
// stdout or a file.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cli/CaptureSink.h"
#include "cli/Commands.h"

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
    FILE* out = stdout;
    if (!o.Out.empty()) {
        out = std::fopen(o.Out.c_str(), "wb");
        if (!out) {
            std::fprintf(stderr, "Cannot open file \"%s\". %s\n", o.Out.c_str(),
                         std::strerror(errno));
            return kExitError;
        }
    }

    TCliRun run(settings);
    bool writeFailed = false;
    TCaptureSink sink(o.Hex, o.Timestamps, [&](std::string_view text) {
        if (writeFailed) return;
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
            writeFailed = true;
            run.Fail("Cannot write to " + (o.Out.empty() ? std::string("stdout") : o.Out) + ": " +
                     std::strerror(errno));
        }
    });
    // The end of the stream seen so far, long enough to find --until across chunks.
    std::string tail;
    bool found = false;
    run.Port.OnRxChar = [&](std::size_t n) {
        if (found) return;
        std::string bytes = run.Port.Read(n);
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
        if (!writeFailed && std::fflush(out) != 0) {
            writeFailed = true;
            run.Fail(std::string("Cannot write: ") + std::strerror(errno));
        }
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
        if (status == kExitOk && o.Until && !found) status = kExitLimits;
    }
    if (std::fflush(out) != 0 || (out != stdout && std::fclose(out) != 0)) {
        std::fprintf(stderr, "Cannot write to %s: %s\n", o.Out.empty() ? "stdout" : o.Out.c_str(),
                     std::strerror(errno));
        status = kExitError;
    }
    return status;
}
