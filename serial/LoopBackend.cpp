/*
 * Carries written bytes through a socket pair so that they come back as received data, and models
 * the modem lines as two flags with change counters. Open creates the pair and resets the lines;
 * Write feeds FOut, while Read, Purge and OutputPending work on FIn. FLock guards the flags and
 * counters.
 */
#include "serial/LoopBackend.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "serial/ComError.h"

namespace {
constexpr int kBuffer = 256 * 1024;
}

void TLoopBackend::Open(const TComSettings& s) {
    (void)s;
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
        throw EComPort(TComErrorKind::Open, ComMsg::Open, errno, s.Port);
    }
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &kBuffer, sizeof kBuffer);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &kBuffer, sizeof kBuffer);
    // Makes the pair one-way: data can only travel from FOut to FIn.
    shutdown(pair[0], SHUT_WR);
    FIn = pair[0];
    FOut = pair[1];
    std::lock_guard<std::mutex> lock(FLock);
    FDTR = false;
    FRTS = false;
    FCounts = {};
}

void TLoopBackend::Close() noexcept {
    for (int* fd : {&FIn, &FOut}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

int TLoopBackend::Purge() {
    char buf[4096];
    // Ends when the queue is empty (recv gives -1) or the write end is closed (0).
    while (recv(FIn, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    return 0;
}

long TLoopBackend::Read(char* data, std::size_t n) {
    const ssize_t r = recv(FIn, data, n, MSG_DONTWAIT);
    // A result of 0 means the stream has ended; it becomes -EIO below because 0 tells the caller
    // that nothing is waiting.
    if (r > 0) return r;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return r < 0 ? -errno : -EIO;
}

long TLoopBackend::Write(const char* data, std::size_t n) {
    // MSG_NOSIGNAL turns a closed read end into an EPIPE result instead of a SIGPIPE that could
    // end the program.
    const ssize_t w = send(FOut, data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w >= 0) return w;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -errno;
}

std::optional<std::size_t> TLoopBackend::OutputPending() const {
    if (FIn < 0) return std::nullopt;
    int n = 0;
    if (ioctl(FIn, FIONREAD, &n) != 0) return std::nullopt;
    return static_cast<std::size_t>(n > 0 ? n : 0);
}

int TLoopBackend::SetLine(int bit, bool on) {
    std::lock_guard<std::mutex> lock(FLock);
    // Only a real change counts: setting DTR on twice raises DSR and RLSD by one each, not two.
    if (bit == TIOCM_DTR && on != FDTR) {
        FDTR = on;
        ++FCounts.DSR;
        ++FCounts.RLSD;
    } else if (bit == TIOCM_RTS && on != FRTS) {
        FRTS = on;
        ++FCounts.CTS;
    }
    return 0;
}

int TLoopBackend::GetLines(int& status) {
    std::lock_guard<std::mutex> lock(FLock);
    status = (FDTR ? TIOCM_DTR | TIOCM_DSR | TIOCM_CD : 0) | (FRTS ? TIOCM_RTS | TIOCM_CTS : 0);
    return 0;
}

int TLoopBackend::GetCounts(TLineCounts& counts) {
    std::lock_guard<std::mutex> lock(FLock);
    counts = FCounts;
    return 0;
}

int TLoopBackend::WaitLineChange() {
    return ENOTTY;
}

int TLoopBackend::SetBreak(bool on) {
    // A loop-back plug carries a break as a pause in the data: nothing to return.
    (void)on;
    return 0;
}
