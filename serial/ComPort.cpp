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
#include <utility>
#include <vector>

#include "serial/BreakMarks.h"
#include "serial/PortBackend.h"
#include "serial/PortHost.h"
#include "serial/PortName.h"
#include "serial/RxStore.h"
#include "serial/SysCalls.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kLinePollInterval{TComPort::kLinePollMs};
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
    // A hosted port: no event thread; Wake asks the host for a new look
    // instead (always called on the UI thread then).
    std::function<void()> HostWake;

    // Receive store and the events waiting for their place in it.
    mutable std::mutex Lock;
    TRxStore Rx;
    std::deque<TEventItem> Items;
    std::uint64_t Offered = 0;               // bytes before this were offered through OnRxChar
    std::shared_ptr<std::uint64_t> OpenGap;  // the gap collecting dropped bytes now
    // Read stamps of the bytes held: {stream position after the read, steady ns}.
    std::deque<std::pair<std::uint64_t, std::int64_t>> Arrivals;
    // A backend whose far end waits (HoldsWhenFull): the event thread stopped
    // reading because the store was full; taking ResumeRoom bytes wakes it.
    bool RxHeld = false;
    bool Hosted = false;        // see HostWake
    bool DeferPump = false;     // hosted steps under way: a delivery runs after them
    bool PumpDeferred = false;  // one was asked for meanwhile
    std::size_t ResumeRoom = 1;

    std::atomic<bool> PumpPending{false};  // a delivery step waits on the UI thread
    std::atomic<bool> Stop{false};
    std::atomic<bool> WantWritable{false};
    std::atomic<std::int64_t> BreakEnd{0};  // steady-clock ns when the break ends; 0: none
    std::atomic<bool> LinesChanged{false};  // the line-wait thread saw a change
    std::atomic<bool> WantMarks{false};     // breaks are to be reported (SetReportBreaks)
    bool MarkingAtStart = false;            // the backend marks breaks from the open on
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
        if (HostWake) {
            HostWake();
            return;
        }
        const char b = 1;
        ssize_t r;
        do {
            r = ::write(WakeWrite, &b, 1);
        } while (r < 0 && errno == EINTR);
    }

    // After bytes were taken from the store (under Lock): lets a held event
    // thread read again once there is room for a good chunk.
    // Drops the stamps of bytes taken (after a Take or Drop); fills
    // arrivals, when given, for the bytes from position `from` on.
    void TakeArrivals(std::uint64_t from, std::vector<TRxArrival>* arrivals) {
        const std::uint64_t to = Rx.Taken();
        while (!Arrivals.empty() && Arrivals.front().first <= to) {
            if (arrivals && Arrivals.front().first > from) {
                arrivals->push_back({static_cast<std::size_t>(Arrivals.front().first - from),
                                     Arrivals.front().second});
            }
            Arrivals.pop_front();
        }
        // The rest of a read stays held: the bytes taken of it share its stamp.
        if (arrivals && to > from && (arrivals->empty() || arrivals->back().End != to - from) &&
            !Arrivals.empty()) {
            arrivals->push_back({static_cast<std::size_t>(to - from), Arrivals.front().second});
        }
    }

    void ResumeIfRoom() {
        if (RxHeld && Rx.Room() >= ResumeRoom) {
            RxHeld = false;
            Wake();
        }
    }
};

TComPort::TComPort(TPoster poster, TPortHost* host)
    : FPoster(std::move(poster)), FHost(host), FAlive(std::make_shared<bool>(true)) {}

TComPort::~TComPort() {
    *FAlive = false;
    FAlive.reset();
    if (FOpen) {
        Shutdown();
    }
}

std::string TComPort::DevicePath(const std::string& name) {
    return PortDevicePath(name);
}

std::optional<std::size_t> TComPort::OutputPending() const {
    if (!FOpen || !FBackend) return std::nullopt;
    return FBackend->OutputPending();
}

std::optional<TLineCounts> TComPort::Counts() const {
    if (!FOpen || !FBackend) return std::nullopt;
    TLineCounts c;
    if (FBackend->GetCounts(c) != 0) return std::nullopt;
    return c;
}

bool TComPort::CanSendBreaks() const {
    return FOpen && FBackend && FBackend->SendsBreaks();
}

bool TComPort::CanReportBreaks() const {
    return FOpen && FBackend && FBackend->CanMarkBreaks();
}

void TComPort::SetReportBreaks(bool on) {
    FReportBreaks = on;
    if (FOpen && FShared) {
        FShared->WantMarks.store(on);
        FShared->Wake();
    }
}

std::string TComPort::PeerPath() const {
    return FBackend ? FBackend->PeerPath() : std::string();
}

long TComPort::LineSpeed() const {
    return FOpen && FBackend ? FBackend->LineSpeed() : -1;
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
    backend->SetHost(FHost);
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
        // Breaks marked from the first byte on, where asked and possible.
        shared->WantMarks.store(FReportBreaks);
        shared->MarkingAtStart =
            FReportBreaks && FBackend->CanMarkBreaks() && FBackend->MarkBreaks(true) == 0;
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
        if (FHost != nullptr) {
            StartHosted(shared);
        } else {
            StartEventThread(shared);  // throws "SetupComm function failed"
        }
        ++FGeneration;
        FShared = std::move(shared);
        if (FHost != nullptr) {
            HostedRearm();  // the first line look, when lines are watched
        }
    } catch (...) {
        StopEventThread();  // a hosted port's watch (a thread had not started)
        FShared.reset();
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
    if (FHost != nullptr) {
        for (std::uint64_t* id : {&FWatchId, &FDueId}) {
            if (*id != 0) {
                FHost->Remove(*id);
            }
            *id = 0;
        }
        FDueAt.reset();
        FSteps.reset();
    }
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
    if (shared->DeferPump) {
        shared->PumpDeferred = true;  // hosted: runs once the steps are through
        return;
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

// The event thread's work, one named step per concern. Run polls the device
// and the wake-up pipe, then Steps does, in this order: switches the marking
// of breaks when asked (SwitchMarks; a hosted port at the host's next turn), reads
// what arrived into the store (ReadInput), notices a hang-up, reports room to write
// (ReportWritable), ends a break that is due (EndBreakIfDue) and looks at the
// modem lines (CheckLines). The first failure is queued at the end of the
// stream and ends the thread. A hosted port has no thread: its host waits
// instead of Run (for Wanted, until NextDue) and then calls Steps.
class TComPort::TEventThread {
  public:
    explicit TEventThread(std::shared_ptr<TShared> shared)
        : FShared(std::move(shared)),
          Sh(*FShared),
          Backend(*Sh.Backend),
          Sys(*Sh.Sys),
          Fd(Backend.PollFd()),
          Buf(kReadChunk),
          Lines(Sh.Lines),
          WatchLines(Sh.WatchLines),
          Counts(Sh.Counts),
          Counting(Sh.Counting),
          NextLineCheck(NextLook(Clock::now())),
          // A hosted port's driver holds what does not fit: read no more than
          // the store takes (its delivery follows each read at once).
          HoldWhenFull(Backend.HoldsWhenFull() || Sh.Hosted),
          Marking(Sh.MarkingAtStart),
          MarksAsked(Sh.MarkingAtStart) {}  // a request made since the open is seen

    void Run() {
        for (;;) {
            if (Sh.Stop.load()) {
                return;
            }
            const std::int64_t breakEnd = Sh.BreakEnd.load();
            pollfd p[2] = {};
            switch (Wait(breakEnd, p)) {
                case TWait::Again:
                    continue;
                case TWait::Quit:
                    return;
                case TWait::Ready:
                    break;
            }
            if (!Steps(p[0].revents, breakEnd)) {
                return;
            }
        }
    }

    // The steps after a wait that reported revents for the device (0: a
    // time-out). False once a failure was queued (one report; the UI thread
    // closes the port, which ends the steps for good).
    bool Steps(short revents, std::int64_t breakEnd) {
        int failure = 0;
        if (Sh.WantMarks.load() != MarksAsked) {
            failure = SwitchMarks();
        }
        if (failure == 0 && (revents & POLLIN) != 0) {
            failure = ReadInput();
        }
        if (failure == 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            failure = EIO;
        }
        if (failure == 0 && (revents & POLLOUT) != 0) {
            ReportWritable();
        }
        if (failure == 0) {
            EndBreakIfDue(breakEnd);
        }
        if (failure == 0 && WatchLines &&
            (Sh.LinesChanged.exchange(false) || Clock::now() >= NextLineCheck)) {
            failure = CheckLines();
        }
        if (failure != 0) {
            Push([failure](TComPort& port) { port.HandleFailure(failure); });
            return false;
        }
        return true;
    }

    // Hosted: what to watch the device for now (input while the store has
    // room, output while asked), and when the steps are due without it (the
    // next line look, the end of a break).
    short Wanted() {
        const bool wantIn = ReadRoom() > 0;
        return static_cast<short>((wantIn ? POLLIN : 0) | (Sh.WantWritable.load() ? POLLOUT : 0));
    }
    std::optional<Clock::time_point> NextDue(std::int64_t breakEnd) const {
        std::optional<Clock::time_point> due;
        if (WatchLines) {
            due = NextLineCheck;
        }
        if (breakEnd != 0) {
            const Clock::time_point end{std::chrono::nanoseconds(breakEnd)};
            due = due ? std::min(*due, end) : end;
        }
        return due;
    }

  private:
    // When the lines are looked at next after now. A hosted port looks on a
    // grid of kLinePollInterval of the steady clock, so that the looks of
    // all its host's ports fall into one turn of the host.
    Clock::time_point NextLook(Clock::time_point now) const {
        if (!Sh.Hosted) {
            return now + kLinePollInterval;
        }
        const auto step = std::chrono::duration_cast<Clock::duration>(kLinePollInterval);
        return Clock::time_point((now.time_since_epoch() / step + 1) * step);
    }

    enum class TWait { Ready, Again, Quit };

    // Polls the device (input while the store has room, output while asked)
    // and the wake-up pipe, until the next line look or break end is due. A
    // failed poll is queued as the port's failure (Quit).
    TWait Wait(std::int64_t breakEnd, pollfd (&p)[2]) {
        int timeout = -1;
        const auto now0 = Clock::now();
        if (WatchLines) {
            const auto left = std::chrono::duration_cast<milliseconds>(NextLineCheck - now0);
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
        }
        if (breakEnd != 0) {
            const long long left = (breakEnd - NowNs()) / 1000000 + 1;
            const int t = static_cast<int>(std::clamp<long long>(left, 0, 1000));
            timeout = timeout < 0 ? t : std::min(timeout, t);
        }
        const bool wantOut = Sh.WantWritable.load();
        const bool wantIn = ReadRoom() > 0;
        p[0] = {Fd, static_cast<short>((wantIn ? POLLIN : 0) | (wantOut ? POLLOUT : 0)), 0};
        p[1] = {Sh.WakeRead, POLLIN, 0};
        const int r = Sys.Poll(p, 2, timeout);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                return TWait::Again;
            }
            const int err = errno;
            Push([err](TComPort& port) { port.HandleFailure(err); });
            return TWait::Quit;
        }
        if (p[1].revents != 0) {
            char drain[64];
            while (::read(Sh.WakeRead, drain, sizeof drain) > 0) {
            }
            if (Sh.Stop.load()) {
                return TWait::Quit;
            }
        }
        return TWait::Ready;
    }

    // Reads everything waiting (up to kReadBurst) into the store and posts a
    // delivery; 0, or the errno of a failed read (EIO after too many wake-ups
    // that found nothing).
    int ReadInput() {
        int failure = 0;
        std::size_t got = 0;
        while (got < kReadBurst) {
            const std::size_t room = ReadRoom();
            if (room == 0) {
                break;  // held: the far end waits until the store has room
            }
            const long n = Backend.Read(Buf.data(), room);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                if (Marking || Marks.Holding()) {
                    StoreMarked(Buf.data(), static_cast<std::size_t>(n));
                } else {
                    Store(Buf.data(), static_cast<std::size_t>(n));
                }
                if (static_cast<std::size_t>(n) < room) {
                    break;  // all there was (more since: the next wait says so)
                }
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
            EmptyWakeups = 0;
            PostPump(FShared);
        } else if (failure == 0 && ++EmptyWakeups >= kMaxEmptyWakeups) {
            failure = EIO;
        }
        return failure;
    }

    // Breaks to be reported, or no longer: what is waiting is read the way
    // it was marked, then the backend switches; 0 or the errno of a failed
    // read. A backend that cannot mark is asked once and goes on unmarked; a
    // failed switch is reported and the port stays as it was.
    int SwitchMarks() {
        MarksAsked = Sh.WantMarks.load();
        if (MarksAsked == Marking || (MarksAsked && !Backend.CanMarkBreaks())) return 0;
        const int failure = ReadInput();
        if (failure != 0) return failure;
        const int err = Backend.MarkBreaks(MarksAsked);
        if (err != 0) {
            PushError(ComMsg::State, err);
            return 0;
        }
        Marking = MarksAsked;
        return 0;
    }

    // Stores bytes read with breaks marked: the data, and each break as an
    // event at its place.
    void StoreMarked(const char* data, std::size_t n) {
        Decoded.clear();
        BreakAt.clear();
        Marks.Decode(std::string_view(data, n), Decoded, BreakAt);
        std::size_t from = 0;
        for (const std::size_t at : BreakAt) {
            if (at > from) Store(Decoded.data() + from, at - from);
            from = at;
            Push([](TComPort& port) {
                if (port.OnBreak) {
                    port.OnBreak();
                }
            });
        }
        if (Decoded.size() > from) Store(Decoded.data() + from, Decoded.size() - from);
    }

    // Posts OnWritable once per request.
    void ReportWritable() {
        if (!Sh.WantWritable.exchange(false)) {
            return;
        }
        try {
            Sh.Poster([alive = Sh.Alive, owner = Sh.Owner, gen = Sh.Generation] {
                const std::shared_ptr<bool> a = alive.lock();
                if (a && *a && owner->FGeneration == gen && owner->OnWritable) {
                    owner->OnWritable();
                }
            });
        } catch (...) {
        }
    }

    // Ends the break whose end (as read before the poll) has come, unless
    // the UI thread changed it meanwhile.
    void EndBreakIfDue(std::int64_t breakEnd) {
        std::int64_t expected = breakEnd;
        if (breakEnd != 0 && NowNs() >= breakEnd &&
            Sh.BreakEnd.compare_exchange_strong(expected, 0)) {
            const int err = Backend.SetBreak(false);
            if (err != 0) {
                PushError(ComMsg::Break, err);
            }
        }
    }

    // Reads the modem lines and queues the changes, pulses the counters
    // show, and a ring; 0, or the errno of a device that is gone.
    int CheckLines() {
        NextLineCheck = NextLook(Clock::now());
        int status = 0;
        const int err = Backend.GetLines(status);
        if (err != 0) {
            if (DeviceGone(err)) {
                return err;
            }
            // Reported once; the lamps then stay as they are.
            WatchLines = false;
            PushError(ComMsg::ModemStatus, err);
            return 0;
        }
        const TModemLines now = LinesFromStatus(status);
        const bool ringPulse = CountPulses(now);
        if (now.CTS != Lines.CTS || now.DSR != Lines.DSR || now.RLSD != Lines.RLSD) {
            PushLines(now);
        }
        if ((now.Ring && !Lines.Ring) || ringPulse) {
            Push([](TComPort& port) {
                if (port.OnRing) {
                    port.OnRing();
                }
            });
        }
        Lines = now;
        return 0;
    }

    // Where the driver counts line changes: a line that went and came back
    // between two looks moved its counter, so the pulse is shown as two
    // changes. True when the ring counter moved.
    bool CountPulses(const TModemLines& now) {
        TLineCounts c;
        if (!Counting || Backend.GetCounts(c) != 0) {
            Counting = false;
            return false;
        }
        TModemLines between = Lines;
        bool pulse = false;
        auto check = [&](std::uint32_t was, std::uint32_t is, bool before, bool after, bool& mid) {
            if (is != was && before == after) {
                mid = !before;
                pulse = true;
            }
        };
        check(Counts.CTS, c.CTS, Lines.CTS, now.CTS, between.CTS);
        check(Counts.DSR, c.DSR, Lines.DSR, now.DSR, between.DSR);
        check(Counts.RLSD, c.RLSD, Lines.RLSD, now.RLSD, between.RLSD);
        if (pulse) {
            between.Ring = Lines.Ring;
            PushLines(between);
            Lines = between;
        }
        const bool ringPulse = c.Ring != Counts.Ring;
        Counts = c;
        return ringPulse;
    }

    // The far end waits while this port does not read (HoldWhenFull): never
    // read more than the store has room for (nothing is dropped), and stop
    // polling for input while it is full. Room for the next read: the whole
    // buffer, or what the store can take.
    std::size_t ReadRoom() {
        if (!HoldWhenFull) {
            return Buf.size();
        }
        std::lock_guard<std::mutex> lock(Sh.Lock);
        const std::size_t room = std::min(Buf.size(), Sh.Rx.Room());
        Sh.RxHeld = room == 0;
        return room;
    }

    // Stores received bytes; what the store cannot take opens (or grows) a gap
    // at this place of the stream.
    void Store(const char* data, std::size_t n) {
        std::lock_guard<std::mutex> lock(Sh.Lock);
        const std::size_t stored = Sh.Rx.Append(data, n);
        if (stored > 0) {
            Sh.OpenGap.reset();  // bytes after a gap close it
            // Stamped under the lock: see TComPort::Read.
            const std::int64_t now = NowNs();
            if (Sh.Arrivals.size() < kRxArrivalLimit) {
                Sh.Arrivals.emplace_back(Sh.Rx.Stored(), now);
            } else {
                Sh.Arrivals.back() = {Sh.Rx.Stored(), now};
            }
        }
        if (stored < n) {
            if (!Sh.OpenGap) {
                Sh.OpenGap = std::make_shared<std::uint64_t>(0);
                Sh.Items.push_back({Sh.Rx.Stored(), {}, Sh.OpenGap});
            }
            *Sh.OpenGap += n - stored;
        }
    }

    // Queues an event at the present end of the byte stream.
    void Push(std::function<void(TComPort&)> fire) {
        {
            std::lock_guard<std::mutex> lock(Sh.Lock);
            Sh.Items.push_back({Sh.Rx.Stored(), std::move(fire), nullptr});
        }
        PostPump(FShared);
    }
    void PushError(const char* text, int code) {
        Push([text, code, port = Sh.Port](TComPort& p) {
            if (p.OnError) {
                p.OnError(EComPort(TComErrorKind::IO, text, code, port));
            }
        });
    }
    void PushLines(const TModemLines& now) {
        Push([now](TComPort& p) {
            if (p.OnLinesChanged) {
                p.OnLinesChanged(now);
            }
        });
    }

    std::shared_ptr<TShared> FShared;
    TShared& Sh;
    TPortBackend& Backend;
    TSysCalls& Sys;
    const int Fd;
    std::vector<char> Buf;
    TModemLines Lines;  // as last reported
    bool WatchLines;
    TLineCounts Counts;  // as last read
    bool Counting;
    Clock::time_point NextLineCheck;
    int EmptyWakeups = 0;
    const bool HoldWhenFull;
    bool Marking;     // the backend marks breaks in what it reads now
    bool MarksAsked;  // WantMarks as last acted on
    TBreakMarks Marks;
    std::string Decoded;
    std::vector<std::size_t> BreakAt;
};

void TComPort::EventLoop(std::shared_ptr<TShared> shared) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), "kavlin-port");  // seen in top -H and ps -L
#endif
    TEventThread(std::move(shared)).Run();
}

// ---------------------------------------------------------------- hosted ports

void TComPort::StartHosted(const std::shared_ptr<TShared>& shared) {
    shared->Hosted = true;
    // Wake (a request to write, a break, room in the store, a switch of break
    // marking) comes on the UI thread, maybe under the store's lock: the new
    // look runs as a post, and runs the steps as a wake-up of the event
    // thread would (a switch of marking is made then, before bytes come).
    auto posted = std::make_shared<bool>(false);
    shared->HostWake = [poster = FPoster, alive = std::weak_ptr<bool>(FAlive), owner = this,
                        gen = FGeneration + 1, posted] {
        if (*posted) {
            return;
        }
        *posted = true;
        poster([alive, owner, gen, posted] {
            *posted = false;
            const std::shared_ptr<bool> a = alive.lock();
            if (a && *a && owner->FGeneration == gen) {
                owner->HostedReady(0);
            }
        });
    };
    FSteps = std::make_unique<TEventThread>(shared);
    FWatchEvents = FSteps->Wanted();
    FWatchId = FHost->WatchFd(shared->Backend->PollFd(), FWatchEvents,
                              [this](short revents) { HostedReady(revents); });
}

void TComPort::HostedReady(short revents) {
    const std::shared_ptr<TShared> sh = FShared;
    if (!sh || !FSteps) {
        return;
    }
    sh->DeferPump = true;
    const bool ok = FSteps->Steps(revents, sh->BreakEnd.load());
    sh->DeferPump = false;
    if (!ok) {
        // The failure waits in the stream; nothing more is read or looked at.
        for (std::uint64_t* id : {&FWatchId, &FDueId}) {
            if (*id != 0) {
                FHost->Remove(*id);
            }
            *id = 0;
        }
        FDueAt.reset();
        FSteps.reset();
    }
    if (std::exchange(sh->PumpDeferred, false)) {
        Pump();  // may close (or reopen) the port
    }
    if (FShared == sh && FSteps) {
        HostedRearm();
    }
}

void TComPort::HostedRearm() {
    if (!FShared || !FSteps) {
        return;
    }
    const short events = FSteps->Wanted();
    if (events != FWatchEvents) {
        FWatchEvents = events;
        FHost->SetWatchEvents(FWatchId, events);
    }
    const std::optional<std::chrono::steady_clock::time_point> due =
        FSteps->NextDue(FShared->BreakEnd.load());
    if (due == FDueAt) {
        return;
    }
    if (FDueId != 0) {
        FHost->Remove(FDueId);
        FDueId = 0;
    }
    FDueAt = due;
    if (due) {
        FDueId = FHost->AddDeadline(*due, [this] {
            FDueId = 0;
            FDueAt.reset();
            HostedReady(0);
        });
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
    sh.TakeArrivals(sh.Rx.Taken(), nullptr);
    sh.ResumeIfRoom();
}

std::string TComPort::Read(std::size_t n) {
    return ReadStamped(n, nullptr);
}

std::string TComPort::Read(std::size_t n, std::vector<TRxArrival>& arrivals) {
    return ReadStamped(n, &arrivals);
}

std::string TComPort::ReadStamped(std::size_t n, std::vector<TRxArrival>* arrivals) {
    if (!FShared) {
        return {};
    }
    TShared& sh = *FShared;
    std::lock_guard<std::mutex> lock(sh.Lock);
    const std::uint64_t from = sh.Rx.Taken();
    const std::uint64_t room = sh.Boundary() - from;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, room));
    std::string out;
    out.resize(take);
    sh.Rx.Take(out.data(), take);
    sh.TakeArrivals(from, arrivals);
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
