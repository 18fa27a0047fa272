/*
 * Runs a TEventLoop on the test thread and feeds it closures, timers and a quit request, some from
 * a second thread. Waits have a time limit, except in the quit test, where Run blocks until Quit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "serial/EventLoop.h"

namespace {

using namespace std::chrono_literals;

TEST(EventLoop, ClosuresPostedFromAnotherThreadRunInOrder) {
    TEventLoop loop;
    std::vector<int> seen;
    std::thread producer([&] {
        TPoster post = loop.Poster();
        // The closures run on the test thread inside RunUntil, so seen needs no lock; i is copied
        // because the loop variable moves on.
        for (int i = 0; i < 1000; ++i) post([&seen, i] { seen.push_back(i); });
    });
    EXPECT_TRUE(loop.RunUntil([&] { return seen.size() == 1000; }, 10s));
    producer.join();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
}

TEST(EventLoop, TimersRepeatDeadlinesFireOnceAndRemovalHolds) {
    TEventLoop loop;
    int ticks = 0;
    int once = 0;
    TEventLoop::TTimerId timer = 0;
    // The callback reads timer by reference, so it sees the id assigned after AddTimer returns.
    timer = loop.AddTimer(5ms, [&] {
        if (++ticks == 3) loop.Remove(timer);  // a timer may remove itself
    });
    loop.AddDeadline(TEventLoop::Clock::now() + 1ms, [&] { ++once; });
    const TEventLoop::TTimerId never = loop.AddDeadline(
        TEventLoop::Clock::now() + 1ms, [] { ADD_FAILURE() << "removed deadline ran"; });
    loop.Remove(never);
    EXPECT_TRUE(loop.RunUntil([&] { return ticks == 3 && once == 1; }, 10s));
    // At 5 ms a period, 50 ms leaves room for about ten more ticks if removal failed.
    loop.RunFor(50ms);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(once, 1);
}

TEST(EventLoop, QuitFromAnotherThreadEndsRun) {
    TEventLoop loop;
    bool ran = false;
    loop.Post([&] { ran = true; });
    std::thread quitter([&] {
        std::this_thread::sleep_for(20ms);
        loop.Quit();
    });
    loop.Run();  // returns only through Quit
    quitter.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(loop.QuitRequested());
}

TEST(EventLoop, ExceptionLeavesRunAndTheLoopGoesOn) {
    TEventLoop loop;
    loop.Post([] { throw std::runtime_error("boom"); });
    bool after = false;
    loop.Post([&] { after = true; });
    // The exception reaches the caller of RunFor; the second closure must still run, in this call
    // or the next.
    EXPECT_THROW(loop.RunFor(100ms), std::runtime_error);
    EXPECT_TRUE(loop.RunUntil([&] { return after; }, 5s));
}

}  // namespace
