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
