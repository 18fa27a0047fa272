#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "linktest/LinkSession.h"

namespace {

// A port that records what is written, with a clock the test sets.
struct TFakeLink {
    bool Connected = true;
    bool Fail = false;
    std::uint32_t Now = 1000;
    std::vector<std::string> Written;
    std::size_t Takes = std::string::npos;  // bytes the port takes per write
    TLinkSession Session{TLinkPort{[this] { return Connected; },
                                   [this](std::string_view s) {
                                       if (Fail) throw std::runtime_error("write failed");
                                       s = s.substr(0, std::min(s.size(), Takes));
                                       if (!s.empty()) Written.emplace_back(s);
                                       return s.size();
                                   },
                                   [this] { return Now; }}};

    // One tick's probe, answered after delay ms (no answer when delay < 0).
    void Round(int delay) {
        ASSERT_TRUE(Session.SendProbe());
        if (delay >= 0) {
            Now += static_cast<std::uint32_t>(delay);
            Session.Feed(Written.back());
        }
        Now += 100;
    }
};

TEST(LinkSession, ProbesGoOutOnlyWhileRunningAndConnected) {
    TFakeLink l;
    EXPECT_FALSE(l.Session.SendProbe());  // not started
    l.Session.Start();
    l.Connected = false;
    EXPECT_FALSE(l.Session.SendProbe());
    l.Connected = true;
    EXPECT_TRUE(l.Session.SendProbe());
    EXPECT_EQ(l.Written, std::vector<std::string>{"Hello A\n"});
    EXPECT_EQ(l.Session.Probe().SentTick('A'), 1000u);
    l.Session.Stop();
    EXPECT_FALSE(l.Session.SendProbe());
    l.Session.Feed("Hello A\n");  // ignored while stopped
    EXPECT_EQ(l.Session.Probe().RecvCount('A'), 0);
    EXPECT_EQ(l.Session.ProbesSent(), 1u);
}

TEST(LinkSession, FailedWriteCountsNothingAndKeepsRunning) {
    TFakeLink l;
    l.Session.Start();
    l.Fail = true;
    EXPECT_THROW(l.Session.SendProbe(), std::runtime_error);
    EXPECT_TRUE(l.Session.Running());
    EXPECT_EQ(l.Session.Figures('.').Out, 0);
    EXPECT_EQ(l.Session.ProbesSent(), 0u);
}

TEST(LinkSession, FiguresAreTheProbeModelsAndTheSpreadCoversEveryAnswer) {
    TFakeLink l;
    l.Session.Start();
    // Delays 10, 30, 20, lost, 20 ... then 98 answers of 5 ms and one of 400.
    for (int d : {10, 30, 20, -1, 20}) l.Round(d);
    TDelaySpread s = l.Session.Spread();
    EXPECT_EQ(s.Count, 4u);
    EXPECT_EQ(s.Max, 30);
    EXPECT_EQ(s.P50, 20);  // sorted 10 20 20 30: rank 2
    EXPECT_EQ(s.P99, 30);
    // |30-10| + |20-30| + |20-20| over three differences (the lost probe leaves no gap).
    EXPECT_DOUBLE_EQ(s.Jitter, 10.0);
    const TLinkProbe::TStats f = l.Session.Figures('.');
    EXPECT_EQ(f.Out, 5);
    EXPECT_EQ(f.In, 4);
    EXPECT_EQ(*f.ErrorText, "20.00%");

    for (int i = 0; i < 98; ++i) l.Round(5);
    l.Round(400);
    s = l.Session.Spread();
    EXPECT_EQ(s.Count, 103u);
    EXPECT_EQ(s.P50, 5);
    EXPECT_EQ(s.P99, 30);  // rank 102 of 103
    EXPECT_EQ(s.Max, 400);

    l.Session.Start();  // a new test starts with an empty spread
    EXPECT_EQ(l.Session.Spread().Count, 0u);
    EXPECT_EQ(l.Session.ProbesSent(), 0u);
}

TEST(LinkSession, AnswerToAnUnsentLetterHasNoDelay) {
    TFakeLink l;
    l.Session.Start();
    l.Session.Feed("Hello Q\n");
    EXPECT_EQ(l.Session.Probe().RecvCount('Q'), 1);
    EXPECT_EQ(l.Session.Spread().Count, 0u);
}

TEST(LinkSession, ProbeSplitOverChunksIsRecognised) {
    TFakeLink l;
    l.Session.Start();
    ASSERT_TRUE(l.Session.SendProbe());
    l.Now += 7;
    l.Session.Feed("Hel");
    l.Session.Feed("lo ");
    l.Now += 3;
    l.Session.Feed("A");
    l.Session.Feed("\n");
    EXPECT_EQ(l.Session.Probe().Delay('A'), 10);
    EXPECT_EQ(l.Session.Spread().Max, 10);
}

// The far end holds the line: probes the port does not take count as sent
// and lost, without waiting; the rest of a probe taken in part goes out
// before the next whole one; OnHeld tells each change once.
TEST(LinkSession, HeldLineCountsProbesAsLostAndSaysSoOnce) {
    TFakeLink l;
    std::vector<bool> told;
    l.Session.OnHeld = [&](bool held) { told.push_back(held); };
    l.Session.Start();
    l.Round(5);  // A answered
    l.Takes = 0;
    for (int i = 0; i < 3; ++i) l.Round(-1);  // B, C, D held back
    EXPECT_TRUE(l.Session.Held());
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_EQ(l.Written.size(), 1u);
    TLinkProbe::TStats s = l.Session.Figures('.');
    EXPECT_EQ(s.Out, 4);
    EXPECT_EQ(s.In, 1);
    EXPECT_EQ(s.LostText, "3");
    EXPECT_EQ(l.Session.ProbesSent(), 4u);

    l.Takes = 3;  // the line takes a little: "Hel" of E
    l.Round(-1);
    l.Takes = 2;  // "lo", then nothing of F: F is lost, E's rest still waits
    l.Round(-1);
    EXPECT_TRUE(l.Session.Held());
    l.Takes = std::string::npos;  // free again: "\nHello" ... the rest of E, then G
    l.Round(-1);
    EXPECT_FALSE(l.Session.Held());
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    std::string far;
    for (const std::string& w : l.Written) far += w;
    EXPECT_EQ(far, "Hello A\nHello E\nHello G\n");
    l.Session.Feed("Hello E\nHello G\n");
    s = l.Session.Figures('.');
    EXPECT_EQ(s.Out, 7);
    EXPECT_EQ(s.In, 3);
}

}  // namespace

// OnAnswer gets each answer's delay; OnLost fires once per probe whose letter
// comes round again (25 probes later) unanswered, with the age of that probe,
// and never for an answered one; Start forgets what was called.
TEST(LinkSession, AnswersAndLossesAreCalledOutOnce) {
    TFakeLink l;
    std::vector<std::int32_t> answers;
    std::vector<std::uint32_t> lostSentAt;  // the clock less the age: when the lost probe went out
    int lost = 0;
    l.Session.OnAnswer = [&](std::int32_t d) { answers.push_back(d); };
    l.Session.OnLost = [&](std::uint32_t ageMs) {
        ++lost;
        lostSentAt.push_back(l.Now - ageMs);
    };
    l.Session.Start();
    l.Round(7);   // "A"
    l.Round(-1);  // "B": no answer
    l.Round(12);  // "C"
    EXPECT_EQ(answers, (std::vector<std::int32_t>{7, 12}));
    for (int i = 0; i < 22; ++i) l.Round(-1);  // "D".."Y"
    EXPECT_EQ(lost, 0);
    l.Round(3);  // "A" again: answered before
    EXPECT_EQ(lost, 0);
    l.Round(-1);  // "B" again: its first probe is counted lost now
    EXPECT_EQ(lost, 1);
    l.Round(-1);  // "C" was answered
    EXPECT_EQ(lost, 1);
    l.Round(-1);  // "D"
    EXPECT_EQ(lost, 2);
    // "A" went out at 1000 and was answered 7 ms later, "B" at 1107, "C" at
    // 1207 answered at 1219, "D" at 1319.
    EXPECT_EQ(lostSentAt, (std::vector<std::uint32_t>{1107, 1319}));
    for (int i = 0; i < 25; ++i) l.Round(-1);  // every letter round once more
    EXPECT_EQ(lost, 2 + 21 + 3);               // "E".."Y"; "A" (answered last time); "B".."D"
    l.Session.Start();
    lost = 0;
    for (int i = 0; i < 25; ++i) l.Round(-1);
    EXPECT_EQ(lost, 0);  // the letters' old probes are not counted again
    EXPECT_EQ(answers.size(), 3u);
}
