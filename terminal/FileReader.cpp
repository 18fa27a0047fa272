/*
 * Passes blocks of a file from a reader thread to its owner through a bounded queue guarded by
 * FMutex. Run opens the file and fills FBlocks until the end, an error or a stop; Take empties it
 * and, on finding nothing, sets FOwnerWaiting so that the next publish calls the wake callback.
 * The reader can sleep in two places, on a full queue and in poll, so the destructor signals both
 * FRoom and the wake pipe before it joins.
 */
#include "terminal/FileReader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
std::string FileMessage(const char* what, const std::string& path, int err) {
    return std::string(what) + " \"" + path + "\". " + std::strerror(err);
}
}  // namespace

TFileReader::TFileReader(std::string path, std::function<void()> wake, std::size_t maxBlocks)
    : FPath(std::move(path)), FWake(std::move(wake)), FMaxBlocks(maxBlocks ? maxBlocks : 1) {
    // Without the pipe no thread is started; FEnded and FError are set here so that Take still
    // answers with the error.
    if (::pipe2(FWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        FError = FileMessage("Cannot open file", FPath, errno);
        FEnded = true;
        return;
    }
    FThread = std::thread([this] { Run(); });
}

TFileReader::~TFileReader() {
    {
        // Setting the flag under the mutex keeps the reader from testing it and then sleeping past
        // the notification.
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FRoom.notify_all();
    if (FWakePipe[1] >= 0) {
        const char b = 0;
        [[maybe_unused]] ssize_t r = ::write(FWakePipe[1], &b, 1);
    }
    // The join comes before the closing, as Run may still be polling the pipe's read end.
    if (FThread.joinable()) FThread.join();
    for (int fd : FWakePipe) {
        if (fd >= 0) ::close(fd);
    }
}

std::optional<std::uint64_t> TFileReader::Size() const {
    std::lock_guard lock(FMutex);
    return FSize;
}

TFileBlocks::TState TFileReader::Take(std::string& block, std::string& error) {
    std::lock_guard lock(FMutex);
    if (!FBlocks.empty()) {
        block = std::move(FBlocks.front());
        FBlocks.pop_front();
        FRoom.notify_one();
        return TFileBlocks::TState::Block;
    }
    if (FEnded) {
        if (FError.empty()) return TFileBlocks::TState::End;
        error = FError;
        return TFileBlocks::TState::Error;
    }
    // Set under the same lock that saw the queue empty, so a block published right after this
    // cannot go unannounced.
    FOwnerWaiting = true;
    return TFileBlocks::TState::Wait;
}

void TFileReader::Run() {
    // Puts what the thread found where Take sees it; wakes a waiting owner.
    auto publish = [this](auto&& change) {
        bool wake = false;
        {
            std::lock_guard lock(FMutex);
            change();
            wake = FOwnerWaiting;
            FOwnerWaiting = false;
        }
        // Called with the mutex released, so a callback that reaches Take or Size does not lock it
        // twice on this thread.
        if (wake && FWake) FWake();
    };
    auto fail = [&](const char* what, int err) {
        publish([&] {
            FError = FileMessage(what, FPath, err);
            FEnded = true;
        });
    };

    const int fd = ::open(FPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        fail("Cannot open file", errno);
        return;
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        std::lock_guard lock(FMutex);
        FSize = static_cast<std::uint64_t>(st.st_size);
    }
    char buf[kFileBlockSize];
    for (;;) {
        {
            std::unique_lock lock(FMutex);
            // This thread alone adds blocks, so the room seen here is still there when it
            // publishes.
            FRoom.wait(lock, [this] { return FStop || FBlocks.size() < FMaxBlocks; });
            if (FStop) break;
        }
        if (!regular) {
            // Wait for data (or the last writer leaving) or the stop.
            pollfd p[2] = {{fd, POLLIN, 0}, {FWakePipe[0], POLLIN, 0}};
            const int r = ::poll(p, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                fail("Cannot read file", errno);
                break;
            }
            if (p[1].revents) break;  // stop
            // A hang-up or an error goes on to read as well, which tells whether data, the end or
            // an errno is left.
            if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            fail("Cannot read file", errno);
            break;
        }
        if (n == 0) {
            publish([&] { FEnded = true; });
            break;
        }
        publish([&] { FBlocks.emplace_back(buf, static_cast<std::size_t>(n)); });
    }
    ::close(fd);
}
