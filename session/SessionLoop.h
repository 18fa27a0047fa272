// TSessionLoop: the small headless event loop a command-line run (or a test)
// drives a TPortSession with: posted closures, periodic timers, one-shot
// deadlines and descriptors to watch, all over one poll().
//
// A command is "open a session, subscribe, run the loop until done":
//
//     TSessionLoop loop;
//     TPortSession session(loop.Poster(), settings);
//     session.Subscribe(&consumer);
//     session.Open();
//     loop.Run();            // until some callback calls loop.Quit()
//
// Threading: Post(), Poster() and Quit() may be called from any thread and
// never wait for the loop (a posted closure wakes poll through an eventfd).
// Everything else (timers, watches, Run*) belongs to the one thread that runs
// the loop; posted closures, timers, deadlines and watch callbacks all run
// there, one at a time.
//
// Order: posted closures run in the order posted. Each turn of the loop runs
// the closures posted before it began, then due timers (earliest first), then
// the callbacks of ready descriptors, so a flood of posts cannot starve a
// timer and a busy descriptor cannot starve the posts. A timer whose closure
// ran late is not made up for: the next firing is one interval after the one
// that was due, or one interval from now when that has passed too.
//
// Failure: an exception from a closure leaves Run* and propagates to its
// caller; the closures not yet run stay queued and the loop stays usable.
// A watched descriptor that reports POLLERR/POLLHUP/POLLNVAL gets its callback
// with those bits; the owner removes it (the loop never closes descriptors).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "serial/ComPort.h"

class TSessionLoop {
  public:
    using Clock = std::chrono::steady_clock;
    using TId = std::uint64_t;

    TSessionLoop();  // throws std::system_error when no eventfd can be made
    ~TSessionLoop();
    TSessionLoop(const TSessionLoop&) = delete;
    TSessionLoop& operator=(const TSessionLoop&) = delete;

    // The poster a TComPort or TPortSession takes: hands closures to this loop.
    TPoster Poster();
    void Post(std::function<void()> fn);

    // A timer firing every interval (at least 1 ms) from now on.
    TId AddTimer(std::chrono::milliseconds interval, std::function<void()> fn);
    // A closure run once at the given time (or at the next turn when that has passed).
    TId AddDeadline(Clock::time_point at, std::function<void()> fn);
    // Calls fn(revents) on every turn in which fd is ready for events (POLLIN, POLLOUT).
    TId WatchFd(int fd, short events, std::function<void(short revents)> fn);
    // Removes a timer, deadline or watch (also from inside its own callback);
    // unknown ids are ignored.
    void Remove(TId id);

    // Runs until Quit. Returns at once when Quit was called before (and clears it).
    void Run();
    // Asks Run to return once the callback running now (if any) is done.
    void Quit();
    // Runs until pred() holds (checked after each callback) or the time-out
    // passed; returns pred(). For tests and bounded waits.
    bool RunUntil(const std::function<bool()>& pred, Clock::duration timeout);
    // Runs everything that comes within the given time.
    void RunFor(Clock::duration time);

  private:
    struct TTimer {
        Clock::time_point Due;
        Clock::duration Interval;  // zero: a deadline
        std::function<void()> Fn;
    };
    struct TWatch {
        int Fd;
        short Events;
        std::function<void(short)> Fn;
    };
    // One turn: waits at most until `until`; stops early when stop() holds.
    void Turn(Clock::time_point until, const std::function<bool()>& stop);

    int FWakeFd = -1;
    mutable std::mutex FLock;
    std::deque<std::function<void()>> FQueue;  // under FLock
    bool FQuit = false;                        // under FLock
    std::map<TId, TTimer> FTimers;             // loop thread only
    std::map<TId, TWatch> FWatches;            // loop thread only
    TId FNextId = 1;
};
