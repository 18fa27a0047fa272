#include "terminal/WriteOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

TWriteOpen Failed(int err) {
    TWriteOpen r;
    r.Error = err;
    r.Reason = std::strerror(err);
    return r;
}

TWriteOpen Opened(int fd) {
    if (fd < 0) return Failed(errno);
    TWriteOpen r;
    r.Fd = fd;
    return r;
}

int OpenAt(int dir, const char* name, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::openat(dir, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

TWriteOpen OpenFileForWriting(const std::string& path, int flags, mode_t mode) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A name ending in '/' or a NUL inside: the plain open gives its own error.
    if (name.empty() || path.find('\0') != std::string::npos) {
        return Opened(OpenAt(AT_FDCWD, path.c_str(), flags, mode));
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        // Unreadable (search-only) folders: the plain open tells what is wrong
        // or works, and a folder we cannot list is not a shared one anyway.
        return Opened(OpenAt(AT_FDCWD, path.c_str(), flags, mode));
    }
    struct stat folderStat {};
    const bool shared = ::fstat(dir, &folderStat) == 0 && (folderStat.st_mode & S_ISVTX) != 0 &&
                        (folderStat.st_mode & S_IWOTH) != 0;
    if (!shared) {
        const int fd = OpenAt(dir, name.c_str(), flags, mode);
        const int err = errno;
        ::close(dir);
        errno = err;
        return Opened(fd);
    }
    int fd = OpenAt(dir, name.c_str(), flags | O_NOFOLLOW, mode);
    int err = errno;
    if (fd < 0) {
        // A link (ELOOP, or EACCES where the system itself protects links):
        // followed only when it is ours or the folder owner's. Its owner
        // cannot change while we look (only its owner may replace it).
        struct stat linkStat {};
        if (::fstatat(dir, name.c_str(), &linkStat, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(linkStat.st_mode)) {
            if (linkStat.st_uid == ::geteuid() || linkStat.st_uid == folderStat.st_uid) {
                fd = OpenAt(dir, name.c_str(), flags, mode);
                err = errno;
            } else {
                ::close(dir);
                TWriteOpen r;
                r.Error = EACCES;
                r.Reason = "it is a link owned by another user in a shared folder";
                return r;
            }
        }
    }
    ::close(dir);
    errno = err;
    return Opened(fd);
}
