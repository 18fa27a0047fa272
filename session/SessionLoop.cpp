/*
 * Serves posted closures, timers and watched descriptors on one thread around a single poll().
 * Post and Quit change FQueue and FQuit under FLock, then write to the eventfd so that a sleeping
 * poll returns. Run, RunUntil and RunFor each repeat Turn with their own end time and stop test.
 * Timers and watches are kept without a lock, so they may change only on the thread that runs the
 * loop, including from inside callbacks.
 */
#include "session/SessionLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <vector>

TSessionLoop::TSessionLoop() {
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

TSessionLoop::~TSessionLoop() {
    ::close(FWakeFd);
}

TPoster TSessionLoop::Poster() {
    // Captures a bare this: the loop must outlive every copy of the poster.
    return [this](std::function<void()> fn) { Post(std::move(fn)); };
}

void TSessionLoop::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FQueue.push_back(std::move(fn));
    }
    // Signalled after the push: the other way round, the loop could consume the wake, find the
    // queue empty and sleep with a closure waiting.
    const std::uint64_t one = 1;
    (void)!::write(FWakeFd, &one, sizeof one);
}

TSessionLoop::TId TSessionLoop::AddTimer(std::chrono::milliseconds interval,
                                         std::function<void()> fn) {
    // Never zero, because Turn takes a zero interval for a deadline and would drop the timer after
    // one firing.
    const Clock::duration step = std::max(interval, std::chrono::milliseconds(1));
    const TId id = FNextId++;
    FTimers[id] = TTimer{Clock::now() + step, step, std::move(fn)};
    return id;
}

TSessionLoop::TId TSessionLoop::AddDeadline(Clock::time_point at, std::function<void()> fn) {
    const TId id = FNextId++;
    FTimers[id] = TTimer{at, Clock::duration::zero(), std::move(fn)};
    return id;
}

TSessionLoop::TId TSessionLoop::WatchFd(int fd, short events, std::function<void(short)> fn) {
    // Watches and timers draw from one counter, so an id is in at most one map and Remove can try
    // both.
    const TId id = FNextId++;
    FWatches[id] = TWatch{fd, events, std::move(fn)};
    return id;
}

void TSessionLoop::Remove(TId id) {
    FTimers.erase(id);
    FWatches.erase(id);
}

void TSessionLoop::Quit() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FQuit = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(FWakeFd, &one, sizeof one);
}

void TSessionLoop::Run() {
    // Takes FLock itself, so Turn must call stop() with the lock released.
    const auto quit = [this] {
        std::lock_guard<std::mutex> lock(FLock);
        return FQuit;
    };
    while (!quit()) Turn(Clock::time_point::max(), quit);
    std::lock_guard<std::mutex> lock(FLock);
    FQuit = false;
}

bool TSessionLoop::RunUntil(const std::function<bool()>& pred, Clock::duration timeout) {
    const Clock::time_point end = Clock::now() + timeout;
    while (!pred() && Clock::now() < end) Turn(end, pred);
    return pred();
}

void TSessionLoop::RunFor(Clock::duration time) {
    const Clock::time_point end = Clock::now() + time;
    while (Clock::now() < end) Turn(end, [] { return false; });
}

void TSessionLoop::Turn(Clock::time_point until, const std::function<bool()>& stop) {
    // 1. The closures posted before this turn began.
    std::size_t posted = 0;
    {
        std::lock_guard<std::mutex> lock(FLock);
        posted = FQueue.size();
    }
    for (std::size_t i = 0; i < posted; ++i) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (FQueue.empty()) break;
            // Taken out before the call and run unlocked, so the closure may itself call Post, and
            // one that throws is not run again.
            fn = std::move(FQueue.front());
            FQueue.pop_front();
        }
        fn();
        if (stop()) return;
    }
    // 2. Due timers, earliest first; each may add or remove timers.
    for (;;) {
        const Clock::time_point now = Clock::now();
        auto due = FTimers.end();
        for (auto it = FTimers.begin(); it != FTimers.end(); ++it) {
            if (it->second.Due <= now && (due == FTimers.end() || it->second.Due < due->second.Due))
                due = it;
        }
        if (due == FTimers.end()) break;
        const TId id = due->first;
        std::function<void()> fn = due->second.Fn;  // the timer may remove itself
        if (due->second.Interval == Clock::duration::zero()) {
            FTimers.erase(due);
        } else {
            TTimer& t = due->second;
            // With an interval of 100 and a Due of 1000, a firing at 1030 is followed by 1100; one
            // at 1250 finds 1100 past and moves to 1350.
            t.Due += t.Interval;
            if (t.Due <= now) t.Due = now + t.Interval;
        }
        (void)id;
        fn();
        if (stop()) return;
    }
    // 3. Wait for a post, a descriptor or the next timer.
    Clock::time_point wake = until;
    for (const auto& [id, t] : FTimers) wake = std::min(wake, t.Due);
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Closures posted during this turn are still queued; poll then only glances at the
        // descriptors.
        if (!FQueue.empty() || FQuit) wake = Clock::now();
    }
    int timeout = -1;
    if (wake != Clock::time_point::max()) {
        // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the timer is due.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    std::vector<pollfd> fds{{FWakeFd, POLLIN, 0}};
    // Runs parallel to fds; slot 0 is the eventfd, and real ids start at 1.
    std::vector<TId> ids{0};
    for (const auto& [id, w] : FWatches) {
        fds.push_back({w.Fd, w.Events, 0});
        ids.push_back(id);
    }
    const int n = ::poll(fds.data(), fds.size(), timeout);
    if (n <= 0) return;  // time-out or EINTR: the next turn looks again
    if (fds[0].revents != 0) {
        std::uint64_t count = 0;
        (void)!::read(FWakeFd, &count, sizeof count);
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        auto it = FWatches.find(ids[i]);
        if (it == FWatches.end()) continue;  // removed by an earlier callback
        // A copy, so that a callback removing its own watch does not destroy the function being
        // run.
        std::function<void(short)> fn = it->second.Fn;
        fn(fds[i].revents);
        if (stop()) return;
    }
}
