/*
 * Writes the whole text to a uniquely named sibling of the target and moves it into place as the
 * last step that can fail. Errors caught while the descriptor is open go through one clean-up
 * lambda. The close and rename failures remove the temporary file themselves, and every path ends
 * in Fail, which throws.
 */
#include "report/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
    throw EReportWrite("Cannot write " + what + " " + path + ": " + std::strerror(err));
}

}  // namespace

void WriteFileAtomically(const std::string& path, const std::string& text) {
    if (path.empty()) throw EReportWrite("Cannot write report: no file name");
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) throw EReportWrite("Cannot write report " + path + ": names a folder");
    std::string tmpl =
        (slash == std::string::npos ? std::string() : folder) + "." + base + ".tmp.XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
    // For "out/r.xml" the template is "out/.r.xml.tmp.XXXXXX".
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) Fail("report", path, errno);
    const std::string temp = name.data();
    // Takes the error as an argument because close and unlink may overwrite errno. It never
    // returns, since Fail throws.
    auto cleanUp = [&](int err) {
        close(fd);
        unlink(temp.c_str());
        Fail("report", path, err);
    };
    if (fchmod(fd, 0644) != 0) cleanUp(errno);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            cleanUp(errno);
        }
        // Treated as an error, or the loop would never end.
        if (n == 0) cleanUp(EIO);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) cleanUp(errno);
    // The descriptor must not be closed twice, so cleanUp is not used from here on.
    if (close(fd) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        Fail("report", path, err);
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        Fail("report", path, err);
    }
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);  // the rename made durable; the content is complete either way
        close(dir);
    }
}
