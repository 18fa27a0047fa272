// How kavlin-cli's runs end on the port session: a run that ends "when
// drained" waits for the device's output buffer, a failing write ends it as a
// failure, and `send` leaves every byte with the device before it exits, the
// line-end pause of a paced send holding across its blocks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliPort.h"
#include "cli/CliProcess.h"
#include "support/Pty.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string TempFile(const std::string& name, const std::string& content) {
    std::string path = testing::TempDir() + "kavlin-cli-session-" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TComSettings On(const std::string& port) {
    TComSettings s;
    s.Port = port;
    return s;
}

// Fills the terminal's buffers from a second descriptor until they take no
// more (the device side never reads).
bool FillTerminal(const TPty& pty) {
    const int fill = ::open(pty.SlavePath().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (fill < 0) return false;
    const std::string block(4096, 'f');
    for (int refused = 0; refused < 10;) {
        if (::write(fill, block.data(), block.size()) > 0) {
            refused = 0;
        } else {
            ++refused;
            std::this_thread::sleep_for(20ms);
        }
    }
    ::close(fill);
    return true;
}

// The run does not end while the device still holds bytes to send out.
TEST(CliRunDrain, EndsOnlyOnceTheDeviceOutputIsEmpty) {
    TCliRun run(On("loop://"));
    int left = 5;  // polls that still find bytes in the device's buffer
    int asked = 0;
    run.Session.SetOutputProbe([&]() -> std::optional<std::size_t> {
        ++asked;
        return static_cast<std::size_t>(left > 0 ? left-- : 0);
    });
    ASSERT_TRUE(run.Open());
    run.Session.Write("abc");
    run.FinishWhenDrained(kExitLimits);
    EXPECT_EQ(run.Run(), kExitLimits);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(asked, 6);
}

// A write the device never takes ends the run as a failure, not as drained.
TEST(CliRunDrain, AFailedWriteEndsTheRunWithStatus2) {
    TPty pty;  // the device never reads
    TCliRun run(On(pty.SlavePath()));
    ASSERT_TRUE(run.Open());
    ASSERT_TRUE(FillTerminal(pty));
    std::string error;
    run.OnPortError = [&](const std::string& message) {
        error = message;
        run.Finish(kExitError);
    };
    run.Session.Write("abc");  // times out after 1.3 s
    run.FinishWhenDrained(kExitOk);
    EXPECT_EQ(run.Run(30), kExitError);
    EXPECT_FALSE(run.TimedOut());
    EXPECT_NE(error.find("WriteFile function failed " + pty.SlavePath() +
                         ": Connection timed out (error code: 110)"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("Only 0 of 3 bytes went out before the write time-out."),
              std::string::npos)
        << error;
}

// A second port of a run (a command with two ports) ends it on its failure
// as the first does, with the port's text.
TEST(CliRunErrors, ASecondSessionsLostDeviceEndsTheRun) {
    TCliRun run(On("loop://"));
    TPty pty;
    TPortSession other(run.Loop.Poster(), On(pty.SlavePath()));
    run.WatchErrors(other);
    std::string error;
    run.OnPortError = [&](const std::string& message) {
        error = message;
        run.Finish(kExitError);
    };
    ASSERT_TRUE(run.Open());
    other.Open();
    run.Loop.Post([&] { pty.CloseMaster(); });  // the device vanishes
    EXPECT_EQ(run.Run(30), kExitError);
    EXPECT_FALSE(run.TimedOut());
    EXPECT_NE(error.find(pty.SlavePath()), std::string::npos) << error;
}

// A script line is printed once it went out: one the device never takes ends
// the run with the time-out and is not shown as sent.
TEST(CliScriptEnd, ALineThatNeverWentOutIsNotPrinted) {
    TPty pty;
    pty.HoldSlave();  // the filled buffers stay between the opens
    ASSERT_TRUE(FillTerminal(pty));
    const TCliResult r =
        RunCli({"script", pty.SlavePath(), TempFile("stalled", "hello\n"), "--interval", "0.1"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("Only 0 of 7 bytes went out before the write time-out."),
              std::string::npos)
        << r.Err;
}

// The device side of a pseudo-terminal: takes what arrives, slowly or at once.
class TReader {
  public:
    TReader(int master, std::size_t piece, std::chrono::milliseconds pause)
        : FMaster(master), FPiece(piece), FPause(pause), FThread([this] { Run(); }) {}
    ~TReader() { Stop(); }
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }
    // Everything that arrived, with the arrival time of each byte.
    std::string Got() {
        std::lock_guard<std::mutex> g(FLock);
        return FGot;
    }
    std::vector<Clock::time_point> Times() {
        std::lock_guard<std::mutex> g(FLock);
        return FTimes;
    }

  private:
    void Run() {
        std::vector<char> buf(FPiece);
        while (!FStop) {
            pollfd p{FMaster, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            if ((p.revents & POLLIN) == 0) {
                std::this_thread::sleep_for(5ms);  // no slave (yet): hang-up
                continue;
            }
            const ssize_t n = read(FMaster, buf.data(), buf.size());
            if (n <= 0) continue;
            {
                std::lock_guard<std::mutex> g(FLock);
                FGot.append(buf.data(), static_cast<std::size_t>(n));
                FTimes.insert(FTimes.end(), static_cast<std::size_t>(n), Clock::now());
            }
            std::this_thread::sleep_for(FPause);
        }
    }
    int FMaster;
    std::size_t FPiece;
    std::chrono::milliseconds FPause;
    std::mutex FLock;
    std::string FGot;
    std::vector<Clock::time_point> FTimes;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// A device that reads more slowly than the program writes gets every byte:
// the program waits for the queue and the output, and closing the port drops
// nothing the device had not read yet.
TEST(CliSendEnd, EveryByteReachesASlowDevice) {
    std::string content(std::size_t{512} * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>((i * 131 + i / 509) & 0xff);
    }
    const std::string file = TempFile("slow", content);
    TPty pty;
    TReader device(pty.MasterFd(), 4096, 5ms);  // about 800 KB/s
    const TCliResult r = RunCli({"send", pty.SlavePath(), file}, 60s);
    ASSERT_EQ(r.Status, 0) << r.Err;
    const auto until = Clock::now() + 5s;  // what the device had not read at the exit
    while (device.Got().size() < content.size() && Clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    device.Stop();
    const std::string got = device.Got();
    ASSERT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == content);
}

// CR LF is one line end, also where a 256-byte block ends between the two:
// the line pause comes once, after the LF.
TEST(CliSendEnd, LinePauseCountsCrLfAcrossBlocksOnce) {
    const std::string content = std::string(255, 'a') + "\r\n" + "b";  // CR ends block 1
    const std::string file = TempFile("crlf", content);
    TPty pty;
    TReader device(pty.MasterFd(), 4096, 0ms);
    const TCliResult r = RunCli({"send", pty.SlavePath(), file, "--line-delay", "1500"}, 60s);
    ASSERT_EQ(r.Status, 0) << r.Err;
    const auto until = Clock::now() + 5s;
    while (device.Got().size() < content.size() && Clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    device.Stop();
    ASSERT_EQ(device.Got(), content);
    const std::vector<Clock::time_point> t = device.Times();
    const auto span = [&](std::size_t from, std::size_t to) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t[to] - t[from]).count();
    };
    // One pause of 1500 ms (a pause after the CR too would make it 3000).
    EXPECT_GE(span(256, 257), 1500 - 40);
    EXPECT_LT(span(0, 257), 2900);
}

}  // namespace
