/*
 * Turns frame options and small text files into checked setups, and drives a watch's timeouts from
 * a session loop. FrameWatchSetupOf takes its framing from FramingOf, adds check, decoder and
 * replies, then builds a trial watch so that a setup it refuses fails before the run. Both file
 * readers load the text through ReadSmallFile and put the path before a parser's message.
 * TWatchTimer joins a live watch to its loop, turning each wake-up request into a single pending
 * deadline.
 */
#include "cli/FrameRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace {

// Files of rules and registers are small; a bigger one is a mistake.
constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

std::string ReadSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("Cannot open file \"" + path + "\". " + std::strerror(errno));
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, so the read's error is saved first.
            const int error = errno;
            ::close(fd);
            throw std::runtime_error("Cannot read file \"" + path + "\". " + std::strerror(error));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // Checked after each read, so an endless source stops here too. The text passes the limit
        // by at most one 64 KiB buffer, and exactly 16 MiB is still accepted.
        if (text.size() > kMaxFileBytes) {
            ::close(fd);
            throw std::runtime_error("Cannot read file \"" + path + "\": larger than 16 MiB.");
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

TFramerSettings FramingOf(const std::string& frames, std::optional<double> gapMs,
                          const TComSettings& port) {
    TFramerSettings base;
    base.Line = LineTimingOf(port);
    if (frames == "gap") {
        if (!gapMs) throw std::runtime_error("--frames gap needs --gap MS");
        base.Mode = TFrameMode::IdleGap;
        // Rounded to whole nanoseconds before the range check: 1.5 ms gives 1500000, while
        // 0.0000004 ms rounds to 0 and is refused like a negative gap.
        base.Gap = std::chrono::nanoseconds(std::llround(*gapMs * 1e6));
        if (base.Gap->count() <= 0) throw std::runtime_error("--gap: the gap must be above 0 ms");
        return base;
    }
    if (gapMs) throw std::runtime_error("--gap is for --frames gap");
    const bool known = frames == "auto" || frames == "slip" || frames == "cobs" ||
                       frames.starts_with("gap:") || frames.starts_with("delim:") ||
                       frames.starts_with("fixed:");
    if (!known) {
        throw std::runtime_error("--frames: \"" + frames +
                                 "\" is not one of gap (with --gap MS), auto, slip, cobs, "
                                 "delim:HEX, fixed:N");
    }
    try {
        TFramerSettings s = ParseFramerSettings(frames == "auto" ? "gap:auto" : frames, base);
        TFramer check(s);  // settings it cannot run, such as "auto" without a rate
        return s;
    } catch (const EFramer& e) {
        throw std::runtime_error(std::string("--frames: ") + e.what());
    }
}

TFrameWatchSetup FrameWatchSetupOf(const TFrameOptions& o, const TComSettings& port,
                                   TReplySetup replies) {
    TFrameWatchSetup s;
    if (o.Frames.empty()) {
        s.Framing.Line = LineTimingOf(port);  // lines
    } else {
        s.Framing = FramingOf(o.Frames, o.GapMs, port);
    }
    if (!o.Check.empty()) {
        try {
            s.Check = ParseCheck(o.Check);
        } catch (const ECheck& e) {
            throw std::runtime_error(std::string("--check: ") + e.what());
        }
    }
    s.Decoder = o.Decode;
    s.Replies = std::move(replies);
    try {
        // Built only so that its constructor can refuse the setup; the caller makes its own watch
        // from the returned value.
        TFrameWatch check(s);
    } catch (const EFramer& e) {
        throw std::runtime_error(std::string("--decode: ") + e.what());
    }
    return s;
}

TReplySetup ReadRulesFile(const std::string& path) {
    const std::string text = ReadSmallFile(path);
    try {
        return ParseReplyFile(text);
    } catch (const EReplies& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

TRegisterTable ReadRegisterFile(const std::string& path) {
    std::string words;
    std::istringstream lines(ReadSmallFile(path));
    for (std::string line; std::getline(lines, line);) {
        words += line.substr(0, line.find('#'));
        // The space stands in for the newline, so words on neighbouring lines stay apart: "a b #
        // note" followed by "c" gives "a b  c ".
        words += ' ';
    }
    for (char& c : words) {
        // getline takes off only the newline, so a file with CRLF ends still has a carriage return
        // on each line.
        if (c == '\r') c = ' ';
    }
    try {
        return ParseRegisterTable(words);
    } catch (const EModbus& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

std::string FrameCountText(const TFrameWatch& watch) {
    const std::uint64_t n = watch.Frames();
    return std::to_string(n) + (n == 1 ? " frame (" : " frames (") + std::to_string(watch.Bad()) +
           " bad)";
}

TWatchTimer::TWatchTimer(TFrameWatch& watch, TSessionLoop& loop) : FWatch(watch), FLoop(loop) {
    FWatch.WakeAt = [this](std::chrono::nanoseconds at) {
        FLoop.Remove(FId);
        // The requested time counts from the clock's epoch: it is a moment, not a delay from now.
        const TSessionLoop::Clock::time_point due(
            std::chrono::duration_cast<TSessionLoop::Clock::duration>(at));
        FId = FLoop.AddDeadline(due, [this] {
            // Cleared before Tick: if Tick asks for another wake-up, WakeAt stores the new
            // deadline's id here, and clearing afterwards would lose it.
            FId = 0;
            FWatch.Tick();
        });
    };
}

TWatchTimer::~TWatchTimer() {
    // Both the hook and the deadline capture this, so neither may outlive the timer. The watch and
    // the loop are held by reference and must still exist here.
    FWatch.WakeAt = nullptr;
    FLoop.Remove(FId);
}
