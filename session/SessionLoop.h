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
// the callbacks of ready descriptors (in the order their watches were added),
// so a flood of posts cannot starve a timer and a busy descriptor cannot
// starve the posts. A timer whose closure ran late is not made up for: the
// next firing is one interval after the one that was due, or one interval
// from now when that has passed too.
//
// Failure: an exception from a closure leaves Run* and propagates to its
// caller; the closures not yet run stay queued and the loop stays usable.
// A watched descriptor that reports POLLERR/POLLHUP/POLLNVAL gets its callback
// with those bits; the owner removes it (the loop never closes descriptors).
//
// Ports on the loop. The loop is a TPortHost (serial/PortHost.h): a TComPort
// or TPortSession given it runs its input, output and timings here with no
// thread of its own, so one loop serves a whole rack of ports.
//
// Cost. A turn costs the same however many descriptors are watched and only
// as much as are ready (on Linux the watches are an epoll set; a descriptor
// epoll cannot watch, such as a regular file, is polled beside it), timers are
// kept in order of their due time, and a post from the loop's own thread
// (a port's delivery step, a session's next step) does not write the wake-up
// descriptor: the loop looks at the queue before it waits anyway.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "serial/ComPort.h"
#include "serial/PortHost.h"

class TSessionLoop : public TPortHost {
  public:
    using Clock = TPortHost::Clock;
    using TId = TPortHost::TId;

    TSessionLoop();  // throws std::system_error when no eventfd (or epoll set) can be made
    ~TSessionLoop() override;
    TSessionLoop(const TSessionLoop&) = delete;
    TSessionLoop& operator=(const TSessionLoop&) = delete;

    // The poster a TComPort or TPortSession takes: hands closures to this loop.
    TPoster Poster();
    void Post(std::function<void()> fn) override;

    // A timer firing every interval (at least 1 ms) from now on.
    TId AddTimer(std::chrono::milliseconds interval, std::function<void()> fn);
    // A closure run once at the given time (or at the next turn when that has passed).
    TId AddDeadline(Clock::time_point at, std::function<void()> fn) override;
    // Calls fn(revents) on every turn in which fd is ready for events (POLLIN,
    // POLLOUT). The same descriptor may be watched more than once.
    TId WatchFd(int fd, short events, std::function<void(short revents)> fn) override;
    // Changes what a watch asks for; unknown ids are ignored.
    void SetWatchEvents(TId id, short events) override;
    // Removes a timer, deadline or watch (also from inside its own callback);
    // unknown ids are ignored.
    void Remove(TId id) override;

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
        bool Polled = false;  // not in the epoll set: in the poll list
    };
    // One turn: waits at most until `until`; stops early when stop() holds.
    void Turn(Clock::time_point until, const std::function<bool()>& stop);
    // Waits until `wake` for descriptors; fills FReady with (id, revents).
    void Wait(Clock::time_point wake);
    void WakeUp();  // writes the wake-up descriptor unless called from a turn

    int FWakeFd = -1;
    int FEpollFd = -1;  // -1: every watch is polled
    mutable std::mutex FLock;
    std::deque<std::function<void()>> FQueue;          // under FLock
    bool FQuit = false;                                // under FLock
    std::atomic<std::thread::id> FTurnThread{};        // the thread inside Turn, if any
    std::map<TId, TTimer> FTimers;                     // loop thread only (and below)
    std::set<std::pair<Clock::time_point, TId>> FDue;  // the timers by due time
    std::map<TId, TWatch> FWatches;
    std::size_t FPolled = 0;       // watches in the poll list
    bool FPollListStale = true;    // FPollFds must be made again
    std::vector<pollfd> FPollFds;  // the poll list: the epoll set or wake-up fd first
    std::vector<TId> FPollIds;
    std::vector<std::pair<TId, short>> FReady;
    TId FNextId = 1;
};
