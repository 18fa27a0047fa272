/*
 * Writes buffered output to a descriptor in steps on a loop, so that a slow reader of a pipe or
 * terminal does not hold the loop up. Keeps decides whether new output may be buffered, and
 * Written posts a Turn, which writes one step and then posts itself again or waits for room. While
 * the buffer is too full, output is counted instead of kept, and CaughtUp adds a line with that
 * count once the buffer has drained. Finish writes the rest outside the loop and closes the object
 * to further output.
 */
#include "cli/LoopOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>

namespace {

// A descriptor of its own for fd, opened non-blocking, or -1 where there is
// none to be had (see the header).
int OpenNonBlocking(int fd, const struct stat& st) {
#ifdef __linux__
    // A pseudo-terminal's master opened again by name would be a new pair.
    const bool master = S_ISCHR(st.st_mode) && major(st.st_rdev) == 5 && minor(st.st_rdev) == 2;
    if (master || S_ISSOCK(st.st_mode)) return -1;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // A fresh open has status flags of its own, so O_NONBLOCK does not spread to others that share
    // fd, such as the parent shell.
    const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0) return -1;
    struct stat same {};
    // Device and inode must match, or the output would go to something other than fd.
    if (::fstat(own, &same) != 0 || same.st_dev != st.st_dev || same.st_ino != st.st_ino) {
        ::close(own);
        return -1;
    }
    return own;
#else
    (void)fd;
    (void)st;
    return -1;
#endif
}

}  // namespace

TLoopOutput::TLoopOutput(TPortHost& loop, int fd, std::size_t limit)
    : FLoop(loop), FFd(fd), FLimit(std::max<std::size_t>(limit, 1)) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        FMode = TMode::PollFirst;  // the first write says what is wrong
        return;
    }
    // Non-blocking mode and poll have no useful effect on regular files and block devices, so
    // these are written as they are.
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return;  // Direct
    FOwnFd = OpenNonBlocking(fd, st);
    FMode = FOwnFd >= 0 ? TMode::NonBlocking : TMode::PollFirst;
}

TLoopOutput::~TLoopOutput() {
    *FAlive = false;
    WatchRoom(false);
    if (FOwnFd >= 0) ::close(FOwnFd);
}

bool TLoopOutput::Keeps() {
    if (FFailed || FFinished) return false;
    // Once one piece is left out, all later ones are too until the buffer empties, even if room
    // appears earlier. This keeps the gap in one place, where its count line will stand. The limit
    // is tested before adding, so the last piece kept may pass it.
    if (FLeftOut > 0 || Waiting() >= FLimit) {
        ++FLeftOut;
        ++FLeftOutTotal;
        return false;
    }
    return true;
}

void TLoopOutput::Written() {
    if (FWatch == 0) Post();  // while watched, the watch says when there is room
}

void TLoopOutput::Post() {
    if (FPosted) return;
    FPosted = true;
    FLoop.Post([this, alive = FAlive] {
        if (*alive) Turn();
    });
}

void TLoopOutput::Turn() {
    FPosted = false;
    if (FFailed || FFinished || Waiting() == 0) return;
    const std::size_t asked = std::min(Waiting(), kWriteStep);
    const long n = WriteSome(asked);
    if (FFailed) return;
    if (n < 0) {
        WatchRoom(true);
        return;
    }
    FFrom += static_cast<std::size_t>(n);
    if (Waiting() == 0) {
        FBuffer.clear();  // keeps its room
        FFrom = 0;
        WatchRoom(false);
        CaughtUp();
        return;
    }
    // Erasing moves the unwritten rest to the front, so it waits until at least half the buffer is
    // written; the bytes moved then never outnumber those removed.
    if (FFrom >= kWriteStep && FFrom >= FBuffer.size() / 2) {
        FBuffer.erase(0, FFrom);
        FFrom = 0;
    }
    // Took less than asked: full for now (a poll-first write took its most).
    if (static_cast<std::size_t>(n) < asked && FMode == TMode::NonBlocking) {
        WatchRoom(true);
    } else {
        WatchRoom(false);
        Post();
    }
}

long TLoopOutput::WriteSome(std::size_t most) {
    const int fd = FOwnFd >= 0 ? FOwnFd : FFd;
    if (FMode == TMode::PollFirst) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 0) == 0) return -1;
        most = std::min<std::size_t>(most, PIPE_BUF);  // taken whole once poll said room
    }
    const ssize_t n = ::write(fd, FBuffer.data() + FFrom, most);
    if (n >= 0) return static_cast<long>(n);
    // -1 means no room for now. An interrupted write gives 0 and is simply tried again; a real
    // failure also gives 0, so callers test FFailed first.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    if (errno != EINTR) Fail(errno);
    return 0;
}

void TLoopOutput::WatchRoom(bool on) {
    if (on == (FWatch != 0)) return;
    if (!on) {
        FLoop.Remove(FWatch);
        FWatch = 0;
        return;
    }
    FWatch = FLoop.WatchFd(FOwnFd >= 0 ? FOwnFd : FFd, POLLOUT, [this, alive = FAlive](short) {
        if (*alive) Turn();
    });
}

void TLoopOutput::Fail(int error) {
    if (FFailed) return;
    FFailed = true;
    WatchRoom(false);
    // With the buffer empty and FFailed set, nothing more is kept or written, and OnError is
    // called at most once.
    FBuffer.clear();
    FFrom = 0;
    if (OnError) OnError(error);
}

void TLoopOutput::CaughtUp() {
    if (FLeftOut == 0) return;
    // Reset before the line is added, so Keeps accepts output again right behind it.
    const std::uint64_t count = std::exchange(FLeftOut, 0);
    if (!BehindLine) return;
    FBuffer += BehindLine(count);
    Written();
}

bool TLoopOutput::Finish(const std::atomic<bool>& stop) {
    if (FFinished) return Waiting() == 0 && !FFailed;
    WatchRoom(false);
    if (FFailed) {
        FFinished = true;
        return false;
    }
    if (FLeftOut > 0 && BehindLine) FBuffer += BehindLine(FLeftOut);
    FLeftOut = 0;
    FFinished = true;
    const int fd = FOwnFd >= 0 ? FOwnFd : FFd;
    while (Waiting() > 0) {
        const long n = WriteSome(std::min(Waiting(), kWriteStep));
        if (FFailed) return false;
        if (n > 0) {
            FFrom += static_cast<std::size_t>(n);
            continue;
        }
        // Once stopped, only a reader that takes bytes now gets them.
        if (stop) return false;
        // The 100 ms limit brings the loop back to look at stop even when the reader takes
        // nothing.
        pollfd p{fd, POLLOUT, 0};
        (void)::poll(&p, 1, 100);
    }
    FBuffer.clear();
    FFrom = 0;
    return true;
}
