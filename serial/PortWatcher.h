// TPortWatcher: tells when serial devices may have come or gone.
//
// Watches <root>/dev, <root>/dev/serial and <root>/dev/serial/by-id with
// inotify (the latter two from when they appear; udev makes it for the first USB
// adapter and removes it with the last). No thread and no polling: the owner
// waits for Fd() to become readable in its own event loop (the window with a
// QSocketNotifier, a command-line loop with poll) and then calls Drain(),
// which reads every event queued and answers once for the whole batch.
//
// Failure: when inotify is not available Fd() is -1 and nothing is reported;
// the port list then only changes when it is read anew.
#pragma once

#include <string>

class TPortWatcher {
  public:
    explicit TPortWatcher(const std::string& root = "/");
    ~TPortWatcher();
    TPortWatcher(const TPortWatcher&) = delete;
    TPortWatcher& operator=(const TPortWatcher&) = delete;

    // Readable when events are queued; -1 when there is no watch.
    int Fd() const { return FFd; }
    // Reads all queued events without waiting; true when any of them was an
    // entry coming, going or being renamed (a reason to read the list again).
    bool Drain();

  private:
    void WatchById();

    std::string FRoot;
    int FFd = -1;
};
