/*
 * Runs closures on one thread, taken from a queue that other threads fill under FLock and from a
 * timer map that is used without a lock. RunOne sleeps on FWake until a closure arrives, Quit is
 * called or the earliest timer is due, then runs at most one closure with FLock released, so
 * closures may post and quit. The Run methods are loops around it.
 */
#include "serial/EventLoop.h"

#include <algorithm>
#include <utility>

TPoster TEventLoop::Poster() {
    // The closure keeps a bare pointer to the loop, so the loop must outlive every copy of the
    // poster.
    return [this](std::function<void()> fn) { Post(std::move(fn)); };
}

void TEventLoop::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FQueue.push_back(std::move(fn));
    }
    FWake.notify_all();
}

TEventLoop::TTimerId TEventLoop::AddTimer(std::chrono::milliseconds interval,
                                          std::function<void()> fn) {
    // A zero interval would mark the entry as a deadline in RunOne, hence the 1 ms minimum.
    const Clock::duration every = std::max(interval, std::chrono::milliseconds(1));
    const TTimerId id = FNextId++;
    FTimers[id] = TTimer{Clock::now() + every, every, std::move(fn)};
    return id;
}

TEventLoop::TTimerId TEventLoop::AddDeadline(Clock::time_point at, std::function<void()> fn) {
    const TTimerId id = FNextId++;
    FTimers[id] = TTimer{at, Clock::duration::zero(), std::move(fn)};
    return id;
}

void TEventLoop::Remove(TTimerId id) {
    FTimers.erase(id);
}

void TEventLoop::Quit() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FQuit = true;
    }
    FWake.notify_all();
}

bool TEventLoop::QuitRequested() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FQuit;
}

bool TEventLoop::RunOne(Clock::time_point until) {
    // The earliest timer; posted closures go first when both are due.
    auto next = std::min_element(FTimers.begin(), FTimers.end(), [](const auto& a, const auto& b) {
        return a.second.Due < b.second.Due;
    });
    const Clock::time_point wakeAt =
        next != FTimers.end() ? std::min(until, next->second.Due) : until;

    std::function<void()> fn;
    {
        std::unique_lock<std::mutex> lock(FLock);
        // The predicate is tested before sleeping, so a Post or Quit made just before this wait is
        // not lost.
        FWake.wait_until(lock, wakeAt, [this] { return FQuit || !FQueue.empty(); });
        // Quit wins over closures still queued; they stay in FQueue.
        if (FQuit) return false;
        if (!FQueue.empty()) {
            fn = std::move(FQueue.front());
            FQueue.pop_front();
        }
    }
    if (fn) {
        fn();
        return true;
    }
    const Clock::time_point now = Clock::now();
    if (next == FTimers.end() || next->second.Due > now) return false;

    const TTimerId id = next->first;
    TTimer& t = next->second;
    if (t.Interval == Clock::duration::zero()) {
        // Moved out and erased before the call, so the closure may add timers or remove its own
        // id.
        std::function<void()> once = std::move(t.Fn);
        FTimers.erase(id);
        once();
    } else {
        t.Due += t.Interval;
        // With a 100 ms interval due at 1000, a run at 1030 gives 1100; a run at 1250 finds 1100
        // past and gives 1350.
        if (t.Due <= now) t.Due = now + t.Interval;
        // A copy: the closure may remove its own timer.
        std::function<void()> every = t.Fn;
        // Due is already updated, because t may be gone once the closure returns.
        every();
    }
    return true;
}

void TEventLoop::Run() {
    while (!QuitRequested()) RunOne(Clock::now() + std::chrono::hours(1));
}

bool TEventLoop::RunUntil(const std::function<bool()>& pred, Clock::duration timeout) {
    const Clock::time_point until = Clock::now() + timeout;
    while (!pred()) {
        // Asked once more, since the last closure or the wait itself may have made it true.
        if (QuitRequested() || Clock::now() >= until) return pred();
        RunOne(until);
    }
    return true;
}

void TEventLoop::RunFor(Clock::duration time) {
    RunUntil([] { return false; }, time);
}
