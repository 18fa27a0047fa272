#include "serial/DeviceBackend.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "serial/ComError.h"
#include "serial/LineSpeed.h"
#include "serial/LineSummary.h"
#include "serial/OpenHint.h"
#include "serial/PortLock.h"
#include "serial/PortName.h"
#include "serial/SysCalls.h"

namespace {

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

// The name as it can be shown: a NUL byte spelled \0.
std::string Shown(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '\0') {
            out += "\\0";
        } else {
            out += c;
        }
    }
    return out;
}

TComErrorKind OpenKind(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return TComErrorKind::Missing;
        case EACCES:
        case EPERM:
        case EROFS:
            return TComErrorKind::Permission;
        case EBUSY:
            return TComErrorKind::Busy;
        default:
            return TComErrorKind::Open;
    }
}

// Applies the line settings to fd, with breaks marked (PARMRK) or not;
// throws "SetCommState function failed", naming the rate when the device
// refused the rate or the settings with it.
void ApplyLineSettings(TSysCalls& sys, int fd, const TComSettings& s, bool markBreaks) {
    auto fail = [&s](int err, const std::string& hint = {}) {
        return EComPort(TComErrorKind::Settings, ComMsg::State, err, Shown(s.Port), hint);
    };
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        throw fail(errno);
    }

    // Raw mode: no byte is special apart from XON/XOFF while that is on, and
    // received bytes get no parity test.
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK | ISTRIP | IXON | IXOFF | IXANY);
    if (markBreaks) t.c_iflag |= PARMRK;
    t.c_cflag |= CLOCAL | CREAD;
    tcflag_t clear = CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS;
#ifdef CMSPAR
    clear |= CMSPAR;
#endif
    t.c_cflag &= ~clear;

    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    const int bits = FindValueName(kDataBitsNames, s.DataBits);
    if (bits < 0) {
        throw fail(EINVAL);
    }
    t.c_cflag |= kSizes[bits];

    // 1.5 stop bits: CSTOPB is the closest (UARTs send 1.5 with 5 data bits).
    const int stop = FindValueName(kStopBitsNames, s.StopBits);
    if (stop < 0) {
        throw fail(EINVAL);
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
            throw fail(EINVAL);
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

    const long rate = BaudRateOf(s);
    if (rate <= 0) {
        throw fail(EINVAL);
    }
    const speed_t speed = StandardSpeed(rate);
    if (speed != B0) {
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
    }
    const std::string rateText = std::to_string(rate) + " baud";
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        throw fail(errno, "The device refused " + rateText + " with " + LineSummary(s) + ".");
    }
    if (speed == B0) {
        const int err = SetLineSpeed(sys, fd, static_cast<unsigned>(rate));
        if (err != 0) {
            throw fail(err, "The device does not take " + rateText + ".");
        }
    }
}

}  // namespace

TDeviceBackend::~TDeviceBackend() {
    TDeviceBackend::Close();  // this class's own: no dispatch during destruction
}

void TDeviceBackend::Open(const TComSettings& s) {
    Close();
    FPort = s.Port;
    const std::string shown = Shown(s.Port);
    // The name goes to open() as a C string: a NUL would open another device
    // than the one named.
    if (s.Port.find('\0') != std::string::npos) {
        throw EComPort(TComErrorKind::Open, ComMsg::Open, EINVAL, shown,
                       "The port name contains a NUL byte.");
    }
    const std::string path = PortDevicePath(s.Port);
    const int fd = FSys.Open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        const TComErrorKind kind = OpenKind(err);
        std::string hint;
        if (kind == TComErrorKind::Permission) {
            hint = PermissionHint(path);
        } else if (kind == TComErrorKind::Missing) {
            hint = MissingHint();
        } else if (kind == TComErrorKind::Busy) {
            hint = BusyHint(path, UucpLockHolder(UucpLockPath(path)));
        }
        throw EComPort(kind, ComMsg::Open, err, shown, hint);
    }
    FFd = fd;
    try {
        // Exclusive use among serial programs: a lock the kernel drops with
        // the process, and the UUCP lock files other programs write.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno == EWOULDBLOCK ? EBUSY : errno;
            Close();
            throw EComPort(err == EBUSY ? TComErrorKind::Busy : TComErrorKind::Open, ComMsg::Open,
                           err, shown, err == EBUSY ? BusyHint(path, 0) : std::string());
        }
        const std::string lockPath = UucpLockPath(path);
        if (const int holder = UucpLockHolder(lockPath)) {
            Close();
            throw EComPort(TComErrorKind::Busy, ComMsg::Open, EBUSY, shown, BusyHint(path, holder));
        }
        if (WriteUucpLock(lockPath)) {
            FLockFile = lockPath;
        }

        FHaveFound = tcgetattr(fd, &FFound) == 0;  // put back at close
        struct stat st {};
        FPtySlave = FSys.Fstat(fd, &st) == 0 && IsPseudoTerminalSlave(st);
        FMarkBreaks = false;
        ApplyLineSettings(FSys, fd, s, false);

        // Reads return at once with what is waiting.
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            throw EComPort(TComErrorKind::Open, ComMsg::Timeouts, errno, shown);
        }
    } catch (...) {
        Close();
        throw;
    }
}

void TDeviceBackend::Apply(const TComSettings& s) {
    ApplyLineSettings(FSys, FFd, s, FMarkBreaks);
}

long TDeviceBackend::LineSpeed() const {
    return FFd < 0 ? -1 : ReadLineSpeed(FSys, FFd);
}

namespace {

// Drops what is queued both ways; a pseudo-terminal's close never waits, and
// what it holds is what the program at its other end has not read yet: that
// stays for it. 0 or errno.
int DropQueued(int fd) {
    struct stat st {};
    const bool pty = fstat(fd, &st) == 0 && IsPseudoTerminalSlave(st);
    return tcflush(fd, pty ? TCIFLUSH : TCIOFLUSH) == 0 ? 0 : errno;
}

}  // namespace

int TDeviceBackend::Purge() {
    return DropQueued(FFd);
}

void TDeviceBackend::Close() noexcept {
    if (FFd >= 0) {
        (void)DropQueued(FFd);  // not Purge: Close also runs from the destructor
        if (FHaveFound) (void)tcsetattr(FFd, TCSANOW, &FFound);  // fails only for a gone device
        FHaveFound = false;
        FSys.Close(FFd);  // drops the flock
        FFd = -1;
    }
    if (!FLockFile.empty()) {
        RemoveUucpLock(FLockFile);
        FLockFile.clear();
    }
}

long TDeviceBackend::Read(char* data, std::size_t n) {
    const ssize_t r = FSys.Read(FFd, data, n);
    if (r >= 0) {
        return static_cast<long>(r);  // VMIN = VTIME = 0: an empty queue reads as 0
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -errno;
}

long TDeviceBackend::Write(const char* data, std::size_t n) {
    const ssize_t w = FSys.Write(FFd, data, n);
    if (w >= 0) {
        return static_cast<long>(w);
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -errno;
}

int TDeviceBackend::SetLine(int bit, bool on) {
    return FSys.Ioctl(FFd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 ? 0 : errno;
}

int TDeviceBackend::GetLines(int& status) {
    return FSys.Ioctl(FFd, TIOCMGET, &status) == 0 ? 0 : errno;
}

int TDeviceBackend::GetCounts(TLineCounts& counts) {
    serial_icounter_struct c{};
    if (FSys.Ioctl(FFd, TIOCGICOUNT, &c) != 0) {
        return errno;
    }
    counts.CTS = static_cast<std::uint32_t>(c.cts);
    counts.DSR = static_cast<std::uint32_t>(c.dsr);
    counts.Ring = static_cast<std::uint32_t>(c.rng);
    counts.RLSD = static_cast<std::uint32_t>(c.dcd);
    counts.ReceiveErrors = true;
    counts.Frame = static_cast<std::uint32_t>(c.frame);
    counts.Parity = static_cast<std::uint32_t>(c.parity);
    counts.Overrun = static_cast<std::uint32_t>(c.overrun);
    counts.BufOverrun = static_cast<std::uint32_t>(c.buf_overrun);
    counts.Break = static_cast<std::uint32_t>(c.brk);
    return 0;
}

int TDeviceBackend::WaitLineChange() {
    const unsigned long mask = TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD;
    // TIOCMIWAIT takes the mask itself in the argument's place, not a pointer.
    void* arg = reinterpret_cast<void*>(mask);  // NOLINT(performance-no-int-to-ptr)
    return FSys.Ioctl(FFd, TIOCMIWAIT, arg) == 0 ? 0 : errno;
}

std::optional<std::size_t> TDeviceBackend::OutputPending() const {
    if (FFd < 0) return std::nullopt;
    int queued = 0;
    if (FSys.Ioctl(FFd, TIOCOUTQ, &queued) != 0) return std::nullopt;
    if (queued > 0) return static_cast<std::size_t>(queued);
    unsigned int lsr = 0;
    if (FSys.Ioctl(FFd, TIOCSERGETLSR, &lsr) == 0) return (lsr & TIOCSER_TEMT) != 0 ? 0 : 1;
    // No line status: a UART driver without it, or a pseudo-terminal's slave
    // (majors 136..143), whose queue is always empty here.
    struct stat st {};
    if (fstat(FFd, &st) == 0 && IsPseudoTerminalSlave(st)) return std::nullopt;
    return 0;
}

bool IsPseudoTerminalSlave(const struct stat& st) {
#ifdef __linux__
    constexpr unsigned kFirstMajor = 136, kLastMajor = 143;
    return S_ISCHR(st.st_mode) && major(st.st_rdev) >= kFirstMajor &&
           major(st.st_rdev) <= kLastMajor;
#else
    (void)st;
    return false;
#endif
}

int TDeviceBackend::SetBreak(bool on) {
    return FSys.Ioctl(FFd, on ? TIOCSBRK : TIOCCBRK, nullptr) == 0 ? 0 : errno;
}

int TDeviceBackend::MarkBreaks(bool on) {
    termios t{};
    if (tcgetattr(FFd, &t) != 0) return errno;
    if (on) {
        t.c_iflag |= PARMRK;
    } else {
        t.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
    }
    if (tcsetattr(FFd, TCSANOW, &t) != 0) return errno;
    FMarkBreaks = on;
    return 0;
}
