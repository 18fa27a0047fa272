/*
 * Creates a pseudo-terminal pair, publishes its slave under an optional link and moves bytes
 * through the master without blocking. Open keeps both descriptors in local guards and hands them
 * to the members as its last steps, so an error thrown earlier closes them. Write records the time
 * of each successful write, which OutputPending needs to judge an empty slave. Close compares the
 * link with the slave path, so it forgets that path last.
 */
#include "serial/PtyBackend.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "serial/ComError.h"
#include "serial/PortName.h"

namespace {

// Closes a descriptor unless released.
struct TFd {
    int Fd = -1;
    ~TFd() {
        if (Fd >= 0) close(Fd);
    }
    int Release() {
        const int fd = Fd;
        Fd = -1;
        return fd;
    }
};

// Points link at target; replaces an older symbolic link, never another file.
int MakeLink(const std::string& target, const std::string& link) {
    struct stat st {};
    // lstat examines the link itself, so a symbolic link whose target has gone still counts as a
    // link and is replaced.
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        return EEXIST;
    }
    // The link is built under a temporary name and renamed over the old one, so the name switches
    // targets in one step and is never absent in between. The first unlink clears a leftover,
    // because symlink fails on an existing name.
    const std::string temp = link + ".kavlin-" + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) != 0) {
        return errno;
    }
    if (rename(temp.c_str(), link.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int err = errno;
        unlink(temp.c_str());
        return err;
    }
    return 0;
}

}  // namespace

void TPtyBackend::Open(const TComSettings& s) {
    const TPortName name = ParsePortName(s.Port);
    if (name.Kind != TPortKind::Pty) {
        throw EComPort(TComErrorKind::Open, ComMsg::Open, EINVAL, s.Port,
                       "The port name cannot be read: " + name.Problem + ".");
    }
    TFd master{posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
    if (master.Fd < 0 || grantpt(master.Fd) != 0 || unlockpt(master.Fd) != 0) {
        throw EComPort(TComErrorKind::Open, ComMsg::Open, errno, s.Port);
    }
    char path[PATH_MAX] = {};
    if (ptsname_r(master.Fd, path, sizeof path) != 0) {
        throw EComPort(TComErrorKind::Open, ComMsg::Open, errno, s.Port);
    }
    // On Linux, reading a master whose slave was opened and then fully closed fails with EIO;
    // holding this descriptor prevents that when the other program leaves.
    TFd slave{open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)};
    if (slave.Fd < 0) {
        throw EComPort(TComErrorKind::Open, ComMsg::Open, errno, s.Port);
    }
    termios t{};
    if (tcgetattr(slave.Fd, &t) == 0) {
        // Without raw mode the terminal would echo the port's own bytes back to it and translate
        // line ends.
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(slave.Fd, TCSANOW, &t);
    }
    if (fcntl(master.Fd, F_SETFL, fcntl(master.Fd, F_GETFL) | O_NONBLOCK) != 0) {
        throw EComPort(TComErrorKind::Open, ComMsg::Timeouts, errno, s.Port);
    }
    if (!name.Path.empty()) {
        const int err = MakeLink(path, name.Path);
        if (err != 0) {
            throw EComPort(err == EEXIST ? TComErrorKind::Busy : TComErrorKind::Open, ComMsg::Open,
                           err, s.Port,
                           err == EEXIST ? name.Path + " exists and is not a symbolic link."
                                         : "Cannot make the link " + name.Path + ".");
        }
        FLinkPath = name.Path;
    }
    FSlavePath = path;
    FMaster = master.Release();
    FSlave = slave.Release();
}

void TPtyBackend::Close() noexcept {
    if (!FLinkPath.empty()) {
        // Only our own link: another port may have taken the name since.
        char target[PATH_MAX] = {};
        // readlink adds no terminating zero, so the comparison takes its length from n.
        const ssize_t n = readlink(FLinkPath.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == FSlavePath) {
            unlink(FLinkPath.c_str());
        }
        FLinkPath.clear();
    }
    // Resetting each descriptor to -1 makes a second Close harmless, such as the destructor's
    // after an explicit one.
    for (int* fd : {&FMaster, &FSlave}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    FSlavePath.clear();
}

std::string TPtyBackend::PeerPath() const {
    return FLinkPath.empty() ? FSlavePath : FLinkPath + " -> " + FSlavePath;
}

int TPtyBackend::Purge() {
    return tcflush(FMaster, TCIOFLUSH) == 0 ? 0 : errno;
}

long TPtyBackend::Read(char* data, std::size_t n) {
    const ssize_t r = read(FMaster, data, n);
    if (r > 0) return r;
    // Nothing to read is 0, not an error; errno is consulted only when r is negative.
    if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -errno;
}

long TPtyBackend::Write(const char* data, std::size_t n) {
    const ssize_t w = write(FMaster, data, n);
    if (w > 0) FLastWrite = std::chrono::steady_clock::now();
    if (w >= 0) return w;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -errno;
}

std::optional<std::size_t> TPtyBackend::OutputPending() const {
    if (FSlave < 0) return std::nullopt;
    int n = 0;
    if (ioctl(FSlave, TIOCINQ, &n) != 0) return std::nullopt;
    if (n > 0) return static_cast<std::size_t>(n);
    const auto since = std::chrono::steady_clock::now() - FLastWrite;
    // For a last write at 100 ms, an empty slave counts as 1 byte at 119 ms and as 0 from 120 ms.
    return since < std::chrono::milliseconds(kHandOverMs) ? 1 : 0;
}

// The line and break requests return a positive errno, whereas Read and Write return theirs
// negated.
int TPtyBackend::SetLine(int bit, bool on) {
    (void)bit;
    (void)on;
    return ENOTTY;
}

int TPtyBackend::GetLines(int& status) {
    status = 0;
    return ENOTTY;
}

int TPtyBackend::GetCounts(TLineCounts& counts) {
    (void)counts;
    return ENOTTY;
}

int TPtyBackend::WaitLineChange() {
    return ENOTTY;
}

int TPtyBackend::SetBreak(bool on) {
    (void)on;
    return ENOTTY;
}
