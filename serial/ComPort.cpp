#include "serial/ComPort.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <deque>
#include <system_error>
#include <vector>

#include "serial/PortBackend.h"
#include "serial/RxStore.h"
#include "serial/SysCalls.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kLinePollInterval{20};
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
// Most bytes the event thread reads before it looks at its wake-up pipe again.
constexpr std::size_t kReadBurst = std::size_t{1} << 20;
// A device that keeps reporting input but never yields a byte is treated as gone
// rather than letting the event thread spin on it.
constexpr int kMaxEmptyWakeups = 1000;

// The modem-line requests of a device without modem lines (a pseudo-terminal,
// say) answer with one of these.
bool NoModemLines(int err) {
    return err == ENOTTY || err == EINVAL;
}

// Errors of a device that has gone away (unplugged, hung up).
bool DeviceGone(int err) {
    return err == EIO || err == ENXIO || err == ENODEV || err == EPIPE || err == ECONNRESET;
}

TModemLines LinesFromStatus(int status) {
    TModemLines lines;
    lines.CTS = (status & TIOCM_CTS) != 0;
    lines.DSR = (status & TIOCM_DSR) != 0;
    lines.Ring = (status & TIOCM_RI) != 0;
    lines.RLSD = (status & TIOCM_CD) != 0;
    return lines;
}

std::string Message(const std::string& text, int code, const std::string& port,
                    const std::string& hint) {
    std::string m = text;
    if (!port.empty()) {
        m += ' ';
        m += port;
    }
    m += ": " + std::generic_category().message(code) + " (error code: " + std::to_string(code) +
         ")";
    if (!hint.empty()) {
        m += '\n';
        m += hint;
    }
    return m;
}

// The signal that interrupts a thread waiting in TIOCMIWAIT at close. Its
// handler does nothing; installed once, and only where nobody else uses the
// signal (otherwise lines are polled only).
int LineWakeSignal() {
    static const int sig = [] {
        const int s = SIGRTMIN + 7;
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) {
            return 0;
        }
        struct sigaction act {};
        act.sa_handler = [](int) {};
        sigemptyset(&act.sa_mask);
        act.sa_flags = 0;  // no restart: the wait returns EINTR
        return sigaction(s, &act, nullptr) == 0 ? s : 0;
    }();
    return sig;
}

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

}  // namespace

EComPort::EComPort(TComErrorKind kind, const std::string& text, int code, const std::string& port,
                   const std::string& hint, std::size_t written)
    : std::runtime_error(Message(text, code, port, hint)),
      FKind(kind),
      FText(text),
      FCode(code),
      FPort(port),
      FHint(hint),
      FWritten(written) {}

EComPort::EComPort(const std::string& text, int code) : EComPort(TComErrorKind::IO, text, code) {}

// One event waiting for its place in the byte stream.
struct TEventItem {
    std::uint64_t Pos = 0;                   // fires once the bytes before Pos were offered
    std::function<void(TComPort&)> Fire;     // empty for a gap
    std::shared_ptr<std::uint64_t> GapLost;  // a receive gap: bytes lost there
};

// State of one open of the port, shared by the UI thread and the event thread.
struct TComPort::TShared {
    explicit TShared(std::size_t limit)
        : Rx(limit), ResumeRoom(std::clamp<std::size_t>(limit / 2, 1, kReadChunk)) {}

    // Fixed before the event thread starts.
    TPoster Poster;
    std::weak_ptr<bool> Alive;
    TComPort* Owner = nullptr;
    std::uint64_t Generation = 0;
    std::shared_ptr<TPortBackend> Backend;
    std::shared_ptr<TSysCalls> Sys;
    std::string Port;  // for messages
    bool WatchLines = false;
    TModemLines Lines;
    bool Counting = false;  // the driver counts line changes; Counts as at open
    TLineCounts Counts;
    int WakeRead = -1;
    int WakeWrite = -1;

    // Receive store and the events waiting for their place in it.
    mutable std::mutex Lock;
    TRxStore Rx;
    std::deque<TEventItem> Items;
    std::uint64_t Offered = 0;               // bytes before this were offered through OnRxChar
    std::shared_ptr<std::uint64_t> OpenGap;  // the gap collecting dropped bytes now
    // A backend whose far end waits (HoldsWhenFull): the event thread stopped
    // reading because the store was full; taking ResumeRoom bytes wakes it.
    bool RxHeld = false;
    std::size_t ResumeRoom = 1;

    std::atomic<bool> PumpPending{false};  // a delivery step waits on the UI thread
    std::atomic<bool> Stop{false};
    std::atomic<bool> WantWritable{false};
    std::atomic<std::int64_t> BreakEnd{0};  // steady-clock ns when the break ends; 0: none
    std::atomic<bool> LinesChanged{false};  // the line-wait thread saw a change
    std::atomic<bool> LineWaitDone{false};  // the line-wait thread has ended

    ~TShared() {
        for (int fd : {WakeRead, WakeWrite}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // The first event not fired yet caps what Read may hand out.
    std::uint64_t Boundary() const { return Items.empty() ? Rx.Stored() : Items.front().Pos; }

    void Wake() const {
        const char b = 1;
        ssize_t r;
        do {
            r = ::write(WakeWrite, &b, 1);
        } while (r < 0 && errno == EINTR);
    }

    // After bytes were taken from the store (under Lock): lets a held event
    // thread read again once there is room for a good chunk.
    void ResumeIfRoom() {
        if (RxHeld && Rx.Room() >= ResumeRoom) {
            RxHeld = false;
            Wake();
        }
    }
};

TComPort::TComPort(TPoster poster)
    : FPoster(std::move(poster)), FAlive(std::make_shared<bool>(true)) {}

TComPort::~TComPort() {
    *FAlive = false;
    FAlive.reset();
    if (FOpen) {
        Shutdown();
    }
}

std::string TComPort::DevicePath(const std::string& name) {
    if (name.empty()) {
        return name;
    }
    if (name.find('/') != std::string::npos) {
        return name;
    }
    if (name.size() > 3 && name.size() <= 12 && CompareTextNoCase(name.substr(0, 3), "COM") == 0 &&
        std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const long long n = std::stoll(name.substr(3));
        if (n >= 1) {
            return "/dev/ttyS" + std::to_string(n - 1);
        }
    }
    return "/dev/" + name;
}

std::optional<std::size_t> TComPort::OutputPending() const {
    if (!FOpen || !FBackend) return std::nullopt;
    return FBackend->OutputPending();
}

std::string TComPort::PeerPath() const {
    return FBackend ? FBackend->PeerPath() : std::string();
}

std::string TComPort::PortName() const {
    std::string out;
    for (char c : FSettings.Port) {
        if (c == '\0') {
            out += "\\0";
        } else {
            out += c;
        }
    }
    return out;
}

// ---------------------------------------------------------------- settings

void TComPort::SetSettings(const TComSettings& s) {
    const bool portChanged = s.Port != FSettings.Port;
    FSettings = s;
    if (!FOpen) {
        return;
    }
    if (portChanged) {
        Close();
        Open();
    } else {
        FBackend->Apply(FSettings);
    }
}

void TComPort::SetPort(const std::string& name) {
    if (name == FSettings.Port) {
        return;
    }
    FSettings.Port = name;
    if (!FOpen) {
        return;
    }
    Close();
    Open();
}

void TComPort::SetBaudRate(const std::string& name) {
    FSettings.BaudRate = name;
    if (FOpen) {
        FBackend->Apply(FSettings);
    }
}

void TComPort::SetFlowControl(const std::string& preset) {
    ApplyFlowPreset(preset, FSettings.Flow);
    if (FOpen) {
        FBackend->Apply(FSettings);
    }
}

// ---------------------------------------------------------------- open and close

void TComPort::ApplyInitialLines() {
    // DTR handshake has no system counterpart; like "enable" it raises DTR.
    const bool dtrOn = FSettings.ControlDTR != TDTRFlowControl::dtrDisable;
    // Under handshake the system drives RTS; it starts raised (ready to receive).
    const TRTSFlowControl c = FSettings.Flow.ControlRTS;
    const bool rtsOn = c == TRTSFlowControl::rtsEnable || c == TRTSFlowControl::rtsHandshake;
    FAppliedDTR = FAppliedRTS = -1;
    for (const auto& [bit, on] : {std::pair{TIOCM_DTR, dtrOn}, std::pair{TIOCM_RTS, rtsOn}}) {
        ++FLineCalls;
        const int err = FBackend->SetLine(bit, on);
        if (err != 0) {
            if (NoModemLines(err)) {
                FHasModemLines = false;
                return;
            }
            throw EComPort(TComErrorKind::IO, ComMsg::Escape, err, PortName());
        }
        (bit == TIOCM_DTR ? FAppliedDTR : FAppliedRTS) = on ? 1 : 0;
    }
}

void TComPort::Open() {
    if (FOpen) {
        return;
    }
    std::shared_ptr<TSysCalls> sys =
        FSysCalls ? FSysCalls : std::shared_ptr<TSysCalls>(&TSysCalls::System(), [](TSysCalls*) {});
    std::shared_ptr<TPortBackend> backend = MakePortBackend(FSettings.Port, *sys);
    backend->Open(FSettings);  // throws; nothing stays open then
    FBackend = backend;
    FHasModemLines = true;

    TModemLines lines;
    bool watchLines = false;
    bool statusFailed = false;
    int statusErr = 0;
    try {
        ApplyInitialLines();
        if (FHasModemLines) {
            int status = 0;
            const int err = FBackend->GetLines(status);
            if (err == 0) {
                lines = LinesFromStatus(status);
                watchLines = true;
            } else if (NoModemLines(err)) {
                FHasModemLines = false;
            } else {
                // Lamps unchanged, the port stays open; reported once opened.
                statusFailed = true;
                statusErr = err;
            }
        }

        auto shared = std::make_shared<TShared>(FRxLimit);
        shared->Poster = FPoster;
        shared->Alive = FAlive;
        shared->Owner = this;
        shared->Generation = FGeneration + 1;
        shared->Backend = FBackend;
        shared->Sys = sys;
        shared->Port = PortName();
        shared->WatchLines = watchLines;
        shared->Lines = lines;
        shared->Counting = watchLines && FBackend->GetCounts(shared->Counts) == 0;
        if (statusFailed) {
            const std::string port = PortName();
            shared->Items.push_back({0,
                                     [statusErr, port](TComPort& p) {
                                         if (p.OnError) {
                                             p.OnError(EComPort(TComErrorKind::IO,
                                                                ComMsg::ModemStatus, statusErr,
                                                                port));
                                         }
                                     },
                                     nullptr});
        }
        StartEventThread(shared);  // throws "SetupComm function failed"
        ++FGeneration;
        FShared = std::move(shared);
    } catch (...) {
        FBackend->Close();
        FBackend.reset();
        FHasModemLines = false;
        throw;
    }
    FOpen = true;
    if (statusFailed) {
        PostPump(FShared);
    }

    if (OnAfterOpen) {
        OnAfterOpen();
    }
    if (OnLinesChanged && !statusFailed) {
        OnLinesChanged(ModemLines());
    }
}

void TComPort::Close() {
    if (!FOpen) {
        return;
    }
    if (OnLinesChanged) {
        OnLinesChanged(TModemLines{});
    }
    // Discard what is queued both ways (closing would otherwise wait for the
    // output to drain). A device that is gone has nothing left to discard.
    const int err = FBackend->Purge();
    if (err != 0 && !DeviceGone(err)) {
        throw EComPort(TComErrorKind::IO, ComMsg::Purge, err, PortName());
    }
    Shutdown();
    FCloseReason = TCloseReason::User;
    if (OnAfterClose) {
        OnAfterClose();
    }
}

void TComPort::Shutdown() noexcept {
    StopEventThread();
    if (FBackend) {
        if (FShared && FShared->BreakEnd.load() != 0) {
            (void)FBackend->SetBreak(false);
        }
        FBackend->Close();
    }
    FBackend.reset();
    FOpen = false;
    FHasModemLines = false;
    FShared.reset();
    ++FGeneration;
}

void TComPort::StartEventThread(const std::shared_ptr<TShared>& shared) {
    int p[2] = {-1, -1};
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw EComPort(TComErrorKind::Open, ComMsg::Setup, errno, PortName());
    }
    shared->WakeRead = p[0];
    shared->WakeWrite = p[1];
    try {
        FThread = std::thread(&TComPort::EventLoop, shared);
    } catch (const std::system_error& e) {
        throw EComPort(TComErrorKind::Open, ComMsg::Setup, e.code().value(), PortName());
    }
    if (shared->WatchLines && LineWakeSignal() != 0) {
        try {
            FLineThread = std::thread(&TComPort::LineWaitLoop, shared);
        } catch (const std::system_error&) {
            // Lines are polled only.
        }
    }
}

void TComPort::LineWaitLoop(const std::shared_ptr<TShared>& shared) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), "kavlin-lines");
#endif
    TShared& sh = *shared;
    while (!sh.Stop.load()) {
        const int err = sh.Backend->WaitLineChange();
        if (err == 0) {
            sh.LinesChanged.store(true);
            sh.Wake();
        } else if (err != EINTR) {
            break;  // not supported (a pty, say) or failing: the event thread polls
        }
    }
    sh.LineWaitDone.store(true);
}

void TComPort::StopEventThread() noexcept {
    if (FThread.joinable()) {
        FShared->Stop.store(true);
        FShared->Wake();
        FThread.join();
    }
    if (FLineThread.joinable()) {
        // The wait ends only on a line change or a signal; a signal sent just
        // before the thread entered the wait is lost, so send until it is out.
        FShared->Stop.store(true);
        while (!FShared->LineWaitDone.load()) {
            pthread_kill(FLineThread.native_handle(), LineWakeSignal());
            for (int i = 0; i < 20 && !FShared->LineWaitDone.load(); ++i) {
                const timespec pause{0, 1000000};
                nanosleep(&pause, nullptr);
            }
        }
        FLineThread.join();
    }
}

// ---------------------------------------------------------------- event thread

void TComPort::PostPump(const std::shared_ptr<TShared>& shared) {
    if (shared->PumpPending.exchange(true)) {
        return;  // one delivery step waits already; it covers this too
    }
    try {
        shared->Poster([alive = shared->Alive, owner = shared->Owner, gen = shared->Generation] {
            const std::shared_ptr<bool> a = alive.lock();
            if (!a || !*a || owner->FGeneration != gen) {
                return;
            }
            owner->Pump();
        });
    } catch (...) {
        // Nothing can be reported from here; the step is lost.
        shared->PumpPending.store(false);
    }
}

void TComPort::EventLoop(std::shared_ptr<TShared> shared) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), "kavlin-port");  // seen in top -H and ps -L
#endif
    TShared& sh = *shared;
    TPortBackend& backend = *sh.Backend;
    TSysCalls& sys = *sh.Sys;
    const int fd = backend.PollFd();
    std::vector<char> buf(kReadChunk);
    TModemLines lines = sh.Lines;
    bool watchLines = sh.WatchLines;
    TLineCounts counts = sh.Counts;
    bool counting = sh.Counting;
    Clock::time_point nextLineCheck = Clock::now() + kLinePollInterval;
    int emptyWakeups = 0;
    // The far end waits while this port does not read: never read more than
    // the store has room for (nothing is dropped), and stop polling for input
    // while it is full.
    const bool holdWhenFull = backend.HoldsWhenFull();
    // Room for the next read: the whole buffer, or what the store can take.
    auto readRoom = [&sh, &buf, holdWhenFull]() -> std::size_t {
        if (!holdWhenFull) {
            return buf.size();
        }
        std::lock_guard<std::mutex> lock(sh.Lock);
        const std::size_t room = std::min(buf.size(), sh.Rx.Room());
        sh.RxHeld = room == 0;
        return room;
    };

    // Queues an event at the present end of the byte stream.
    auto push = [&sh, &shared](std::function<void(TComPort&)> fire) {
        {
            std::lock_guard<std::mutex> lock(sh.Lock);
            sh.Items.push_back({sh.Rx.Stored(), std::move(fire), nullptr});
        }
        PostPump(shared);
    };
    auto pushError = [&sh, &push](const char* text, int code) {
        push([text, code, port = sh.Port](TComPort& p) {
            if (p.OnError) {
                p.OnError(EComPort(TComErrorKind::IO, text, code, port));
            }
        });
    };
    auto pushLines = [&push](const TModemLines& now) {
        push([now](TComPort& p) {
            if (p.OnLinesChanged) {
                p.OnLinesChanged(now);
            }
        });
    };
    auto store = [&sh](const char* data, std::size_t n) {
        std::lock_guard<std::mutex> lock(sh.Lock);
        const std::size_t stored = sh.Rx.Append(data, n);
        if (stored > 0) {
            sh.OpenGap.reset();  // bytes after a gap close it
        }
        if (stored < n) {
            if (!sh.OpenGap) {
                sh.OpenGap = std::make_shared<std::uint64_t>(0);
                sh.Items.push_back({sh.Rx.Stored(), {}, sh.OpenGap});
            }
            *sh.OpenGap += n - stored;
        }
    };

    for (;;) {
        if (sh.Stop.load()) {
            return;
        }
        int timeout = -1;
        const auto now0 = Clock::now();
        if (watchLines) {
            const auto left = std::chrono::duration_cast<milliseconds>(nextLineCheck - now0);
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
        }
        const std::int64_t breakEnd = sh.BreakEnd.load();
        if (breakEnd != 0) {
            const long long left = (breakEnd - NowNs()) / 1000000 + 1;
            const int t = static_cast<int>(std::clamp<long long>(left, 0, 1000));
            timeout = timeout < 0 ? t : std::min(timeout, t);
        }
        const bool wantOut = sh.WantWritable.load();
        const bool wantIn = readRoom() > 0;
        pollfd p[2] = {{fd, static_cast<short>((wantIn ? POLLIN : 0) | (wantOut ? POLLOUT : 0)), 0},
                       {sh.WakeRead, POLLIN, 0}};
        const int r = sys.Poll(p, 2, timeout);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            const int err = errno;
            push([err](TComPort& port) { port.HandleFailure(err); });
            return;
        }
        if (p[1].revents != 0) {
            char drain[64];
            while (::read(sh.WakeRead, drain, sizeof drain) > 0) {
            }
            if (sh.Stop.load()) {
                return;
            }
        }

        int failure = 0;
        if ((p[0].revents & POLLIN) != 0) {
            std::size_t got = 0;
            while (got < kReadBurst) {
                const std::size_t room = readRoom();
                if (room == 0) {
                    break;  // held: the far end waits until the store has room
                }
                const long n = backend.Read(buf.data(), room);
                if (n > 0) {
                    got += static_cast<std::size_t>(n);
                    store(buf.data(), static_cast<std::size_t>(n));
                    continue;
                }
                if (n == -EINTR) {
                    continue;
                }
                if (n < 0) {
                    failure = static_cast<int>(-n);
                }
                break;
            }
            if (got > 0) {
                emptyWakeups = 0;
                PostPump(shared);
            } else if (failure == 0 && ++emptyWakeups >= kMaxEmptyWakeups) {
                failure = EIO;
            }
        }
        if (failure == 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            failure = EIO;
        }
        if (failure == 0 && (p[0].revents & POLLOUT) != 0 && sh.WantWritable.exchange(false)) {
            try {
                sh.Poster([alive = sh.Alive, owner = sh.Owner, gen = sh.Generation] {
                    const std::shared_ptr<bool> a = alive.lock();
                    if (a && *a && owner->FGeneration == gen && owner->OnWritable) {
                        owner->OnWritable();
                    }
                });
            } catch (...) {
            }
        }
        std::int64_t expected = breakEnd;
        if (failure == 0 && breakEnd != 0 && NowNs() >= breakEnd &&
            sh.BreakEnd.compare_exchange_strong(expected, 0)) {
            const int err = backend.SetBreak(false);
            if (err != 0) {
                pushError(ComMsg::Break, err);
            }
        }
        if (failure == 0 && watchLines &&
            (sh.LinesChanged.exchange(false) || Clock::now() >= nextLineCheck)) {
            nextLineCheck = Clock::now() + kLinePollInterval;
            int status = 0;
            const int err = backend.GetLines(status);
            if (err != 0) {
                if (DeviceGone(err)) {
                    failure = err;
                } else {
                    // Reported once; the lamps then stay as they are.
                    watchLines = false;
                    pushError(ComMsg::ModemStatus, err);
                }
            } else {
                const TModemLines now = LinesFromStatus(status);
                bool ringPulse = false;
                TLineCounts c;
                if (counting && backend.GetCounts(c) == 0) {
                    // A line that went and came back between two looks moved
                    // its counter: show the pulse as two changes.
                    TModemLines between = lines;
                    bool pulse = false;
                    auto check = [&](std::uint32_t was, std::uint32_t is, bool before, bool after,
                                     bool& mid) {
                        if (is != was && before == after) {
                            mid = !before;
                            pulse = true;
                        }
                    };
                    check(counts.CTS, c.CTS, lines.CTS, now.CTS, between.CTS);
                    check(counts.DSR, c.DSR, lines.DSR, now.DSR, between.DSR);
                    check(counts.RLSD, c.RLSD, lines.RLSD, now.RLSD, between.RLSD);
                    if (pulse) {
                        between.Ring = lines.Ring;
                        pushLines(between);
                        lines = between;
                    }
                    ringPulse = c.Ring != counts.Ring;
                    counts = c;
                } else {
                    counting = false;
                }
                if (now.CTS != lines.CTS || now.DSR != lines.DSR || now.RLSD != lines.RLSD) {
                    pushLines(now);
                }
                if ((now.Ring && !lines.Ring) || ringPulse) {
                    push([](TComPort& port) {
                        if (port.OnRing) {
                            port.OnRing();
                        }
                    });
                }
                lines = now;
            }
        }
        if (failure != 0) {
            // One report; the UI thread closes the port, which ends this thread's
            // life for good.
            push([failure](TComPort& port) { port.HandleFailure(failure); });
            return;
        }
    }
}

// ---------------------------------------------------------------- UI-thread side of events

void TComPort::Pump() {
    const std::shared_ptr<TShared> sh = FShared;
    if (!sh) {
        return;
    }
    sh->PumpPending.store(false);
    std::function<void(TComPort&)> fire;
    std::shared_ptr<std::uint64_t> gap;
    std::uint64_t lost = 0;
    std::size_t offer = 0;
    {
        std::lock_guard<std::mutex> lock(sh->Lock);
        const std::uint64_t front = std::max(sh->Rx.Taken(), sh->Offered);
        if (!sh->Items.empty() && sh->Items.front().Pos <= front) {
            TEventItem item = std::move(sh->Items.front());
            sh->Items.pop_front();
            if (item.GapLost) {
                gap = item.GapLost;
                lost = *gap;
                if (sh->OpenGap == gap) {
                    sh->OpenGap.reset();  // later drops make a gap of their own
                }
            } else {
                fire = std::move(item.Fire);
            }
        } else {
            const std::uint64_t boundary = sh->Boundary();
            offer = static_cast<std::size_t>(
                std::min<std::uint64_t>(kRxDispatchLimit, boundary > front ? boundary - front : 0));
            sh->Offered = front + offer;
        }
    }

    if (gap) {
        if (OnRxGap) {
            OnRxGap(lost);
        }
        if (OnError) {
            OnError(EComPort(TComErrorKind::Overflow, ComMsg::Read, ENOBUFS, sh->Port,
                             std::to_string(lost) + " bytes lost: receive buffer full"));
        }
    } else if (fire) {
        fire(*this);
    } else if (offer > 0 && OnRxChar) {
        OnRxChar(offer);
    }

    if (FShared != sh) {
        return;  // closed (or reopened) meanwhile
    }
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(sh->Lock);
        const std::uint64_t front = std::max(sh->Rx.Taken(), sh->Offered);
        // An event waits (due now, or with bytes before it to offer), or bytes do.
        more = !sh->Items.empty() || sh->Rx.Stored() > front;
    }
    if (more) {
        PostPump(sh);
    }
}

void TComPort::HandleFailure(int code) {
    // The device is gone: nothing to flush. Shut down first so that a throwing
    // handler below cannot leave the port half open.
    const std::string port = PortName();
    // A backend that found the failure itself (a network port) names its kind.
    TComErrorKind kind = DeviceGone(code) ? TComErrorKind::Gone : TComErrorKind::IO;
    std::string text = ComMsg::Read;
    std::string hint;
    if (FBackend) {
        FBackend->DescribeFailure(code, kind, text, hint);
    }
    Shutdown();
    const bool gone = kind == TComErrorKind::Gone;
    FCloseReason = gone ? TCloseReason::Gone : TCloseReason::Error;
    if (OnLinesChanged) {
        OnLinesChanged(TModemLines{});
    }
    if (OnAfterClose) {
        OnAfterClose();
    }
    if (OnError) {
        OnError(EComPort(kind, text, code, port, hint));
    }
}

// ---------------------------------------------------------------- data

std::size_t TComPort::InputCount() const {
    if (!FShared) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(FShared->Lock);
    return FShared->Rx.Size();
}

std::string_view TComPort::Peek(std::size_t n) const {
    if (!FShared) {
        return {};
    }
    TShared& sh = *FShared;
    std::lock_guard<std::mutex> lock(sh.Lock);
    const std::uint64_t room = sh.Boundary() - sh.Rx.Taken();
    return sh.Rx.Front(static_cast<std::size_t>(std::min<std::uint64_t>(n, room)));
}

void TComPort::Skip(std::size_t n) {
    if (!FShared) {
        return;
    }
    TShared& sh = *FShared;
    std::lock_guard<std::mutex> lock(sh.Lock);
    const std::uint64_t room = sh.Boundary() - sh.Rx.Taken();
    sh.Rx.Drop(static_cast<std::size_t>(std::min<std::uint64_t>(n, room)));
    sh.ResumeIfRoom();
}

std::string TComPort::Read(std::size_t n) {
    if (!FShared) {
        return {};
    }
    TShared& sh = *FShared;
    std::lock_guard<std::mutex> lock(sh.Lock);
    const std::uint64_t room = sh.Boundary() - sh.Rx.Taken();
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, room));
    std::string out;
    out.resize(take);
    sh.Rx.Take(out.data(), take);
    sh.ResumeIfRoom();
    return out;
}

void TComPort::Write(const std::string& data) {
    Write(data.data(), data.size());
}

void TComPort::Write(const char* data, std::size_t n) {
    if (!FOpen) {
        throw EComPort(TComErrorKind::IO, ComMsg::Write, EBADF, PortName());
    }
    ++FWriteCalls;
    TSysCalls& sys = *FShared->Sys;
    const Clock::time_point deadline =
        Clock::now() + milliseconds(1000) + milliseconds(100) * static_cast<long long>(n);
    std::size_t done = 0;
    int idle = 0;  // wake-ups in a row that took nothing
    while (done < n) {
        const long w = FBackend->Write(data + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            idle = 0;
            continue;
        }
        if (w == -EINTR) {
            continue;
        }
        if (w < 0) {
            const int err = static_cast<int>(-w);
            throw EComPort(DeviceGone(err) ? TComErrorKind::Gone : TComErrorKind::IO, ComMsg::Write,
                           err, PortName(), {}, done);
        }
        if (FWriteCancel != nullptr && FWriteCancel->load()) {
            throw EComPort(TComErrorKind::IO, ComMsg::Write, ECANCELED, PortName(), {}, done);
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            throw EComPort(TComErrorKind::Timeout, ComMsg::Write, ETIMEDOUT, PortName(),
                           "Only " + std::to_string(done) + " of " + std::to_string(n) +
                               " bytes went out before the write time-out.",
                           done);
        }
        if (++idle > 100) {
            // The device keeps saying "ready" but takes nothing: do not spin.
            const timespec pause{0, 5000000};
            nanosleep(&pause, nullptr);
        }
        pollfd p{FBackend->PollFd(), POLLOUT, 0};
        // With a cancel flag the wait is sliced so a stop request is seen soon.
        const int timeout = static_cast<int>(
            std::min<long long>(left.count() + 1, FWriteCancel != nullptr ? 100 : INT_MAX));
        if (sys.Poll(&p, 1, timeout) > 0 && (p.revents & POLLOUT) == 0 &&
            (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            throw EComPort(TComErrorKind::Gone, ComMsg::Write, EIO, PortName(), {}, done);
        }
    }
}

std::size_t TComPort::TryWrite(const char* data, std::size_t n) {
    if (!FOpen) {
        throw EComPort(TComErrorKind::IO, ComMsg::Write, EBADF, PortName());
    }
    if (n == 0) {
        return 0;
    }
    ++FWriteCalls;
    for (;;) {
        const long w = FBackend->Write(data, n);
        if (w >= 0) {
            return static_cast<std::size_t>(w);
        }
        if (w != -EINTR) {
            const int err = static_cast<int>(-w);
            throw EComPort(DeviceGone(err) ? TComErrorKind::Gone : TComErrorKind::IO, ComMsg::Write,
                           err, PortName());
        }
    }
}

void TComPort::WatchWritable(bool on) {
    if (!FShared) {
        return;
    }
    FShared->WantWritable.store(on);
    FShared->Wake();
}

void TComPort::SendBreak(unsigned ms) {
    if (!FOpen) {
        throw EComPort(TComErrorKind::IO, ComMsg::Break, EBADF, PortName());
    }
    const int err = FBackend->SetBreak(true);
    if (err != 0) {
        throw EComPort(TComErrorKind::IO, ComMsg::Break, err, PortName(),
                       NoModemLines(err) ? "The device cannot send a break." : std::string());
    }
    const std::int64_t end = NowNs() + static_cast<std::int64_t>(std::max(ms, 1u)) * 1000000;
    FShared->BreakEnd.store(end);
    FShared->Wake();
}

// ---------------------------------------------------------------- modem lines

void TComPort::SetOutputLine(int bit, bool on) {
    if (!FOpen || !FHasModemLines) {
        return;
    }
    int& applied = bit == TIOCM_DTR ? FAppliedDTR : FAppliedRTS;
    if (applied == (on ? 1 : 0)) {
        return;
    }
    ++FLineCalls;
    const int err = FBackend->SetLine(bit, on);
    if (err != 0) {
        if (NoModemLines(err)) {
            return;
        }
        applied = -1;
        throw EComPort(TComErrorKind::IO, ComMsg::Escape, err, PortName());
    }
    applied = on ? 1 : 0;
}

void TComPort::SetDTR(bool on) {
    SetOutputLine(TIOCM_DTR, on);
}

void TComPort::SetRTS(bool on) {
    SetOutputLine(TIOCM_RTS, on);
}

TModemLines TComPort::ModemLines() {
    if (!FOpen || !FHasModemLines) {
        return {};
    }
    int status = 0;
    const int err = FBackend->GetLines(status);
    if (err != 0) {
        if (NoModemLines(err)) {
            return {};
        }
        throw EComPort(TComErrorKind::IO, ComMsg::ModemStatus, err, PortName());
    }
    return LinesFromStatus(status);
}
