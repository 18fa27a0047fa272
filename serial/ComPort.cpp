#include "serial/ComPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>
#include <vector>

#include "serial/LineSpeed.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kLinePollInterval{20};
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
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
    return err == EIO || err == ENXIO || err == ENODEV;
}

TModemLines LinesFromStatus(int status) {
    TModemLines lines;
    lines.CTS = (status & TIOCM_CTS) != 0;
    lines.DSR = (status & TIOCM_DSR) != 0;
    lines.Ring = (status & TIOCM_RI) != 0;
    lines.RLSD = (status & TIOCM_CD) != 0;
    return lines;
}

// Closes a descriptor unless released; gives up the terminal's exclusive
// mode first when this open had set it.
class TFdGuard {
  public:
    explicit TFdGuard(int fd) : FFd(fd) {}
    ~TFdGuard() {
        if (FFd < 0) {
            return;
        }
        if (FExclusive) {
            (void)ioctl(FFd, TIOCNXCL);
        }
        ::close(FFd);
    }
    TFdGuard(const TFdGuard&) = delete;
    TFdGuard& operator=(const TFdGuard&) = delete;
    void SetExclusive() {
        if (ioctl(FFd, TIOCEXCL) == 0) {
            FExclusive = true;
        }
    }
    int Release() {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }

  private:
    int FFd;
    bool FExclusive = false;
};

// The B-constant of a rate that <termios.h> names, or B0.
speed_t StandardSpeed(long rate) {
    struct TEntry {
        long Rate;
        speed_t Speed;
    };
    static constexpr TEntry kSpeeds[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},     {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
        {460800, B460800},
#endif
#ifdef B921600
        {921600, B921600},
#endif
    };
    for (const TEntry& e : kSpeeds) {
        if (e.Rate == rate) {
            return e.Speed;
        }
    }
    return B0;
}

// Bits per second of the settings, or -1 when the names are not valid.
long RateOf(const TComSettings& s) {
    const int i = FindValueName(kBaudRateNames, s.BaudRate);
    if (i < 0) {
        return -1;
    }
    if (i == 0) {
        return s.CustomBaudRate > 0 ? s.CustomBaudRate : -1;
    }
    return std::stol(std::string(kBaudRateNames[static_cast<std::size_t>(i)]));
}

}  // namespace

EComPort::EComPort(const std::string& text, int code)
    : std::runtime_error(text + " (win error code: " + std::to_string(code) + ")"),
      FText(text),
      FCode(code) {}

// State of one open of the port, shared by the UI thread and the event thread.
struct TComPort::TShared {
    // Fixed before the event thread starts.
    TPoster Poster;
    std::weak_ptr<bool> Alive;
    TComPort* Owner = nullptr;
    std::uint64_t Generation = 0;
    std::size_t Limit = kRxBufferLimit;
    bool HasModemLines = false;
    TModemLines Lines;

    // Receive buffer: bytes from Head on are held.
    std::mutex Lock;
    std::string Rx;
    std::size_t Head = 0;
    bool OverflowReported = false;

    std::atomic<bool> RxPending{false};  // an "rx" notification waits on the UI thread

    std::size_t Held() const { return Rx.size() - Head; }
};

TComPort::TComPort(TPoster poster)
    : FPoster(std::move(poster)), FAlive(std::make_shared<bool>(true)) {}

TComPort::~TComPort() {
    *FAlive = false;
    FAlive.reset();
    if (FFd >= 0) {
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

// ---------------------------------------------------------------- settings

void TComPort::SetSettings(const TComSettings& s) {
    const bool portChanged = s.Port != FSettings.Port;
    FSettings = s;
    if (FFd < 0) {
        return;
    }
    if (portChanged) {
        Close();
        Open();
    } else {
        ApplyLineSettings(FFd);
    }
}

void TComPort::SetPort(const std::string& name) {
    if (name == FSettings.Port) {
        return;
    }
    FSettings.Port = name;
    if (FFd < 0) {
        return;
    }
    Close();
    Open();
}

void TComPort::SetBaudRate(const std::string& name) {
    FSettings.BaudRate = name;
    if (FFd >= 0) {
        ApplyLineSettings(FFd);
    }
}

void TComPort::SetFlowControl(const std::string& preset) {
    ApplyFlowPreset(preset, FSettings.Flow);
    if (FFd >= 0) {
        ApplyLineSettings(FFd);
    }
}

void TComPort::ApplyLineSettings(int fd) const {
    const TComSettings& s = FSettings;
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        throw EComPort(ComMsg::State, errno);
    }

    // Raw mode: no byte is special apart from XON/XOFF while that is on, and
    // received bytes get no parity test.
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK | ISTRIP | IXON | IXOFF | IXANY);
    t.c_cflag |= CLOCAL | CREAD;
    tcflag_t clear = CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS;
#ifdef CMSPAR
    clear |= CMSPAR;
#endif
    t.c_cflag &= ~clear;

    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    const int bits = FindValueName(kDataBitsNames, s.DataBits);
    if (bits < 0) {
        throw EComPort(ComMsg::State, EINVAL);
    }
    t.c_cflag |= kSizes[bits];

    // 1.5 stop bits: CSTOPB is the closest (UARTs send 1.5 with 5 data bits).
    const int stop = FindValueName(kStopBitsNames, s.StopBits);
    if (stop < 0) {
        throw EComPort(ComMsg::State, EINVAL);
    }
    if (stop > 0) {
        t.c_cflag |= CSTOPB;
    }

    switch (FindValueName(kParityNames, s.Parity)) {
        case 0:
            break;
        case 1:
            t.c_cflag |= PARENB | PARODD;
            break;
        case 2:
            t.c_cflag |= PARENB;
            break;
#ifdef CMSPAR
        case 3:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case 4:
            t.c_cflag |= PARENB | CMSPAR;
            break;
#endif
        default:
            throw EComPort(ComMsg::State, EINVAL);
    }

    // The system offers CTS/RTS handshake only for both directions together.
    if (s.Flow.ControlRTS == TRTSFlowControl::rtsHandshake || s.Flow.OutCTSFlow) {
        t.c_cflag |= CRTSCTS;
    }
    if (s.Flow.XonXoffOut) {
        t.c_iflag |= IXON;
    }
    if (s.Flow.XonXoffIn) {
        t.c_iflag |= IXOFF;
    }
    t.c_cc[VSTART] = static_cast<cc_t>(s.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(s.XoffChar);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    const long rate = RateOf(s);
    if (rate <= 0) {
        throw EComPort(ComMsg::State, EINVAL);
    }
    const speed_t speed = StandardSpeed(rate);
    if (speed != B0) {
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        throw EComPort(ComMsg::State, errno);
    }
    if (speed == B0) {
        const int err = SetLineSpeed(fd, static_cast<unsigned>(rate));
        if (err != 0) {
            throw EComPort(ComMsg::State, err);
        }
    }
}

bool TComPort::SetInitialLines(int fd) const {
    // DTR handshake has no system counterpart; like "enable" it raises DTR.
    int dtr = TIOCM_DTR;
    const bool dtrOn = FSettings.ControlDTR != TDTRFlowControl::dtrDisable;
    if (ioctl(fd, dtrOn ? TIOCMBIS : TIOCMBIC, &dtr) != 0) {
        if (NoModemLines(errno)) {
            return false;
        }
        throw EComPort(ComMsg::Escape, errno);
    }
    // Under handshake the system drives RTS; it starts raised (ready to receive).
    int rts = TIOCM_RTS;
    const TRTSFlowControl c = FSettings.Flow.ControlRTS;
    const bool rtsOn = c == TRTSFlowControl::rtsEnable || c == TRTSFlowControl::rtsHandshake;
    if (ioctl(fd, rtsOn ? TIOCMBIS : TIOCMBIC, &rts) != 0) {
        if (NoModemLines(errno)) {
            return false;
        }
        throw EComPort(ComMsg::Escape, errno);
    }
    return true;
}

// ---------------------------------------------------------------- open and close

void TComPort::Open() {
    if (FFd >= 0) {
        return;
    }
    const std::string path = DevicePath(FSettings.Port);
    const int raw = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0) {
        throw EComPort(ComMsg::Open, errno);
    }
    TFdGuard fd(raw);

    // Exclusive use: the lock keeps out other ports of this process and of
    // other copies of the program (root included); TIOCEXCL, set only once the
    // lock is ours, keeps out other programs (root passes it). The mode stays
    // with the terminal while anyone holds it open, so it is cleared again
    // before the device is closed.
    if (flock(raw, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        throw EComPort(ComMsg::Open, err == EWOULDBLOCK ? EBUSY : err);
    }
    fd.SetExclusive();

    ApplyLineSettings(raw);

    // Reads return at once with what is waiting.
    const int flags = fcntl(raw, F_GETFL);
    if (flags < 0 || fcntl(raw, F_SETFL, flags | O_NONBLOCK) != 0) {
        throw EComPort(ComMsg::Timeouts, errno);
    }

    bool hasLines = SetInitialLines(raw);
    TModemLines lines;
    if (hasLines) {
        int status = 0;
        if (ioctl(raw, TIOCMGET, &status) == 0) {
            lines = LinesFromStatus(status);
        } else if (NoModemLines(errno)) {
            hasLines = false;
        } else {
            throw EComPort(ComMsg::ModemStatus, errno);
        }
    }

    auto shared = std::make_shared<TShared>();
    shared->Poster = FPoster;
    shared->Alive = FAlive;
    shared->Owner = this;
    shared->Generation = FGeneration + 1;
    shared->Limit = FRxLimit;
    shared->HasModemLines = hasLines;
    shared->Lines = lines;
    StartEventThread(shared, raw);  // throws "SetupComm function failed"

    ++FGeneration;
    FFd = fd.Release();
    FHasModemLines = hasLines;
    FShared = std::move(shared);

    if (OnAfterOpen) {
        OnAfterOpen();
    }
    if (OnLinesChanged) {
        OnLinesChanged(ModemLines());
    }
}

void TComPort::Close() {
    if (FFd < 0) {
        return;
    }
    if (OnLinesChanged) {
        OnLinesChanged(TModemLines{});
    }
    // Discard what is queued both ways (closing would otherwise wait for the
    // output to drain). A device that is gone has nothing left to discard.
    if (tcflush(FFd, TCIOFLUSH) != 0 && !DeviceGone(errno)) {
        throw EComPort(ComMsg::Purge, errno);
    }
    Shutdown();
    if (OnAfterClose) {
        OnAfterClose();
    }
}

void TComPort::Shutdown() noexcept {
    StopEventThread();
    if (FFd >= 0) {
        (void)tcflush(FFd, TCIOFLUSH);
        (void)ioctl(FFd, TIOCNXCL);
        ::close(FFd);
    }
    FFd = -1;
    FHasModemLines = false;
    FShared.reset();
    ++FGeneration;
}

void TComPort::StartEventThread(const std::shared_ptr<TShared>& shared, int fd) {
    int p[2] = {-1, -1};
    if (pipe(p) != 0) {
        throw EComPort(ComMsg::Setup, errno);
    }
    for (int end : p) {
        fcntl(end, F_SETFD, FD_CLOEXEC);
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    try {
        FThread = std::thread(&TComPort::EventLoop, shared, fd, p[0]);
    } catch (const std::system_error& e) {
        ::close(p[0]);
        ::close(p[1]);
        throw EComPort(ComMsg::Setup, e.code().value());
    }
    FWakePipe[0] = p[0];
    FWakePipe[1] = p[1];
}

void TComPort::StopEventThread() noexcept {
    if (FThread.joinable()) {
        const char wake = 1;
        ssize_t r;
        do {
            r = ::write(FWakePipe[1], &wake, 1);
        } while (r < 0 && errno == EINTR);
        FThread.join();
    }
    for (int& end : FWakePipe) {
        if (end >= 0) {
            ::close(end);
        }
        end = -1;
    }
}

// ---------------------------------------------------------------- event thread

void TComPort::PostEvent(const std::shared_ptr<TShared>& shared,
                         std::function<void(TComPort&)> fn) {
    try {
        shared->Poster([alive = shared->Alive, owner = shared->Owner, gen = shared->Generation,
                        fn = std::move(fn)] {
            const std::shared_ptr<bool> a = alive.lock();
            if (!a || !*a || owner->FGeneration != gen) {
                return;
            }
            fn(*owner);
        });
    } catch (...) {
        // Nothing can be reported from here; the event is lost.
    }
}

void TComPort::EventLoop(std::shared_ptr<TShared> shared, int fd, int wakeFd) {
    std::vector<char> buf(kReadChunk);
    TModemLines lines = shared->Lines;
    bool watchLines = shared->HasModemLines;
    Clock::time_point nextLineCheck = Clock::now() + kLinePollInterval;
    int emptyWakeups = 0;

    auto postError = [&shared](const char* text, int code) {
        PostEvent(shared, [text, code](TComPort& p) {
            if (p.OnError) {
                p.OnError(EComPort(text, code));
            }
        });
    };
    auto store = [&shared, &postError](const char* data, std::size_t n) {
        bool overflow = false;
        {
            std::lock_guard<std::mutex> lock(shared->Lock);
            const std::size_t held = shared->Held();
            const std::size_t room = shared->Limit > held ? shared->Limit - held : 0;
            shared->Rx.append(data, std::min(n, room));
            if (n > room && !shared->OverflowReported) {
                shared->OverflowReported = true;
                overflow = true;
            }
        }
        if (overflow) {
            postError(ComMsg::Read, ENOBUFS);
        }
    };

    for (;;) {
        int timeout = -1;
        if (watchLines) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(nextLineCheck - Clock::now());
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int r = poll(p, 2, timeout);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            PostEvent(shared, [err](TComPort& port) { port.HandleFailure(err); });
            return;
        }
        if (p[1].revents != 0) {
            return;  // asked to stop
        }

        int failure = 0;
        if ((p[0].revents & POLLIN) != 0) {
            std::size_t got = 0;
            for (;;) {
                const ssize_t n = ::read(fd, buf.data(), buf.size());
                if (n > 0) {
                    got += static_cast<std::size_t>(n);
                    store(buf.data(), static_cast<std::size_t>(n));
                    continue;
                }
                // With VMIN = VTIME = 0 an empty queue reads as 0 bytes.
                if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
                    break;
                }
                if (errno == EINTR) {
                    continue;
                }
                failure = errno;
                break;
            }
            if (got > 0) {
                emptyWakeups = 0;
                if (!shared->RxPending.exchange(true)) {
                    PostEvent(shared, [](TComPort& port) { port.HandleRxNotify(); });
                }
            } else if (failure == 0 && ++emptyWakeups >= kMaxEmptyWakeups) {
                failure = EIO;
            }
        }
        if (failure == 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            failure = EIO;
        }
        if (failure == 0 && watchLines && Clock::now() >= nextLineCheck) {
            nextLineCheck = Clock::now() + kLinePollInterval;
            int status = 0;
            if (ioctl(fd, TIOCMGET, &status) != 0) {
                if (DeviceGone(errno)) {
                    failure = errno;
                } else {
                    // Reported once; the lamps then stay as they are.
                    watchLines = false;
                    postError(ComMsg::ModemStatus, errno);
                }
            } else {
                const TModemLines now = LinesFromStatus(status);
                if (now.CTS != lines.CTS || now.DSR != lines.DSR || now.RLSD != lines.RLSD) {
                    PostEvent(shared, [now](TComPort& port) {
                        if (port.OnLinesChanged) {
                            port.OnLinesChanged(now);
                        }
                    });
                }
                if (now.Ring && !lines.Ring) {
                    PostEvent(shared, [](TComPort& port) {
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
            PostEvent(shared, [failure](TComPort& port) { port.HandleFailure(failure); });
            return;
        }
    }
}

// ---------------------------------------------------------------- UI-thread side of events

void TComPort::HandleRxNotify() {
    FShared->RxPending.store(false);
    const std::size_t count = InputCount();
    if (count > 0 && OnRxChar) {
        OnRxChar(count);
    }
}

void TComPort::HandleFailure(int code) {
    // The device is gone: nothing to flush. Shut down first so that a throwing
    // handler below cannot leave the port half open.
    Shutdown();
    if (OnLinesChanged) {
        OnLinesChanged(TModemLines{});
    }
    if (OnAfterClose) {
        OnAfterClose();
    }
    if (OnError) {
        OnError(EComPort(ComMsg::Read, code));
    }
}

// ---------------------------------------------------------------- data

std::size_t TComPort::InputCount() const {
    if (!FShared) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(FShared->Lock);
    return FShared->Held();
}

std::string TComPort::Read(std::size_t n) {
    if (!FShared) {
        return {};
    }
    TShared& sh = *FShared;
    std::lock_guard<std::mutex> lock(sh.Lock);
    const std::size_t take = std::min(n, sh.Held());
    std::string out = sh.Rx.substr(sh.Head, take);
    sh.Head += take;
    if (sh.Head == sh.Rx.size()) {
        sh.Rx.clear();
        sh.Head = 0;
    } else if (sh.Head >= (1u << 20) && sh.Head * 2 >= sh.Rx.size()) {
        sh.Rx.erase(0, sh.Head);
        sh.Head = 0;
    }
    // Room again: a later overflow is reported anew.
    if (sh.Held() < sh.Limit) {
        sh.OverflowReported = false;
    }
    return out;
}

void TComPort::Write(const std::string& data) {
    Write(data.data(), data.size());
}

void TComPort::Write(const char* data, std::size_t n) {
    if (FFd < 0) {
        throw EComPort(ComMsg::Write, EBADF);
    }
    ++FWriteCalls;
    const Clock::time_point deadline =
        Clock::now() + milliseconds(1000) + milliseconds(100) * static_cast<long long>(n);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(FFd, data + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            throw EComPort(ComMsg::Write, errno);
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return;  // time-out: the rest is not sent
        }
        pollfd p{FFd, POLLOUT, 0};
        const int timeout = static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX));
        if (poll(&p, 1, timeout) > 0 && (p.revents & POLLOUT) == 0 &&
            (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            throw EComPort(ComMsg::Write, EIO);
        }
    }
}

// ---------------------------------------------------------------- modem lines

void TComPort::SetOutputLine(int bit, bool on) {
    if (FFd < 0 || !FHasModemLines) {
        return;
    }
    if (ioctl(FFd, on ? TIOCMBIS : TIOCMBIC, &bit) != 0 && !NoModemLines(errno)) {
        throw EComPort(ComMsg::Escape, errno);
    }
}

void TComPort::SetDTR(bool on) {
    SetOutputLine(TIOCM_DTR, on);
}

void TComPort::SetRTS(bool on) {
    SetOutputLine(TIOCM_RTS, on);
}

TModemLines TComPort::ModemLines() {
    if (FFd < 0 || !FHasModemLines) {
        return {};
    }
    int status = 0;
    if (ioctl(FFd, TIOCMGET, &status) != 0) {
        if (NoModemLines(errno)) {
            return {};
        }
        throw EComPort(ComMsg::ModemStatus, errno);
    }
    return LinesFromStatus(status);
}
