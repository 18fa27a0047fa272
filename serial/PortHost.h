// TPortHost: a loop that runs a port's input and output on its own thread, so
// that many ports need no thread each (kavlin-cli's link test over a rack of
// ports runs 64 of them on one thread).
//
// A TComPort given a host (TComPort(poster, &host)) starts no event thread:
// while open it watches its descriptor through WatchFd, reads what arrives in
// the watch's callback and delivers it at once, and looks at its modem lines
// and the end of a break from deadlines. A TPortSession given one
// (TPortSession(host, ...)) keeps its timings as deadlines instead of a timer
// thread. TSessionLoop (session/SessionLoop.h) is the host kavlin-cli uses.
//
// What a host trades: nothing is read while the host's thread is busy
// elsewhere (a port with an event thread reads into its receive store at
// once), so the bytes wait in the driver's buffer meanwhile. A host suits a
// run whose callbacks are short and never wait (a link test; a tap, whose
// timeline output never waits for its reader); a run that may block on its
// output (a capture written to a pipe) keeps the event thread.
//
// Threading: every member is called on the host's own thread, and every
// callback runs there, one at a time and never from inside another member of
// the host (a watch's callback may add, change and remove watches and
// deadlines, its own included).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

class TPortHost {
  public:
    using Clock = std::chrono::steady_clock;
    using TId = std::uint64_t;  // 0 is never an id

    virtual ~TPortHost() = default;

    // Calls fn(revents) on every turn in which fd is ready for the events
    // asked (POLLIN, POLLOUT; 0 asks for none but still reports POLLERR,
    // POLLHUP and POLLNVAL). The host never closes fd; the owner removes the
    // watch before it closes the descriptor.
    virtual TId WatchFd(int fd, short events, std::function<void(short revents)> fn) = 0;
    // Changes what a watch asks for; unknown ids are ignored.
    virtual void SetWatchEvents(TId id, short events) = 0;
    // A closure run once at the given time (or at the next turn when that has passed).
    virtual TId AddDeadline(Clock::time_point at, std::function<void()> fn) = 0;
    // Removes a watch or deadline (also from inside its own callback);
    // unknown ids are ignored.
    virtual void Remove(TId id) = 0;
    // Runs fn on the host's thread later; may be called from any thread and
    // never waits.
    virtual void Post(std::function<void()> fn) = 0;
};
