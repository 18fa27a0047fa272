// System calls for fault-injection tests: the real calls on a pseudo-terminal,
// with modem lines played by the test (a pty has none) and faults queued per
// call kind. Thread-safe: the port calls Read and Poll on its event thread.
#pragma once

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "serial/SysCalls.h"
#include "support/SpeedRequest.h"

class TFakeSysCalls : public TSysCalls {
  public:
    // One planned outcome of a call: fail with Error, or (Error 0) come back
    // short with at most Limit bytes, or (Poll) wake with nothing.
    struct TFault {
        int Error = 0;
        std::size_t Limit = 0;
    };

    // Modem lines as TIOCM_ bits; when false, line requests answer ENOTTY
    // as on a plain pty.
    std::atomic<bool> HasLines{true};
    std::atomic<int> Lines{0};              // input lines the device shows
    std::atomic<int> Outputs{0};            // DTR/RTS as set by the port
    std::atomic<int> LineGetError{0};       // errno for TIOCMGET, 0: works
    std::atomic<int> LineSetError{0};       // errno for TIOCMBIS/BIC, 0: works
    std::atomic<int> BreakError{0};         // errno for TIOCSBRK, 0: works
    std::atomic<std::size_t> LineSets{0};   // TIOCMBIS/BIC calls
    std::atomic<std::size_t> LineGets{0};   // TIOCMGET calls
    std::atomic<std::size_t> Breaks{0};     // TIOCSBRK calls
    std::atomic<std::size_t> BreakEnds{0};  // TIOCCBRK calls
    std::atomic<std::size_t> Polls{0};
    std::atomic<std::size_t> Reads{0};

    // Line-change counters (TIOCGICOUNT) and waiting (TIOCMIWAIT), as a UART
    // driver offers them; off, both answer ENOTTY as on a pty.
    std::atomic<bool> CanCount{false};
    std::atomic<bool> CanWait{false};
    std::atomic<std::uint32_t> CountCTS{0}, CountRing{0};
    std::atomic<int> Waiting{0};        // threads inside TIOCMIWAIT now
    std::atomic<std::size_t> Waits{0};  // TIOCMIWAIT calls
    // The output queue (TIOCOUTQ) and line status (TIOCSERGETLSR) a UART
    // driver shows; -1: the real answer (a pty: 0 and ENOTTY).
    std::atomic<int> OutQueue{-1};
    std::atomic<int> LineStatus{-1};
    // The line speed (termios2): errno for setting it (0: works), and the
    // rate reading it back reports, as a driver that makes another rate
    // than asked for (-1: the real answer).
    std::atomic<int> SpeedSetError{0};
    std::atomic<long> SpeedReadBack{-1};
    // The device looks like a UART (a serial port's major number) rather than
    // the pseudo-terminal it is: a port then marks breaks on it.
    std::atomic<bool> LooksLikeUart{false};
    // Ends one TIOCMIWAIT (as a line change does).
    void SignalLineChange() { (void)!::write(FWake[1], "x", 1); }

    TFakeSysCalls() { (void)!pipe(FWake); }
    ~TFakeSysCalls() override {
        ::close(FWake[0]);
        ::close(FWake[1]);
    }

    void FailRead(TFault f) { Queue(FReads, f); }
    // Bytes the next reads hand out before the device's own, as a driver
    // delivers them (a break marked FF 00 00, say). A poll for input sees them.
    void InjectRead(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(FLock);
        FInjected += bytes;
    }
    void FailWrite(TFault f) { Queue(FWrites, f); }
    // A poll of the port's device that wakes reporting input but finds nothing
    // (Error 0), or fails with Error.
    void FailPoll(TFault f) { Queue(FPolls, f); }

    ssize_t Read(int fd, void* data, std::size_t n) override {
        ++Reads;
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (!FInjected.empty()) {
                const std::size_t take = std::min(n, FInjected.size());
                std::memcpy(data, FInjected.data(), take);
                FInjected.erase(0, take);
                return static_cast<ssize_t>(take);
            }
        }
        TFault f;
        if (Next(FReads, f)) {
            if (f.Error != 0) {
                errno = f.Error;
                return -1;
            }
            n = std::min(n, f.Limit);
        }
        return TSysCalls::Read(fd, data, n);
    }

    ssize_t Write(int fd, const void* data, std::size_t n) override {
        TFault f;
        if (Next(FWrites, f)) {
            if (f.Error != 0) {
                errno = f.Error;
                return -1;
            }
            n = std::min(n, f.Limit);
        }
        return TSysCalls::Write(fd, data, n);
    }

    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        ++Polls;
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (!FInjected.empty() && count > 0 && (fds[0].events & POLLIN) != 0) {
                for (nfds_t i = 0; i < count; ++i) fds[i].revents = i == 0 ? POLLIN : 0;
                return 1;
            }
        }
        TFault f;
        if (Next(FPolls, f)) {
            if (f.Error != 0) {
                errno = f.Error;
                return -1;
            }
            for (nfds_t i = 0; i < count; ++i) {
                fds[i].revents = i == 0 ? (fds[i].events & (POLLIN | POLLOUT)) : 0;
            }
            return 1;
        }
        return TSysCalls::Poll(fds, count, timeoutMs);
    }

    int Ioctl(int fd, unsigned long request, void* arg) override {
        switch (request) {
            case TIOCMBIS:
            case TIOCMBIC:
                ++LineSets;
                if (!HasLines) return Fail(ENOTTY);
                if (LineSetError) return Fail(LineSetError);
                if (request == TIOCMBIS) {
                    Outputs |= *static_cast<int*>(arg);
                } else {
                    Outputs &= ~*static_cast<int*>(arg);
                }
                return 0;
            case TIOCMGET:
                ++LineGets;
                if (!HasLines) return Fail(ENOTTY);
                if (LineGetError) return Fail(LineGetError);
                *static_cast<int*>(arg) = Lines.load() | Outputs.load();
                return 0;
            case TIOCGICOUNT: {
                if (!CanCount) return Fail(ENOTTY);
                auto* c = static_cast<serial_icounter_struct*>(arg);
                *c = serial_icounter_struct{};
                c->cts = static_cast<int>(CountCTS.load());
                c->rng = static_cast<int>(CountRing.load());
                return 0;
            }
            case TIOCMIWAIT: {
                ++Waits;
                if (!CanWait) return Fail(ENOTTY);
                ++Waiting;
                pollfd p{FWake[0], POLLIN, 0};
                const int r = ::poll(&p, 1, -1);  // a signal ends it with EINTR
                const int err = errno;
                char b;
                if (r > 0) (void)!::read(FWake[0], &b, 1);
                --Waiting;
                return r > 0 ? 0 : Fail(err);
            }
            case TIOCOUTQ:
                if (OutQueue < 0) break;
                *static_cast<int*>(arg) = OutQueue;
                return 0;
            case TIOCSERGETLSR:
                if (LineStatus < 0) break;
                *static_cast<unsigned int*>(arg) = static_cast<unsigned int>(LineStatus.load());
                return 0;
            case TIOCSBRK:
                ++Breaks;
                if (BreakError) return Fail(BreakError);
                break;
            case TIOCCBRK:
                ++BreakEnds;
                break;
            default:
                switch (SpeedRequestOf(request)) {
                    case TSpeedRequest::Set:
                        if (SpeedSetError) return Fail(SpeedSetError);
                        break;
                    case TSpeedRequest::Get: {
                        const int r = TSysCalls::Ioctl(fd, request, arg);
                        if (r == 0 && SpeedReadBack >= 0)
                            SetSpeedIn(arg, static_cast<unsigned>(SpeedReadBack.load()));
                        return r;
                    }
                    case TSpeedRequest::None:
                        break;
                }
                break;
        }
        return TSysCalls::Ioctl(fd, request, arg);
    }

    int Fstat(int fd, struct stat* st) override {
        const int r = TSysCalls::Fstat(fd, st);
        if (r == 0 && LooksLikeUart) st->st_rdev = makedev(4, 64);  // /dev/ttyS0
        return r;
    }

  private:
    static int Fail(int err) {
        errno = err;
        return -1;
    }
    void Queue(std::deque<TFault>& q, TFault f) {
        std::lock_guard<std::mutex> lock(FLock);
        q.push_back(f);
    }
    bool Next(std::deque<TFault>& q, TFault& f) {
        std::lock_guard<std::mutex> lock(FLock);
        if (q.empty()) return false;
        f = q.front();
        q.pop_front();
        return true;
    }

    std::mutex FLock;
    std::deque<TFault> FReads, FWrites, FPolls;
    std::string FInjected;
    int FWake[2] = {-1, -1};
};
