/*
 * Runs callbacks on one thread from three sources: closures posted from any thread, timers, and
 * watched descriptors. Run, RunUntil and RunFor repeat Turn, which calls the closures, then the
 * due timers, then sleeps in Wait and calls the watches that Wait found ready. The closure queue
 * and the quit flag are guarded by FLock, and an eventfd ends a sleep when another thread changes
 * them. Timers and watches have no lock, so they may be added, changed and removed only on the
 * thread that runs the turns.
 */
#include "session/SessionLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/epoll.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <system_error>

namespace {

// Marks the thread inside a turn for as long as the turn runs (also when a
// callback throws).
struct TInTurn {
    explicit TInTurn(std::atomic<std::thread::id>& t) : T(t) {
        T.store(std::this_thread::get_id());
    }
    ~TInTurn() { T.store(std::thread::id()); }
    TInTurn(const TInTurn&) = delete;
    TInTurn& operator=(const TInTurn&) = delete;
    std::atomic<std::thread::id>& T;
};

#ifdef __linux__
constexpr std::uint64_t kWakeKey =
    0;  // the wake-up descriptor's key in the epoll set (ids start at 1)

// POLLERR and POLLHUP need no bit here: epoll reports both unasked, and PollEvents hands them on
// to the callback.
std::uint32_t EpollEvents(short events) {
    std::uint32_t e = 0;
    if ((events & POLLIN) != 0) e |= EPOLLIN;
    if ((events & POLLOUT) != 0) e |= EPOLLOUT;
    if ((events & POLLPRI) != 0) e |= EPOLLPRI;
    return e;
}

short PollEvents(std::uint32_t e) {
    short r = 0;
    if ((e & EPOLLIN) != 0) r |= POLLIN;
    if ((e & EPOLLOUT) != 0) r |= POLLOUT;
    if ((e & EPOLLPRI) != 0) r |= POLLPRI;
    if ((e & EPOLLERR) != 0) r |= POLLERR;
    if ((e & EPOLLHUP) != 0) r |= POLLHUP;
    return r;
}
#endif

}  // namespace

TSessionLoop::TSessionLoop() {
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
#ifdef __linux__
    FEpollFd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    if (FEpollFd < 0 || epoll_ctl(FEpollFd, EPOLL_CTL_ADD, FWakeFd, &ev) != 0) {
        // Kept before the closes below, which may overwrite errno. The destructor does not run
        // when a constructor throws, so both descriptors are closed by hand.
        const int err = errno;
        if (FEpollFd >= 0) ::close(FEpollFd);
        ::close(FWakeFd);
        throw std::system_error(err, std::generic_category(), "epoll");
    }
#endif
}

TSessionLoop::~TSessionLoop() {
    if (FEpollFd >= 0) ::close(FEpollFd);
    ::close(FWakeFd);
}

// The closure holds a bare pointer to the loop, so the loop must outlive every use of it.
TPoster TSessionLoop::Poster() {
    return [this](std::function<void()> fn) { Post(std::move(fn)); };
}

void TSessionLoop::WakeUp() {
    // The loop's own thread is not waiting: its turn looks at the queue (and
    // the quit flag) before it waits.
    if (FTurnThread.load() == std::this_thread::get_id()) return;
    // The eventfd adds up what is written until it is read, so several wake-ups before one read
    // end a single sleep.
    const std::uint64_t one = 1;
    (void)!::write(FWakeFd, &one, sizeof one);
}

void TSessionLoop::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FQueue.push_back(std::move(fn));
    }
    WakeUp();
}

TSessionLoop::TId TSessionLoop::AddTimer(std::chrono::milliseconds interval,
                                         std::function<void()> fn) {
    // At least 1 ms, because Turn takes a zero interval as the mark of a one-shot deadline and
    // would drop the timer after its first call.
    const Clock::duration step = std::max(interval, std::chrono::milliseconds(1));
    const TId id = FNextId++;
    const Clock::time_point due = Clock::now() + step;
    FTimers[id] = TTimer{due, step, std::move(fn)};
    // FDue is ordered by time, then id, so timers due at the same moment fire in the order they
    // were added. Its key must always equal the timer's Due, or Remove would leave a stale entry
    // behind.
    FDue.emplace(due, id);
    return id;
}

// Fires once; a time already past fires in the next turn that reaches its timers.
TSessionLoop::TId TSessionLoop::AddDeadline(Clock::time_point at, std::function<void()> fn) {
    const TId id = FNextId++;
    FTimers[id] = TTimer{at, Clock::duration::zero(), std::move(fn)};
    FDue.emplace(at, id);
    return id;
}

// The descriptor stays the caller's: neither Remove nor the destructor closes it. The callback
// gets poll bits whichever way the descriptor is watched.
TSessionLoop::TId TSessionLoop::WatchFd(int fd, short events, std::function<void(short)> fn) {
    const TId id = FNextId++;
    TWatch w{fd, events, std::move(fn)};
#ifdef __linux__
    epoll_event ev{};
    ev.events = EpollEvents(events);
    ev.data.u64 = id;
    // A descriptor epoll refuses (a regular file, one watched already) is polled.
    w.Polled = FEpollFd < 0 || epoll_ctl(FEpollFd, EPOLL_CTL_ADD, fd, &ev) != 0;
#else
    w.Polled = true;
#endif
    if (w.Polled) {
        ++FPolled;
        FPollListStale = true;
    }
    FWatches[id] = std::move(w);
    return id;
}

void TSessionLoop::SetWatchEvents(TId id, short events) {
    const auto it = FWatches.find(id);
    if (it == FWatches.end() || it->second.Events == events) return;
    TWatch& w = it->second;
    w.Events = events;
    if (w.Polled) {
        FPollListStale = true;
        return;
    }
#ifdef __linux__
    epoll_event ev{};
    ev.events = EpollEvents(events);
    ev.data.u64 = id;
    (void)epoll_ctl(FEpollFd, EPOLL_CTL_MOD, w.Fd, &ev);
#endif
}

// Timers and watches draw ids from one counter, so an id is in one map at most; an unknown id does
// nothing. Remove a watch before closing its descriptor, since epoll is told by number and the
// number may be reused.
void TSessionLoop::Remove(TId id) {
    if (const auto t = FTimers.find(id); t != FTimers.end()) {
        FDue.erase({t->second.Due, id});
        FTimers.erase(t);
        return;
    }
    const auto it = FWatches.find(id);
    if (it == FWatches.end()) return;
    if (it->second.Polled) {
        --FPolled;
        FPollListStale = true;
    } else {
#ifdef __linux__
        (void)epoll_ctl(FEpollFd, EPOLL_CTL_DEL, it->second.Fd, nullptr);
#endif
    }
    FWatches.erase(it);
}

void TSessionLoop::Quit() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FQuit = true;
    }
    WakeUp();
}

// Since quit is also the stop test, the turn ends after the callback under way, and closures not
// yet run stay queued. Clearing the flag at the end lets Run be called again; a Quit made before
// Run makes it return without a turn.
void TSessionLoop::Run() {
    const auto quit = [this] {
        std::lock_guard<std::mutex> lock(FLock);
        return FQuit;
    };
    while (!quit()) Turn(Clock::time_point::max(), quit);
    std::lock_guard<std::mutex> lock(FLock);
    FQuit = false;
}

// The condition is tested before the first turn, after each callback and once more at the end, so
// one that comes true just at the time-out still counts.
bool TSessionLoop::RunUntil(const std::function<bool()>& pred, Clock::duration timeout) {
    const Clock::time_point end = Clock::now() + timeout;
    while (!pred() && Clock::now() < end) Turn(end, pred);
    return pred();
}

void TSessionLoop::RunFor(Clock::duration time) {
    const Clock::time_point end = Clock::now() + time;
    while (Clock::now() < end) Turn(end, [] { return false; });
}

void TSessionLoop::Wait(Clock::time_point wake) {
    FReady.clear();
    int timeout = -1;
    if (wake != Clock::time_point::max()) {
        // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin until
        // the timer is due. A time already past gives 0, which looks at the descriptors without
        // sleeping.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    // The poll list: the epoll set (or the wake-up descriptor), then the
    // watches polled directly.
    bool pollEpoll = FPolled > 0 || FEpollFd < 0;
    // An epoll descriptor is itself readable when something in its set is ready, so one poll can
    // sleep on the set and the directly polled watches together.
    if (pollEpoll) {
        if (FPollListStale) {
            FPollFds.assign(1, {FEpollFd >= 0 ? FEpollFd : FWakeFd, POLLIN, 0});
            // Entry 0 only fills the place of the epoll set or wake-up descriptor, keeping both
            // lists at the same index.
            FPollIds.assign(1, 0);
            for (const auto& [id, w] : FWatches) {
                if (!w.Polled) continue;
                FPollFds.push_back({w.Fd, w.Events, 0});
                FPollIds.push_back(id);
            }
            FPollListStale = false;
        }
        for (pollfd& p : FPollFds) p.revents = 0;
        if (::poll(FPollFds.data(), FPollFds.size(), timeout) <= 0) return;  // time-out or EINTR
        for (std::size_t i = 1; i < FPollFds.size(); ++i) {
            if (FPollFds[i].revents != 0) FReady.emplace_back(FPollIds[i], FPollFds[i].revents);
        }
        if (FEpollFd < 0) {
            if (FPollFds[0].revents != 0) {
                std::uint64_t count = 0;
                (void)!::read(FWakeFd, &count, sizeof count);
            }
            return;
        }
        if (FPollFds[0].revents == 0) {
            if (FReady.size() > 1) std::sort(FReady.begin(), FReady.end());
            return;
        }
        timeout = 0;  // the epoll set has news
    }
#ifdef __linux__
    // At most 64 events are taken at a time; with 70 ready, the other 6 stay ready for a later
    // wait. An interrupted wait returns -1 and adds nothing.
    std::array<epoll_event, 64> events{};
    const int n = epoll_wait(FEpollFd, events.data(), static_cast<int>(events.size()), timeout);
    for (int i = 0; i < n; ++i) {
        const epoll_event& e = events[static_cast<std::size_t>(i)];
        if (e.data.u64 == kWakeKey) {
            // Reading resets the counter; otherwise the descriptor would stay readable and every
            // later wait would return at once.
            std::uint64_t count = 0;
            (void)!::read(FWakeFd, &count, sizeof count);
            continue;
        }
        FReady.emplace_back(e.data.u64, PollEvents(e.events));
    }
#endif
    // Ready watches are called in the order they were added (as one poll
    // over all of them would).
    if (FReady.size() > 1) std::sort(FReady.begin(), FReady.end());
}

void TSessionLoop::Turn(Clock::time_point until, const std::function<bool()>& stop) {
    const TInTurn inTurn(FTurnThread);
    // 1. The closures posted before this turn began.
    std::size_t posted = 0;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Counted up front so closures that post more cannot hold up the timers: with 3 queued and
        // the first posting another, 3 run now and the fourth next turn.
        posted = FQueue.size();
    }
    for (std::size_t i = 0; i < posted; ++i) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(FLock);
            // A closure may run a nested turn that takes some of the counted ones.
            if (FQueue.empty()) break;
            fn = std::move(FQueue.front());
            FQueue.pop_front();
        }
        // Called without the lock, so the closure can itself Post or Quit.
        fn();
        if (stop()) return;
    }
    // 2. Due timers, earliest first; each may add or remove timers.
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (FDue.empty() || FDue.begin()->first > now) break;
        const TId id = FDue.begin()->second;
        const auto t = FTimers.find(id);
        std::function<void()> fn = t->second.Fn;  // the timer may remove itself
        if (t->second.Interval == Clock::duration::zero()) {
            FDue.erase(FDue.begin());
            FTimers.erase(t);
        } else {
            TTimer& timer = t->second;
            // Stepping from the due time keeps the rhythm: interval 10, due at 100, run at 104,
            // next at 110. Run at 125 instead, 110 is past, so the next is 135 and the missed
            // calls are dropped.
            timer.Due += timer.Interval;
            if (timer.Due <= now) timer.Due = now + timer.Interval;
            auto node = FDue.extract(FDue.begin());  // moved without a new allocation
            node.value().first = timer.Due;
            FDue.insert(std::move(node));
        }
        fn();
        if (stop()) return;
    }
    // 3. Wait for a post, a descriptor or the next timer.
    Clock::time_point wake = until;
    if (!FDue.empty()) wake = std::min(wake, FDue.begin()->first);
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Closures posted by this turn's own callbacks did not write to the eventfd, so this check
        // keeps the wait from sleeping on them. A post from another thread after it does write,
        // and ends the wait.
        if (!FQueue.empty() || FQuit) wake = Clock::now();
    }
    Wait(wake);
    // Callbacks may change FReady's watches: a removed one is skipped. The
    // list is taken first, since a callback may run a nested turn (RunUntil).
    std::vector<std::pair<TId, short>> ready;
    ready.swap(FReady);
    for (const auto& [id, revents] : ready) {
        const auto it = FWatches.find(id);
        if (it == FWatches.end()) continue;  // removed by an earlier callback
        // A copy, because the callback may remove its own watch and so destroy the stored function
        // while it runs.
        std::function<void(short)> fn = it->second.Fn;
        fn(revents);
        // Ready watches not reached are dropped from the list; a descriptor still ready is
        // reported again by the next wait.
        if (stop()) break;
    }
    if (FReady.capacity() < ready.capacity()) {
        ready.clear();
        FReady.swap(ready);  // keeps its room for the next turn
    }
}
