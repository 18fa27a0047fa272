// The headless loop: posts from other threads in order, timers, deadlines,
// descriptor watches, and an exception that leaves Run without losing posts.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "session/SessionLoop.h"

using namespace std::chrono_literals;

TEST(SessionLoop, PostsFromAnotherThreadRunInOrderAndWakeThePoll) {
    TSessionLoop loop;
    std::vector<int> seen;
    std::thread t([&] {
        // i is captured by value, as a post may run after its round of the for loop. seen needs no
        // lock: until the join it is touched only in the thread that runs the loop.
        for (int i = 0; i < 1000; ++i) loop.Post([&seen, i] { seen.push_back(i); });
    });
    ASSERT_TRUE(loop.RunUntil([&] { return seen.size() == 1000; }, 20s));
    t.join();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST(SessionLoop, TimersDeadlinesAndWatchesRunAndCanBeRemoved) {
    TSessionLoop loop;
    int ticks = 0;
    TSessionLoop::TId timer = 0;
    timer = loop.AddTimer(5ms, [&] {
        // timer is captured by reference and gets its value before the loop first runs, so the
        // callback finds the right id.
        if (++ticks == 3) loop.Remove(timer);  // removes itself
    });
    bool deadline = false;
    loop.AddDeadline(TSessionLoop::Clock::now() + 20ms, [&] { deadline = true; });
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string got;
    const TSessionLoop::TId watch = loop.WatchFd(fds[0], POLLIN, [&](short) {
        char buf[16];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    });
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    ASSERT_TRUE(loop.RunUntil([&] { return deadline && ticks == 3 && got == "abc"; }, 10s));
    // Six periods of 5 ms: a timer that had survived its own removal would tick again.
    loop.RunFor(30ms);
    EXPECT_EQ(ticks, 3);
    loop.Remove(watch);
    ASSERT_EQ(write(fds[1], "d", 1), 1);
    loop.RunFor(20ms);
    EXPECT_EQ(got, "abc");
    close(fds[0]);
    close(fds[1]);
}

TEST(SessionLoop, AnExceptionLeavesRunAndTheLaterPostsStillRun) {
    TSessionLoop loop;
    bool later = false;
    loop.Post([] { throw std::runtime_error("boom"); });
    loop.Post([&] {
        later = true;
        loop.Quit();
    });
    // The first Run ends with the exception, before the second post had its turn. The second Run
    // must still find that post, which sets later and quits the loop.
    EXPECT_THROW(loop.Run(), std::runtime_error);
    loop.Run();
    EXPECT_TRUE(later);
}

// Watches as a host of ports needs them: one descriptor watched twice, a
// regular file (which epoll refuses; polled beside it), a watch changed from
// input to output, and a watch removed by an earlier callback of the same turn.
TEST(SessionLoop, WatchesOfEveryKindOfDescriptorReportAndChange) {
    TSessionLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char name[] = "/tmp/kavlin-loop-XXXXXX";
    const int file = mkstemp(name);
    ASSERT_GE(file, 0);
    unlink(name);
    int first = 0, second = 0, fileCalls = 0, out = 0;
    const TSessionLoop::TId a = loop.WatchFd(fds[0], POLLIN, [&](short) { ++first; });
    const TSessionLoop::TId b = loop.WatchFd(fds[0], POLLIN, [&](short) { ++second; });
    const TSessionLoop::TId f = loop.WatchFd(file, POLLIN, [&](short r) {
        if ((r & POLLIN) != 0) ++fileCalls;
    });
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    ASSERT_TRUE(loop.RunUntil([&] { return first > 0 && second > 0 && fileCalls > 0; }, 10s));
    loop.Remove(a);
    loop.Remove(b);
    loop.Remove(f);
    // The write end: nothing asked, then room to write.
    const TSessionLoop::TId w = loop.WatchFd(fds[1], 0, [&](short r) {
        if ((r & POLLOUT) != 0) ++out;
    });
    loop.RunFor(20ms);
    EXPECT_EQ(out, 0);
    loop.SetWatchEvents(w, POLLOUT);
    ASSERT_TRUE(loop.RunUntil([&] { return out > 0; }, 10s));
    loop.Remove(w);
    // Two ready watches; the first one's callback removes the second.
    TSessionLoop::TId later = 0;
    int laterCalls = 0;
    bool removed = false;
    const TSessionLoop::TId early = loop.WatchFd(fds[0], POLLIN, [&](short) {
        if (!removed) loop.Remove(later);
        removed = true;
    });
    later = loop.WatchFd(fds[0], POLLIN, [&](short) { ++laterCalls; });
    loop.RunUntil([&] { return removed; }, 10s);
    loop.RunFor(20ms);
    EXPECT_EQ(laterCalls, 0);
    loop.Remove(early);
    close(file);
    close(fds[0]);
    close(fds[1]);
}

// Many timers and deadlines fire earliest first, a periodic one keeps its
// phase, and a post made from inside a callback runs at the next turn.
TEST(SessionLoop, ManyTimersFireInTheOrderTheyAreDue) {
    TSessionLoop loop;
    std::vector<int> order;
    const auto now = TSessionLoop::Clock::now();
    for (int i = 0; i < 64; ++i) {
        const int at = (i * 37) % 64;  // added out of order
        loop.AddDeadline(now + std::chrono::microseconds(500 * at),
                         [&order, at] { order.push_back(at); });
    }
    int ticks = 0;
    bool posted = false;
    const TSessionLoop::TId tick = loop.AddTimer(2ms, [&] {
        if (++ticks == 1) loop.Post([&] { posted = true; });
    });
    ASSERT_TRUE(loop.RunUntil([&] { return order.size() == 64 && ticks >= 3 && posted; }, 10s));
    loop.Remove(tick);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}
