// TLoopOutput: lines of text for a descriptor (kavlin-cli tap's stdout),
// written from the loop's thread without ever waiting for the reader, so a
// terminal paused with Ctrl+S, a pager nobody pages or a pipeline whose
// reader hangs cannot hold what else runs on that loop (the tap passing bytes
// between its ports).
//
// Writing. A line joins a buffer and goes out at the loop's next turn (lines
// added in one turn go out in one write), at most kWriteStep bytes a turn,
// as much as the descriptor takes without waiting; the rest waits for the
// descriptor to say it has room (a watch on the loop). How a write is kept
// from waiting depends on what the descriptor is:
//   - a regular file or block device takes everything: written as it is;
//   - anything else (a terminal, a pipe, /dev/null): written through a
//     descriptor of its own, opened non-blocking (/proc/self/fd/N on Linux:
//     the same terminal or pipe, while the flags of the one the shell shares
//     stay as they are);
//   - where that cannot be opened (a socket, a pseudo-terminal's master,
//     another system): a write only once poll says there is room, of at
//     most PIPE_BUF bytes (what a pipe then takes without waiting).
//
// Falling behind. While more than the limit waits, new lines are left out
// (and not even made: Add does not call its append). Once everything that
// waited is written, one line made by BehindLine(count) says how many were
// left out, at their place, and lines are kept again. LeftOut() counts them
// all, for the owner's summary.
//
// Failure. A write that fails otherwise than "try again" (the reader closed
// the pipe, a full disk) calls OnError(errno) once; from then on nothing is
// written or kept.
//
// Threading: every member on the loop's thread; the loop must outlive this.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "serial/PortHost.h"

class TLoopOutput {
  public:
    static constexpr std::size_t kDefaultLimit = std::size_t{8} << 20;
    static constexpr std::size_t kWriteStep = std::size_t{256} << 10;

    // fd is not owned (nor closed). limit: bytes that may wait (at least one line is kept).
    TLoopOutput(TPortHost& loop, int fd, std::size_t limit = kDefaultLimit);
    ~TLoopOutput();
    TLoopOutput(const TLoopOutput&) = delete;
    TLoopOutput& operator=(const TLoopOutput&) = delete;

    // Adds a line: append(buffer) appends its text, line end included, to
    // the buffer it is given (called only when the line is kept).
    template <class TAppend>
    requires std::invocable<TAppend&, std::string&>
    void Add(TAppend&& append) {
        if (!Keeps()) return;
        append(FBuffer);
        Written();
    }
    void Add(std::string_view line) {
        Add([line](std::string& b) { b.append(line); });
    }

    // At the end: writes what waits (and the line for lines left out),
    // waiting for the reader until done, or until stop is set (then only
    // what it takes at once). True when everything was written. Nothing is
    // kept after it.
    bool Finish(const std::atomic<bool>& stop);

    std::size_t Waiting() const { return FBuffer.size() - FFrom; }
    std::uint64_t LeftOut() const { return FLeftOutTotal; }
    bool Failed() const { return FFailed; }

    std::function<std::string(std::uint64_t lines)> BehindLine;
    std::function<void(int error)> OnError;

  private:
    enum class TMode { Direct, NonBlocking, PollFirst };
    bool Keeps();    // whether the next line is kept (counts it when not)
    void Written();  // a line was appended: a write at the next turn
    void Post();
    void Turn();
    // One write of at most `most` bytes; the bytes it took, or -1 when the
    // descriptor takes nothing now (errors are reported and give 0).
    long WriteSome(std::size_t most);
    void WatchRoom(bool on);
    void Fail(int error);
    void CaughtUp();

    TPortHost& FLoop;
    int FFd;          // the owner's
    int FOwnFd = -1;  // the non-blocking one opened for it
    TMode FMode = TMode::Direct;
    std::size_t FLimit;
    std::string FBuffer;
    std::size_t FFrom = 0;  // written up to here
    bool FPosted = false;
    TPortHost::TId FWatch = 0;
    std::uint64_t FLeftOut = 0;  // since the last line that was kept
    std::uint64_t FLeftOutTotal = 0;
    bool FFailed = false;
    bool FFinished = false;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};
