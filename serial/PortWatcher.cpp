/*
 * Turns inotify events on the device folders into one yes-or-no answer per batch. The constructor
 * opens the descriptor and watches dev, which must succeed; WatchById adds the two optional
 * folders, and Drain adds them again after each change. An FFd of -1 marks a watcher that is off.
 */
#include "serial/PortWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr std::uint32_t kEntryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF;

// Trailing slashes go first, so "/" and "" both give "/dev".
std::string Under(const std::string& root, const char* rel) {
    std::string base = root;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + rel;
}

}  // namespace

TPortWatcher::TPortWatcher(const std::string& root) : FRoot(root) {
    FFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FFd < 0) return;
    if (inotify_add_watch(FFd, Under(FRoot, "dev").c_str(), kEntryEvents) < 0) {
        ::close(FFd);
        FFd = -1;
        return;
    }
    WatchById();
}

TPortWatcher::~TPortWatcher() {
    if (FFd >= 0) ::close(FFd);
}

void TPortWatcher::WatchById() {
    // Each may be missing for now; adding a watch again on a path already
    // watched keeps the one watch.
    (void)inotify_add_watch(FFd, Under(FRoot, "dev/serial").c_str(), kEntryEvents);
    (void)inotify_add_watch(FFd, Under(FRoot, "dev/serial/by-id").c_str(), kEntryEvents);
}

bool TPortWatcher::Drain() {
    if (FFd < 0) return false;
    bool changed = false;
    // Aligned because the bytes are read in place as inotify_event structures.
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(FFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The descriptor does not block, so an empty queue ends the loop here with EAGAIN.
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
            // An overflow means events were lost, so it counts as a change.
            if ((e->mask & (kEntryEvents | IN_Q_OVERFLOW)) != 0) changed = true;
            // Events vary in size: len bytes of name follow the fixed part.
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    // /dev/serial/by-id comes and goes with the USB adapters; follow it.
    if (changed) WatchById();
    return changed;
}
