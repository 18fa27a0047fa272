// TEventLoop: a small headless "UI thread" for programs and tests without a
// window: a queue of posted closures, periodic timers and one-shot deadlines.
//
// Threading: Poster()/Post()/Quit() may be called from any thread and never
// wait for the loop. Everything else (timers, Run*) belongs to the one thread
// that runs the loop; posted closures, timers and deadlines all run there,
// one at a time. Posted closures run in the order posted. A timer whose
// closure runs late is not made up for: its next firing is one interval after
// the one that was due, or one interval from now when that has passed too.
// An exception from a closure leaves Run* and propagates to its caller; the
// loop stays usable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "serial/ComPort.h"

class TEventLoop {
  public:
    using Clock = std::chrono::steady_clock;
    using TTimerId = std::uint64_t;

    // The poster a TComPort takes: hands closures to this loop.
    TPoster Poster();
    void Post(std::function<void()> fn);

    // A timer firing every interval (at least 1 ms) from now on; returns its id.
    TTimerId AddTimer(std::chrono::milliseconds interval, std::function<void()> fn);
    // A closure run once at the given time.
    TTimerId AddDeadline(Clock::time_point at, std::function<void()> fn);
    // Removes a timer or deadline (also from inside its own closure); unknown ids are ignored.
    void Remove(TTimerId id);

    // Runs until Quit. Returns at once when Quit was called before.
    void Run();
    // Asks Run to return once the closure running now (if any) is done.
    void Quit();
    bool QuitRequested() const;

    // Runs the loop until pred() holds (checked after each closure) or the
    // time-out has passed; returns pred(). For tests and bounded waits.
    bool RunUntil(const std::function<bool()>& pred, Clock::duration timeout);
    // Runs everything due within the given time.
    void RunFor(Clock::duration time);

  private:
    struct TTimer {
        Clock::time_point Due;
        Clock::duration Interval;  // zero: a deadline
        std::function<void()> Fn;
    };
    // Runs one due timer or posted closure, waiting until `until` at most;
    // returns false when nothing ran.
    bool RunOne(Clock::time_point until);

    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FQueue;
    bool FQuit = false;
    std::map<TTimerId, TTimer> FTimers;  // loop thread only
    TTimerId FNextId = 1;
};
