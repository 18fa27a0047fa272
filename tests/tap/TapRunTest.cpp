// The tap as the window runs it, on pseudo-terminal pairs: what cannot start
// says why, both directions reach the view and log lines, and a side lost
// without reconnect stops the tap once, saying so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tap/TapFixture.h"
#include "tap/TapRun.h"

namespace {

// Drives a TTapRun between two pseudo-terminal pairs: the session on the device's pair is side A,
// and the host's slave path goes to Start as side B. Bytes written at one master are read at the
// other, while finished view lines and log lines are collected for checking. The timer that calls
// Run.Tick fires only while the loop runs, so the tests wait through Until or RunFor instead of
// sleeping. Loop and Device are declared before the session and the run because their initializers
// use them.
class TapRunTest : public ::testing::Test {
  protected:
    TapRunTest() {
        A.Open();
        Run.View().OnLine = [this](const TTapViewLine& l) {
            // A growing burst sends its open line again and again, so only closed lines are kept.
            if (!l.Open) Lines.push_back(l.Text);
        };
        Run.OnLogLine = [this](const std::string& line) { Log.push_back(line); };
        Ticker = Loop.AddTimer(10ms, [this] { Run.Tick(); });
    }
    bool Until(const std::function<bool()>& pred) { return Loop.RunUntil(pred, 30s); }
    bool HasLine(const std::string& text) const {
        for (const std::string& l : Lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    TSessionLoop Loop;
    TPty Device, Host;
    TPortSession A{Loop.Poster(), TapOn(Device.SlavePath())};
    TTapRun Run{A, Loop.Poster()};
    std::vector<std::string> Lines, Log;
    TSessionLoop::TId Ticker = 0;
};

TEST_F(TapRunTest, WhatCannotStartSaysWhy) {
    const struct {
        TTapRun::TChoice Choice;
        std::string Message;
    } cases[] = {
        {{"", ""}, "Name side B: a device, tcp://HOST:PORT, rfc2217://HOST:PORT or pty://PATH"},
        {{Device.SlavePath(), ""}, "Side B (" + Device.SlavePath() + ") is the window's own port"},
        {{Host.SlavePath(), "fast"}, "The gap \"fast\" is not a number of milliseconds"},
        {{Host.SlavePath(), "-3"}, "The gap \"-3\" is not a number"},
        {{Host.SlavePath(), "0"}, "The gap \"0\" is not a number"},
        {{"/dev/kavlin-none", ""}, "Side B (/dev/kavlin-none): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Choice.SideB + " " + c.Choice.GapMs);
        try {
            Run.Start(c.Choice);
            FAIL() << "started";
        } catch (const std::runtime_error& e) {
            // Only the start of the message is compared, so the reason that follows "Side B
            // (/dev/kavlin-none): " may differ between systems.
            EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
        }
        // A refused start must leave the run stopped, as the next case starts the same object
        // again.
        EXPECT_FALSE(Run.Running());
    }
    // Blanks around the number are accepted and the result is in microseconds, so 2.5 ms gives
    // 2500. An empty text gives no value rather than an error.
    EXPECT_EQ(ParseTapGapMs(" 2.5 "), 2500u);
    EXPECT_EQ(ParseTapGapMs(""), std::nullopt);
}

TEST_F(TapRunTest, BothDirectionsReachTheViewAndTheLog) {
    Run.Start({Host.SlavePath(), "5"});
    ASSERT_TRUE(Run.Running());
    Device.Send("ping");
    std::string atHost, atDevice;
    ASSERT_TRUE(Until([&] {
        TakeFrom(Host.MasterFd(), atHost);
        return atHost == "ping";
    }));
    Host.Send("pong");
    ASSERT_TRUE(Until([&] {
        TakeFrom(Device.MasterFd(), atDevice);
        return atDevice == "pong";
    }));
    // Nothing follows "pong", so its line closes only once the 5 ms gap has passed, which needs
    // the loop to keep running.
    ASSERT_TRUE(Until([&] { return Run.Counters().Bursts[1] == 1 && HasLine("<B +"); }));
    EXPECT_TRUE(HasLine("A> ping"));
    EXPECT_EQ(Run.Counters().Bytes[0], 4u);
    EXPECT_EQ(Run.Counters().Bytes[1], 4u);
    Run.Stop();
    EXPECT_FALSE(Run.Running());
    ASSERT_GE(Log.size(), 3u);
    std::string all;
    for (const std::string& l : Log) all += l + "\n";
    EXPECT_NE(all.find(" A> ping\n"), std::string::npos) << all;
    EXPECT_NE(all.find(" <B +"), std::string::npos) << all;
    EXPECT_NE(all.find(" --- the tap stopped\n"), std::string::npos) << all;
    // One packet each for "ping" and "pong"; the stop note in the log adds none.
    EXPECT_EQ(Run.Capture().Packets(), 2u);
    ASSERT_TRUE(Until([&] { return !Run.SideB()->Connected(); }));  // closed once drained
}

TEST_F(TapRunTest, ASideLostWithoutReconnectStopsTheTapOnce) {
    Run.Start({Host.SlavePath(), ""});
    std::string lost;
    int stopped = 0;
    Run.OnSideLost = [&](char side, const std::string&) { lost += side; };
    Run.OnStopped = [&] { ++stopped; };
    Host.CloseMaster();
    ASSERT_TRUE(Until([&] { return stopped == 1; }));
    // Runs on after the first report so that a second OnSideLost or OnStopped call would show in
    // the checks below.
    Loop.RunFor(100ms);
    EXPECT_EQ(lost, "B");
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(Run.Running());
    EXPECT_TRUE(HasLine("--- B is gone: "));
    EXPECT_TRUE(HasLine("--- the tap stopped"));
}

}  // namespace
