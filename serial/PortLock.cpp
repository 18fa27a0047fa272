/*
 * Claims serial devices for this process through pid files. UucpLockPath turns a device name into
 * a lock path, which the caller then passes to UucpLockHolder, WriteUucpLock and RemoveUucpLock;
 * these three read the owner through ReadLockPid. The folder name is the only shared state and is
 * copied in and out under a mutex.
 */
#include "serial/PortLock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex& DirLock() {
    static std::mutex m;
    return m;
}

std::string& Dir() {
    static std::string dir = "/var/lock";
    return dir;
}

// The pid in a lock file, or 0.
int ReadLockPid(const std::string& path) {
    // O_NOFOLLOW makes the open fail on a symbolic link, which then reads as "no owner".
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return 0;
    }
    char buf[32] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) {
        return 0;
    }
    long pid = 0;
    bool digits = false;
    for (ssize_t i = 0; i < n; ++i) {
        const char c = buf[i];
        // Skips the padding of "%10d": "      1234" gives 1234.
        if (c == ' ' && !digits) {
            continue;
        }
        if (c < '0' || c > '9') {
            break;
        }
        digits = true;
        pid = pid * 10 + (c - '0');
        // Larger numbers count as no pid, so the cast to int below keeps the value.
        if (pid > 0x3fffffff) {
            return 0;
        }
    }
    return static_cast<int>(pid);
}

bool Runs(int pid) {
    // Signal 0 only asks whether the process exists; EPERM means it does, under another user. Pid
    // 0 must be kept out, as kill would take it for our own process group and succeed.
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

void SetUucpLockDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> lock(DirLock());
    Dir() = dir;
}

std::string UucpLockDirectory() {
    std::lock_guard<std::mutex> lock(DirLock());
    return Dir();
}

std::string UucpLockPath(const std::string& givenPath) {
    std::string devicePath = givenPath;
    // Fails when the device is not there; the name is then used as given.
    if (char* real = ::realpath(givenPath.c_str(), nullptr)) {
        devicePath = real;
        std::free(real);
    }
    std::string name;
    if (devicePath.rfind("/dev/", 0) == 0) {
        name = devicePath.substr(5);
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
    } else {
        const std::size_t slash = devicePath.rfind('/');
        name = slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
    }
    return UucpLockDirectory() + "/LCK.." + name;
}

int UucpLockHolder(const std::string& lockPath) {
    const int pid = ReadLockPid(lockPath);
    return pid != getpid() && Runs(pid) ? pid : 0;
}

bool WriteUucpLock(const std::string& lockPath) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_EXCL makes the creation itself the claim, so of two programs racing for the file only
        // one gets it. The second attempt comes after a stale file was removed.
        const int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const ssize_t w = ::write(fd, text, 11);
            ::close(fd);
            if (w != 11) {
                ::unlink(lockPath.c_str());
                return false;
            }
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
        // A stale lock (or our own) is replaced; a live one of another process stays.
        const int pid = ReadLockPid(lockPath);
        if (pid != getpid() && Runs(pid)) {
            return false;
        }
        ::unlink(lockPath.c_str());
    }
    return false;
}

void RemoveUucpLock(const std::string& lockPath) {
    if (ReadLockPid(lockPath) == getpid()) {
        ::unlink(lockPath.c_str());
    }
}
