/*
 * Passes each call straight to the system, so results and errno reach the caller untouched and an
 * interrupted call is not retried here.
 */
#include "serial/SysCalls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

int TSysCalls::Open(const char* path, int flags) {
    // No mode is passed, so flags must not include O_CREAT.
    return ::open(path, flags);
}

int TSysCalls::Close(int fd) {
    return ::close(fd);
}

ssize_t TSysCalls::Read(int fd, void* data, std::size_t n) {
    return ::read(fd, data, n);
}

ssize_t TSysCalls::Write(int fd, const void* data, std::size_t n) {
    return ::write(fd, data, n);
}

int TSysCalls::Poll(pollfd* fds, nfds_t count, int timeoutMs) {
    return ::poll(fds, count, timeoutMs);
}

int TSysCalls::Ioctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}

int TSysCalls::Fstat(int fd, struct stat* st) {
    return ::fstat(fd, st);
}

TSysCalls& TSysCalls::System() {
    // Made on the first call; C++ makes that initialisation thread-safe.
    static TSysCalls calls;
    return calls;
}
