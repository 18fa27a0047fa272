#include "support/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "serial/PortLock.h"

namespace {

// Pseudo-terminal numbers come back quickly, and a test process may still
// hold the lock file of one whose device is gone while another test process
// gets that number: each test process keeps its lock files in a folder of its
// own (tests of the lock files set theirs).
struct TPrivateLockFolder {
    std::string Path;
    TPrivateLockFolder() noexcept {
        try {
            char pattern[] = "/tmp/kavlin-test-locks-XXXXXX";
            if (mkdtemp(pattern) != nullptr) {
                Path = pattern;
                SetUucpLockDirectory(Path);
            }
        } catch (...) {
            // Out of memory at start: the tests use the system's folder.
        }
    }
    ~TPrivateLockFolder() {
        std::error_code ec;
        if (!Path.empty()) std::filesystem::remove_all(Path, ec);
    }
} gPrivateLockFolder;

}  // namespace

TPty::TPty() {
    int slave = -1;
    char name[256] = {};
    if (openpty(&FMaster, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::abort();
    }
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    // The slave side is opened by the program under test; keeping our own
    // handle would hide hang-ups, so it is closed here.
    close(slave);
    FSlavePath = name;
    fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK);
}

TPty::~TPty() {
    if (FMaster >= 0) close(FMaster);
    if (FSlaveHold >= 0) close(FSlaveHold);
}

void TPty::HoldSlave() {
    if (FSlaveHold < 0) FSlaveHold = open(FSlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
}

void TPty::Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(FMaster, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{FMaster, POLLOUT, 0};
            poll(&p, 1, 50);
        } else {
            return;
        }
    }
}

std::string TPty::Receive(std::size_t n, std::chrono::milliseconds timeout) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    while (out.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{FMaster, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t r = read(FMaster, buf, std::min(sizeof buf, n - out.size()));
        if (r > 0)
            out.append(buf, static_cast<std::size_t>(r));
        else if (r < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    return out;
}

std::string TPty::ReceiveAvailable(std::chrono::milliseconds timeout) {
    std::string out;
    char buf[65536];
    for (;;) {
        pollfd p{FMaster, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) break;
        ssize_t r = read(FMaster, buf, sizeof buf);
        if (r > 0)
            out.append(buf, static_cast<std::size_t>(r));
        else if (r < 0 && errno != EAGAIN && errno != EINTR)
            break;
        if (r <= 0) break;
    }
    return out;
}

void TPty::CloseMaster() {
    if (FMaster >= 0) close(FMaster);
    FMaster = -1;
}
