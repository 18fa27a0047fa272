/*
 * Reads a file on the calling thread and hands it over block by block until read returns 0. The
 * descriptor sits in a guard object, which closes it on return and also when a read error or the
 * callback throws.
 */
#include "terminal/FileSend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

struct TFileHandle {
    int Fd;
    ~TFileHandle() {
        if (Fd >= 0) ::close(Fd);
    }
};

std::runtime_error FileError(const char* what, const std::string& path, int err) {
    return std::runtime_error(std::string(what) + " \"" + path + "\". " + std::strerror(err));
}

}  // namespace

void SendFileInBlocks(const std::string& path,
                      const std::function<void(const char* data, std::size_t n)>& write) {
    const TFileHandle file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.Fd < 0) throw FileError("Cannot open file", path, errno);
    char block[kFileBlockSize];
    for (;;) {
        const ssize_t n = ::read(file.Fd, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError("Cannot read file", path, errno);
        }
        if (n == 0) return;
        // The pointer is good only during the call: the next read overwrites the same buffer.
        write(block, static_cast<std::size_t>(n));
    }
}
