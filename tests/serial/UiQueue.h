// A stand-in for the UI thread's event loop: the port posts closures from its
// event thread, the test runs them on its own thread when it pumps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "serial/ComPort.h"

class TUiQueue {
  public:
    TPoster Poster() {
        return [this](std::function<void()> fn) {
            std::lock_guard<std::mutex> lock(FLock);
            FQueue.push_back(std::move(fn));
            FCond.notify_all();
        };
    }

    std::size_t Pending() {
        std::lock_guard<std::mutex> lock(FLock);
        return FQueue.size();
    }

    // Runs posted closures on the calling thread until pred() holds or the
    // time-out has passed; returns pred().
    template <class Pred>
    bool PumpUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(FLock);
                if (!FCond.wait_until(lock, deadline, [this] { return !FQueue.empty(); })) {
                    return pred();
                }
                fn = std::move(FQueue.front());
                FQueue.pop_front();
            }
            fn();
        }
        return true;
    }

    // Runs everything posted within the time.
    void PumpFor(std::chrono::milliseconds time) {
        PumpUntil([] { return false; }, time);
    }

    // Waits without running anything until at least n closures are queued.
    bool WaitPending(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(FLock);
        return FCond.wait_for(lock, timeout, [&] { return FQueue.size() >= n; });
    }

  private:
    std::mutex FLock;
    std::condition_variable FCond;
    std::deque<std::function<void()>> FQueue;
};
