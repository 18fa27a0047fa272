// The system calls a port makes, behind one small interface, so that tests can
// make them fail or come back short (EINTR, EAGAIN, EIO, short writes, a poll
// that wakes with nothing, ENOTTY on line requests).
//
// Every method behaves exactly like the system call of the same name: a result
// of -1 sets errno. The port calls Read and Poll on its event thread and the
// others on the UI thread, so an implementation that keeps state must guard it.
// TSysCalls::System() is the real thing and the default of every port.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

struct stat;

class TSysCalls {
  public:
    virtual ~TSysCalls() = default;
    virtual int Open(const char* path, int flags);
    virtual int Close(int fd);
    virtual ssize_t Read(int fd, void* data, std::size_t n);
    virtual ssize_t Write(int fd, const void* data, std::size_t n);
    virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs);
    // Requests whose argument is an int or a pointer; arg is passed on as is.
    virtual int Ioctl(int fd, unsigned long request, void* arg);
    virtual int Fstat(int fd, struct stat* st);

    // The real system calls; lives for the whole program.
    static TSysCalls& System();
};
