// The send queue against a scripted device: order of foreground writes and
// file blocks, time-outs, errors, cancel, pacing, and the texts it makes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "terminal/SendQueue.h"

namespace {

// A device that takes at most Room bytes per write and records every write
// with the time it happened.
struct TFakeDevice {
    std::size_t Room = SIZE_MAX;   // bytes taken per write at most
    std::size_t Space = SIZE_MAX;  // bytes taken until the test makes room again
    std::uint64_t Now = 0;
    // While bytes remain before this mark, a write is cut so that it ends exactly on it, and the
    // next call throws. With 300 and two 256-byte blocks, the second block gets 44 bytes through
    // before the error.
    std::size_t FailAtByte = SIZE_MAX;  // throws once this many bytes went out
    std::string Got;
    std::vector<std::pair<std::uint64_t, std::string>> Writes;
    std::vector<unsigned> Breaks;
    TSendQueue::TPort Port() {
        return {[this](const char* p, std::size_t n) -> std::size_t {
                    if (Got.size() >= FailAtByte) throw std::runtime_error("WriteFile failed");
                    n = std::min({n, Room, Space, FailAtByte - Got.size()});
                    // A full device answers 0 and records nothing, so Writes holds non-empty
                    // pieces only.
                    if (n == 0) return 0;
                    // SIZE_MAX stands for no limit and must not be counted down, or the unlimited
                    // device would become one with a huge but finite budget.
                    if (Space != SIZE_MAX) Space -= n;
                    Got.append(p, n);
                    // The stamp is the test's clock. The device does not move it: Run or the test
                    // does.
                    Writes.emplace_back(Now, std::string(p, n));
                    return n;
                },
                [this](unsigned ms) { Breaks.push_back(ms); }};
    }
};

// A file source handing out the given blocks, then the end.
struct TFakeFile {
    std::vector<std::string> Blocks;
    std::size_t Next = 0;
    bool Hold = false;  // answer Wait
    // The returned source points at this object and keeps its place in Next, so the object must
    // outlive the send, and a second Source() goes on where the first one stopped.
    TFileBlocks Source() {
        return {[this](std::string& b, std::string&) {
            // Checked before Next is touched, so holding the file neither loses a block nor ends
            // it early.
            if (Hold) return TFileBlocks::TState::Wait;
            if (Next == Blocks.size()) return TFileBlocks::TState::End;
            b = Blocks[Next++];
            return TFileBlocks::TState::Block;
        }};
    }
};

// Ties a queue to the scripted device and collects both kinds of report, so a test can compare
// what went out with what the queue says went out. Time is whatever a test passes to Step, so no
// test really waits.
class SendQueueTest : public ::testing::Test {
  protected:
    SendQueueTest() : Q(Dev.Port()) {
        Q.OnFileEnd = [this](const TFileEnd& e) { Ends.push_back(e); };
        Q.OnFailed = [this](const TSendFailure& f) { Failures.push_back(f); };
    }
    // Steps until idle or waiting; lets time pass to each requested moment.
    TSendQueue::TWait Run(int rounds = 1000) {
        TSendQueue::TWait w;
        // The bound keeps a queue that asks to be stepped again without end from hanging the test;
        // the last wait is returned then.
        for (int i = 0; i < rounds; ++i) {
            w = Q.Step(Dev.Now);
            if (w.Again) continue;
            if (w.Writable && Dev.Room > 0 && Dev.Space > 0) continue;  // the device takes more
            // The clock jumps only when time is all the queue waits for. A wait that is also
            // Writable carries its time-out in At, and jumping there would turn a device that is
            // merely full into a failed write.
            if (w.At && !w.Writable) {
                Dev.Now = *w.At;
                continue;
            }
            // Reached when the queue is idle, the device is full, or the file source has nothing
            // yet; more rounds at the same moment would change nothing.
            break;
        }
        return w;
    }
    // Declared before Q because members are built in this order and Q's port points into Dev.
    TFakeDevice Dev;
    TSendQueue Q;
    std::vector<TFileEnd> Ends;
    std::vector<TSendFailure> Failures;
};

}  // namespace

TEST_F(SendQueueTest, ForegroundWritesGoOutWholeInOrder) {
    std::vector<int> done;
    Q.Add("ab", false, [&] { done.push_back(1); });
    Q.Add("", false, [&] { done.push_back(0); });  // nothing to send: done at once
    Q.Add("cde", false, [&] { done.push_back(2); });
    Run();
    EXPECT_EQ(Dev.Got, "abcde");
    EXPECT_EQ(Dev.Writes.size(), 2u);  // one write each when the device takes all
    // 0 stands first although it was added second: its callback runs inside Add, before Run has
    // sent a byte.
    EXPECT_EQ(done, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(Q.Idle());
}

TEST_F(SendQueueTest, WritesMadeDuringAFileGoOutBetweenBlocksInOrder) {
    TFakeFile file{{std::string(256, 'A'), std::string(256, 'B'), std::string(10, 'C')}};
    Dev.Space = 100;
    ASSERT_TRUE(Q.StartFile(file.Source(), 0));
    EXPECT_TRUE(Q.Step(0).Writable);  // 100 bytes of block A went out; the device is full
    Q.Add("1", false);
    Q.Add("23", false);
    // The remaining 156 bytes of block A now need two writes, 100 and 56, and the waiting "1" and
    // "23" must still not slip in between them.
    Dev.Room = 100;
    Dev.Space = SIZE_MAX;
    Run();
    EXPECT_EQ(Dev.Got,
              std::string(256, 'A') + "123" + std::string(256, 'B') + std::string(10, 'C'));
    ASSERT_EQ(Ends.size(), 1u);
    EXPECT_EQ(Ends[0].Kind, TFileEnd::TKind::Done);
    // 256 + 256 + 10: the three foreground bytes sent in between are not counted as file bytes.
    EXPECT_EQ(Ends[0].Bytes, 522u);
    EXPECT_TRUE(Failures.empty());
}

TEST_F(SendQueueTest, ABlockThatTimesOutStopsEverything) {
    TFakeFile file{{std::string(256, 'A'), std::string(256, 'B'), std::string(256, 'C')}};
    ASSERT_TRUE(Q.StartFile(file.Source(), 0));
    Dev.Space = 300;  // block A and 44 bytes of block B, then the device stalls
    TSendQueue::TWait w = Q.Step(0);
    EXPECT_TRUE(w.Writable);
    ASSERT_TRUE(w.At);
    // The deadline follows the size of the whole block, not the 212 bytes still missing, and
    // counts from time 0, when block B was begun.
    EXPECT_EQ(*w.At, WriteTimeoutMs(256));
    Q.Add("late", false, [] { FAIL() << "dropped write reported done"; });
    // One millisecond before the deadline nothing may fail; exactly at the deadline it must.
    Q.Step(*w.At - 1);
    EXPECT_TRUE(Failures.empty());
    Q.Step(*w.At);
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_TRUE(Failures[0].TimedOut);
    EXPECT_TRUE(Failures[0].InFile);
    // Written counts within the failing block, 300 - 256 = 44, while FileBytes below counts over
    // the whole file.
    EXPECT_EQ(Failures[0].Written, 44u);
    EXPECT_EQ(Failures[0].Size, 256u);
    EXPECT_EQ(Failures[0].FileBytes, 300u);
    EXPECT_EQ(Failures[0].Dropped, 1u);
    ASSERT_EQ(Ends.size(), 1u);
    EXPECT_EQ(Ends[0].Kind, TFileEnd::TKind::Failed);
    EXPECT_EQ(Ends[0].Bytes, 300u);
    // With room again, block C or "late" would go out now if the queue had kept either.
    Dev.Space = SIZE_MAX;
    Run();
    EXPECT_EQ(Dev.Got.size(), 300u);  // nothing after the failing block
    EXPECT_TRUE(Q.Idle());
    EXPECT_EQ(FailureMessage(Failures[0]),
              "Write time-out: 44 of 256 bytes went out.\nSend File stopped: 300 bytes of the "
              "file went out.\n1 waiting write was not sent.");
}

TEST_F(SendQueueTest, AForegroundWriteThatTimesOutIsReported) {
    Dev.Space = 2;
    bool done = false;
    Q.Add("abcd", false, [&] { done = true; });
    const TSendQueue::TWait w = Q.Step(5);
    ASSERT_TRUE(w.At);
    // Add takes no time argument, so the time-out runs from the Step at 5 that began the write.
    EXPECT_EQ(*w.At, 5 + WriteTimeoutMs(4));
    Q.Step(*w.At);
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_EQ(FailureMessage(Failures[0]), "Write time-out: 2 of 4 bytes went out.");
    EXPECT_FALSE(done);
    EXPECT_TRUE(Ends.empty());
}

TEST_F(SendQueueTest, AWriteErrorMidFileEndsTheSendThere) {
    TFakeFile file{{std::string(256, 'A'), std::string(256, 'B'), std::string(256, 'C')}};
    // "x" uses one of the 300 bytes, so block A ends at 257 and 43 bytes of block B fit before the
    // error. The file's own count is therefore 256 + 43 = 299.
    Dev.FailAtByte = 300;
    Q.StartFile(file.Source(), 0);
    Q.Add("x", false);  // goes first
    Run();
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_FALSE(Failures[0].TimedOut);
    EXPECT_TRUE(Failures[0].InFile);
    EXPECT_EQ(Failures[0].FileBytes, 299u);
    EXPECT_EQ(FailureMessage(Failures[0]),
              "WriteFile failed\nSend File stopped: 299 bytes of the file went out.");
    ASSERT_EQ(Ends.size(), 1u);
    EXPECT_EQ(Ends[0].Kind, TFileEnd::TKind::Failed);
    EXPECT_EQ(Dev.Got.size(), 300u);
    EXPECT_TRUE(Q.Idle());
}

TEST_F(SendQueueTest, CancelFinishesTheBlockUnderWayThenStops) {
    TFakeFile file{{std::string(256, 'A'), std::string(256, 'B'), std::string(256, 'C')}};
    Dev.Space = 100;
    Q.StartFile(file.Source(), 0);
    Q.Step(0);
    // Another 100 bytes of room leave block A with 56 bytes to go when the cancel arrives.
    Dev.Space = 100;
    Q.Step(1);  // block A under way with 200 bytes
    Q.CancelFile();
    Dev.Space = SIZE_MAX;
    Run();
    ASSERT_EQ(Ends.size(), 1u);
    EXPECT_EQ(Ends[0].Kind, TFileEnd::TKind::Cancelled);
    // The cancelled send reports the finished block too, so its figure matches what the device
    // received.
    EXPECT_EQ(Ends[0].Bytes, Dev.Got.size());
    EXPECT_EQ(Dev.Got, std::string(256, 'A'));
    EXPECT_TRUE(Q.Idle());
}

TEST_F(SendQueueTest, StopDropsEverythingAtOnce) {
    TFakeFile file{{std::string(256, 'A')}};
    Dev.Space = 0;
    Q.StartFile(file.Source(), 0);
    Q.Step(0);
    Q.Add("a", false);
    Q.Add("b", false);
    // The result counts the two foreground writes; the file's block is reported through OnFileEnd
    // instead.
    EXPECT_EQ(Q.Stop(), 2u);
    ASSERT_EQ(Ends.size(), 1u);
    EXPECT_EQ(Ends[0].Kind, TFileEnd::TKind::Cancelled);
    EXPECT_TRUE(Q.Idle());
    EXPECT_TRUE(Failures.empty());
}

TEST_F(SendQueueTest, FileWaitsForItsSourceAndReportsReadErrors) {
    TFakeFile file{{"xy"}};
    file.Hold = true;
    Q.StartFile(file.Source(), 0);
    TSendQueue::TWait w = Q.Step(0);
    // With the source holding back, the wait names no reason to step again, so the caller must
    // step the queue itself once the source has data.
    EXPECT_FALSE(w.Again || w.Writable || w.At);
    EXPECT_TRUE(Q.FileRunning());
    file.Hold = false;
    Run();
    EXPECT_EQ(Dev.Got, "xy");
    ASSERT_EQ(Ends.size(), 1u);

    TFileBlocks broken{[](std::string&, std::string& e) {
        e = "Cannot read file \"f\". Is a directory";
        return TFileBlocks::TState::Error;
    }};
    Q.StartFile(broken, 0);
    Run();
    ASSERT_EQ(Ends.size(), 2u);
    EXPECT_EQ(Ends[1].Kind, TFileEnd::TKind::ReadError);
    EXPECT_EQ(Ends[1].Error, "Cannot read file \"f\". Is a directory");
}

TEST_F(SendQueueTest, PacedBytesGoOutOneByOneWithTheirDelays) {
    Q.SetPacing({10, 50});
    Q.Add("ab\r\nc\rd", true);
    Q.Add("ef", false);  // unpaced (a typed key, a probe): one write
    Run();
    // A byte costs 10 ms and a line end 50 more. CR at 20 is followed by LF and costs 10, LF at 30
    // costs 60, so "c" goes at 90; the lone CR at 100 costs 60, so "d" goes at 160. The 10 ms
    // after "d" also hold back the unpaced "ef".
    std::vector<std::pair<std::uint64_t, std::string>> want = {{0, "a"},   {10, "b"},  {20, "\r"},
                                                               {30, "\n"}, {90, "c"},  {100, "\r"},
                                                               {160, "d"}, {170, "ef"}};
    EXPECT_EQ(Dev.Writes, want);
}

TEST_F(SendQueueTest, ABreakKeepsItsPlaceInTheOrder) {
    TFakeFile file{{std::string(256, 'A'), std::string(256, 'B')}};
    Dev.Space = 100;
    Q.StartFile(file.Source(), 0);
    Q.Step(0);
    bool sent = false;
    // Exactly 256 bytes out when the callback runs means the break came after the block under way
    // and before block B.
    Q.AddBreak(250, [&] { sent = Dev.Got.size() == 256; });
    Dev.Space = SIZE_MAX;
    Run();
    EXPECT_TRUE(sent);
    EXPECT_EQ(Dev.Breaks, std::vector<unsigned>{250});
}

TEST_F(SendQueueTest, NothingGoesOutDuringABreakAndAFailedBreakIsReported) {
    // Starting at 100 shows that the break is timed from the present moment: 100 + 250 = 350.
    Dev.Now = 100;
    bool over = false;
    Q.AddBreak(250, [&] { over = true; });
    Q.Add("a", false);
    Run();
    EXPECT_TRUE(over);
    ASSERT_EQ(Dev.Writes.size(), 1u);
    EXPECT_EQ(Dev.Writes[0].first, 350u);  // after the break's 250 ms

    // This queue's break handler throws. Step must catch that and report it through OnFailed, then
    // drop the break so that the queue is idle again.
    TSendQueue refusing({[](const char*, std::size_t n) { return n; },
                         [](unsigned) { throw std::runtime_error("The device cannot send a break"); }});
    std::vector<TSendFailure> failures;
    refusing.OnFailed = [&](const TSendFailure& f) { failures.push_back(f); };
    refusing.AddBreak(250, [] { FAIL() << "a failed break reported done"; });
    refusing.Step(0);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(FailureMessage(failures[0]), "The device cannot send a break");
    EXPECT_TRUE(refusing.Idle());
}

TEST_F(SendQueueTest, LargeFilesGoOutInBoundedSteps) {
    TFakeFile file;
    for (int i = 0; i < 200; ++i) file.Blocks.push_back(std::string(256, 'z'));
    Q.StartFile(file.Source(), 0);
    const TSendQueue::TWait w = Q.Step(0);
    // The device would take all 51200 bytes at once, yet one Step ends at kStepBytes and asks to
    // be called again, which gives the caller's loop a turn in between.
    EXPECT_TRUE(w.Again);
    EXPECT_EQ(Dev.Got.size(), TSendQueue::kStepBytes);
    Run();
    EXPECT_EQ(Dev.Got.size(), 200u * 256);
}

TEST(Pacing, DelayAfterEachByte) {
    const TPacing p{3, 20};
    const std::string s = "a\r\nb\rc\n\r";
    // The line-end delay falls on the last byte of a line end: CR before LF costs 3 and the LF 23,
    // while a CR alone, or as the final byte, costs 23 itself.
    const unsigned want[] = {3, 3, 23, 3, 23, 3, 23, 23};
    for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(PaceDelayAfter(p, s, i), want[i]) << i;
    EXPECT_FALSE(TPacing{}.Active());
}

TEST(ProgressText, FiguresForKnownAndUnknownSizes) {
    struct {
        std::uint64_t sent;
        std::optional<std::uint64_t> total;
        std::uint64_t ms;
        const char* text;
    } cases[] = {
        {0, 1000, 0, "0 of 1000 bytes"},
        {100, 1000, 499, "100 of 1000 bytes"},
        {960, 4194304, 1000, "960 of 4194304 bytes, 960 bytes/s, 1:12:49 left"},
        {960, 33728, 1000, "960 of 33728 bytes, 960 bytes/s, 0:35 left"},
        {1000, 1000, 2000, "1000 of 1000 bytes, 500 bytes/s"},
        {0, 1000, 5000, "0 of 1000 bytes, 0 bytes/s"},
        {12288, std::nullopt, 5000, "12288 bytes"},
    };
    // The time left is rounded up: (33728 - 960) / 960 is 34.1 seconds and shows as 0:35. It is
    // left out when nothing remains or the rate is 0, and an unknown total leaves just the byte
    // count.
    for (const auto& c : cases) EXPECT_EQ(ProgressText(c.sent, c.total, c.ms), c.text);
}
