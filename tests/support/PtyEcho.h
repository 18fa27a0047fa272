// TEcho: a loop-back plug on a pseudo-terminal's device side. A thread of its
// own writes back everything read from the master descriptor until the TEcho
// is destroyed. Tests and benchmarks use it as the far end of a link.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <thread>

class TEcho {
  public:
    explicit TEcho(int fd) : FFd(fd), FThread([this] { Run(); }) {}
    ~TEcho() {
        FStop = true;
        FThread.join();
    }
    TEcho(const TEcho&) = delete;
    TEcho& operator=(const TEcho&) = delete;

  private:
    void Run() {
        char buf[4096];
        while (!FStop) {
            pollfd p{FFd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t r = read(FFd, buf, sizeof buf);
            for (ssize_t done = 0; r > 0 && done < r;) {
                const ssize_t w = write(FFd, buf + done, static_cast<std::size_t>(r - done));
                if (w > 0)
                    done += w;
                else
                    poll(nullptr, 0, 1);
            }
        }
    }
    int FFd;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};
