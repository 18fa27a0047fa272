// Output from the loop's thread that never waits for its reader: lines in
// order, a reader that takes nothing (lines left out past the limit, one
// line saying so at their place once it caught up, the shell's descriptor
// left blocking), the end with and without a stop, a reader gone; on a
// pipe, a socket and a terminal (each written its own way), and a regular
// file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "cli/LoopOutput.h"
#include "session/SessionLoop.h"
#include "support/Pty.h"

namespace {

using namespace std::chrono_literals;

std::string TestLine(int i, std::size_t size) {
    std::string s = std::to_string(i) + ":";
    s.resize(size - 1, static_cast<char>('a' + i % 26));
    return s + '\n';
}

// What the output goes to, and the error a write gives once its reader is gone.
enum class TKind { Pipe, Socket, Terminal };

struct TCase {
    const char* Name;
    TKind Kind;
    int GoneError;
};

void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Name;
}

class LoopOutputTest : public ::testing::TestWithParam<TCase> {
  protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);  // a reader gone is a write error, as in kavlin-cli
        int fds[2];
        switch (GetParam().Kind) {
            case TKind::Pipe:
                ASSERT_EQ(::pipe(fds), 0);
                break;
            case TKind::Socket:
                ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
                break;
            case TKind::Terminal: {
                // The slave raw, so that lines come out as they went in.
                Terminal = std::make_unique<TPty>();
                fds[1] = ::open(Terminal->SlavePath().c_str(), O_WRONLY | O_NOCTTY);
                ASSERT_GE(fds[1], 0);
                termios t{};
                ASSERT_EQ(::tcgetattr(fds[1], &t), 0);
                ::cfmakeraw(&t);
                ASSERT_EQ(::tcsetattr(fds[1], TCSANOW, &t), 0);
                fds[0] = ::dup(Terminal->MasterFd());
                break;
            }
        }
        Read = fds[0];
        Write = fds[1];
        ::fcntl(Read, F_SETFL, O_NONBLOCK);
    }
    void TearDown() override {
        if (Read >= 0) ::close(Read);
        ::close(Write);
    }
    void CloseReader() {
        ::close(Read);
        Read = -1;
        if (Terminal) Terminal->CloseMaster();
    }
    // What the pipe holds now.
    std::string Take() {
        std::string got;
        char buf[65536];
        for (ssize_t n; (n = ::read(Read, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        return got;
    }
    // Runs the loop and reads until `count` bytes came (or a generous time passed).
    std::string TakeWhileRunning(std::size_t count) {
        std::string got;
        Loop.RunUntil(
            [&] {
                got += Take();
                return got.size() >= count;
            },
            20s);
        return got;
    }
    static std::string Line(int i, std::size_t size) { return TestLine(i, size); }

    TSessionLoop Loop;
    std::unique_ptr<TPty> Terminal;
    int Read = -1;
    int Write = -1;
};

TEST_P(LoopOutputTest, LinesReachTheReaderInOrder) {
    TLoopOutput out(Loop, Write);
    std::string all;
    for (int i = 0; i < 300; ++i) {
        all += Line(i, 1000);
        out.Add(Line(i, 1000));
    }
    const std::string got = TakeWhileRunning(all.size());
    EXPECT_TRUE(got == all) << got.size() << " of " << all.size() << " bytes";
    EXPECT_EQ(out.Waiting(), 0u);
    EXPECT_EQ(out.LeftOut(), 0u);
}

// The reader takes nothing for a while: nothing waits for it, lines past the
// limit are left out (not even made), and once it has read what waited, one
// line says how many, before the lines that come after.
TEST_P(LoopOutputTest, AReaderThatTakesNothingHoldsNothingAndLinesPastTheLimitAreCounted) {
    constexpr std::size_t kLimit = 256 << 10;
    TLoopOutput out(Loop, Write, kLimit);
    out.BehindLine = [](std::uint64_t n) { return "-- " + std::to_string(n) + " left out\n"; };
    int made = 0;
    std::string kept;
    for (int i = 0; i < 200; ++i) {
        out.Add([&](std::string& b) {
            ++made;
            kept += Line(i, 10000);
            b += Line(i, 10000);
        });
        Loop.RunFor(1ms);  // the writes the pipe takes (64 KiB at most), then none
    }
    EXPECT_EQ(::fcntl(Write, F_GETFL) & O_NONBLOCK, 0) << "the shared descriptor stays blocking";
    ASSERT_LT(made, 200);
    EXPECT_EQ(out.LeftOut(), static_cast<std::uint64_t>(200 - made));
    EXPECT_LE(out.Waiting(), kLimit + 10000);
    // Left out until everything that waited is out.
    out.Add("late\n");
    EXPECT_EQ(out.LeftOut(), static_cast<std::uint64_t>(200 - made + 1));
    const std::string note = "-- " + std::to_string(200 - made + 1) + " left out\n";
    const std::string got = TakeWhileRunning(kept.size() + note.size());
    EXPECT_TRUE(got == kept + note) << got.size() << " bytes, " << kept.size() << " kept";
    out.Add("after\n");
    EXPECT_EQ(TakeWhileRunning(6), "after\n");
}

TEST_P(LoopOutputTest, TheEndWaitsForTheReader) {
    TLoopOutput out(Loop, Write, 4 << 20);
    std::string all;
    for (int i = 0; i < 100; ++i) {
        all += Line(i, 5000);
        out.Add(Line(i, 5000));
    }
    Loop.RunFor(5ms);
    std::string got;
    std::thread reader([&] {
        // Slow, and only after a while: the end waits for it.
        std::this_thread::sleep_for(200ms);
        for (int idle = 0; idle < 2000 && got.size() < all.size();) {
            const std::string more = Take();
            idle = more.empty() ? idle + 1 : 0;
            got += more;
            std::this_thread::sleep_for(5ms);
        }
    });
    const std::atomic<bool> stop{false};
    EXPECT_TRUE(out.Finish(stop));
    reader.join();
    EXPECT_TRUE(got == all) << got.size() << " of " << all.size() << " bytes";
    out.Add("after the end\n");  // nothing is kept after it
    EXPECT_EQ(out.Waiting(), 0u);
}

// Stopped (Ctrl+C), the end gives a reader that takes nothing only what
// fits at once, and says it did not write everything.
TEST_P(LoopOutputTest, AStoppedEndDoesNotWaitForTheReader) {
    TLoopOutput out(Loop, Write, 4 << 20);
    out.Add(std::string(2 << 20, 'x'));
    Loop.RunFor(5ms);
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(out.Finish(stop));
    EXPECT_FALSE(out.Failed());
}

TEST_P(LoopOutputTest, AReaderGoneIsReportedOnceAndNothingIsKeptAfter) {
    TLoopOutput out(Loop, Write);
    int errors = 0;
    int error = 0;
    out.OnError = [&](int e) {
        ++errors;
        error = e;
    };
    CloseReader();
    out.Add("first\n");
    Loop.RunFor(5ms);
    out.Add("second\n");
    Loop.RunFor(5ms);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(error, GetParam().GoneError);
    EXPECT_TRUE(out.Failed());
    EXPECT_EQ(out.Waiting(), 0u);
    const std::atomic<bool> stop{false};
    EXPECT_FALSE(out.Finish(stop));
}

INSTANTIATE_TEST_SUITE_P(EveryKind, LoopOutputTest,
                         testing::Values(TCase{"Pipe", TKind::Pipe, EPIPE},
                                         TCase{"Socket", TKind::Socket, EPIPE},
                                         TCase{"Terminal", TKind::Terminal, EIO}),
                         [](const testing::TestParamInfo<TCase>& i) {
                             return std::string(i.param.Name);
                         });

TEST(LoopOutputFile, ARegularFileGetsEveryLine) {
    TSessionLoop loop;
    const std::string path = testing::TempDir() + "kavlin-loop-output-" + std::to_string(getpid());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string all;
    {
        TLoopOutput out(loop, fd, 64 << 10);
        for (int i = 0; i < 50; ++i) {
            all += TestLine(i, 4000);
            out.Add(TestLine(i, 4000));
            loop.RunFor(1ms);
        }
        const std::atomic<bool> stop{false};
        EXPECT_TRUE(out.Finish(stop));
        EXPECT_EQ(out.LeftOut(), 0u);
    }
    ::close(fd);
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), all);
    std::remove(path.c_str());
}

}  // namespace
