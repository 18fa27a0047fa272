// kavlin-cli send --protocol / receive as a program against lrzsz (sx/rx,
// sb/rb, sz/rz): kavlin-cli opens one pseudo-terminal, the lrzsz program has
// another as its terminal, and a relay thread joins the two masters (pacing
// them when a test needs a slow line). Also: fault injection, a receiver that
// never answers, a sender naming a file outside the folder, Ctrl+C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliProcess.h"
#include "support/Pty.h"
#include "transfer/TransferFile.h"
#include "transfer/Xmodem.h"
#include "transfer/Zmodem.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The same seed gives the same bytes on each run, because the output of mt19937 is fixed by the
// C++ standard, so a failing transfer can be repeated with identical data.
std::string RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// A file that is missing reads as an empty string instead of raising an error, so a transfer that
// delivered nothing shows up as a failed comparison in the test.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

class TScratch {
  public:
    TScratch() {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/kavlin-cli-transfer-XXXXXX";
        FPath = mkdtemp(pattern);
    }
    ~TScratch() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }
    const std::string& Path() const { return FPath; }

  private:
    std::string FPath;
};

// An lrzsz program on a pseudo-terminal of its own, joined to kavlin-cli's
// pseudo-terminal by a relay thread. bytesPerSecond != 0 paces both ways.
class TPeerLink {
  public:
    // The strings and the argument vector are built before the fork, which leaves the child only
    // system calls to make before exec. The relay thread starts after the fork, so it is not
    // running while the process is copied. The pointers in args refer into argv, which outlives
    // the exec in the child.
    TPeerLink(const std::vector<std::string>& argv, const std::string& cwd,
              double bytesPerSecond = 0)
        : FRate(bytesPerSecond) {
        FPeerPty.HoldSlave();  // the peer's last bytes stay readable after it exits
        FCliPty.HoldSlave();
        const std::string slave = FPeerPty.SlavePath();
        const std::string log = cwd + "/.peer-stderr";
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        FPid = fork();
        if (FPid == 0) {
            setsid();  // no controlling terminal: its exit must not hang the line up
            // After setsid the child leads a session without a terminal, and opening one could
            // make it the controlling terminal. O_NOCTTY prevents that and so keeps the effect of
            // the line above.
            const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
            dup2(fd, 0);
            dup2(fd, 1);
            // The peer's messages go to a file in its working folder, because descriptors 0 and 1
            // are the line itself and text there would mix with protocol bytes. If the file can't
            // be opened, the child keeps the stderr it inherited.
            const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) dup2(err, 2);
            // Drops the inherited descriptors, among them both masters and the held slaves. A copy
            // left in the peer would keep those pseudo-terminals open after this process closes
            // them.
            closefrom(3);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            execvp(args[0], args.data());
            // Reached only when execvp fails. Like 126 above, the status is not 0, so a test that
            // expects the peer to succeed fails when the program is not installed.
            _exit(127);
        }
        FThread = std::thread([this] { Relay(); });
    }
    ~TPeerLink() {
        // FPid is still positive only if Wait has not collected the child. The kill comes first so
        // that the blocking waitpid returns. The thread is joined before the members go away,
        // since Relay uses the masters of both pseudo-terminals until it sees FStop.
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        FStop = true;
        FThread.join();
    }
    const std::string& Port() const { return FCliPty.SlavePath(); }
    // The peer's exit status, or -1 when it had not ended in time.
    int Wait(std::chrono::milliseconds timeout = 15s) {
        // Polls with WNOHANG every 10 ms so that the deadline holds even if the peer hangs. A peer
        // ended by a signal gives 128 plus its number, for example 137 for SIGKILL (9), which
        // can't be mistaken for success. After a timeout FPid is kept, and the destructor kills
        // and collects the child.
        const auto until = Clock::now() + timeout;
        while (Clock::now() < until) {
            int status = 0;
            if (waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

  private:
    // Each pass reads what either master offers into a buffer for the opposite side, then writes
    // as much of both buffers as is accepted. FStop is checked once per pass, and the poll timeout
    // of 20 ms, or 2 ms when paced, bounds how long an idle line delays the stop.
    void Relay() {
        std::string toPeer, toCli;
        const int a = FCliPty.MasterFd(), b = FPeerPty.MasterFd();
        double credit = 0;
        auto last = Clock::now();
        char buf[65536];
        while (!FStop) {
            std::size_t allowed = sizeof buf;
            // A credit in bytes grows with the time passed and shrinks with each read. Its cap
            // limits the burst after a pause: at 60000 bytes per second it is 60000 * 0.02 + 64 =
            // 1264 bytes. Both directions draw on the one credit, so the rate is a total for the
            // line and not a rate per direction.
            if (FRate != 0) {
                const auto now = Clock::now();
                credit =
                    std::min(credit + std::chrono::duration<double>(now - last).count() * FRate,
                             FRate * 0.02 + 64);
                last = now;
                allowed = credit > 1 ? static_cast<std::size_t>(credit) : 0;
            }
            // POLLOUT is asked for only while bytes are waiting for that side. A master that can
            // take output would otherwise end each poll at once, and the idle loop would spin.
            pollfd p[2] = {{a, static_cast<short>(POLLIN | (toCli.empty() ? 0 : POLLOUT)), 0},
                           {b, static_cast<short>(POLLIN | (toPeer.empty() ? 0 : POLLOUT)), 0}};
            poll(p, 2, FRate != 0 ? 2 : 20);
            // Without credit nothing is read or written in this pass. Unread bytes stay in the
            // pseudo-terminals, which is how the slow line makes itself felt at the sending end.
            if (allowed == 0) continue;
            const auto move = [&](int from, std::string& into, short revents) {
                if ((revents & POLLIN) == 0) return;
                const ssize_t n = read(from, buf, std::min(allowed, sizeof buf));
                if (n > 0) {
                    into.append(buf, static_cast<std::size_t>(n));
                    // Both moves of a pass use the same allowance, so together they can take up to
                    // twice the credit and leave it negative. The debt is paid off by the
                    // following passes, which keeps the average at FRate.
                    if (FRate != 0) credit -= static_cast<double>(n);
                }
            };
            move(a, toPeer, p[0].revents);
            move(b, toCli, p[1].revents);
            const auto flush = [](int to, std::string& from) {
                if (from.empty()) return;
                const ssize_t n = write(to, from.data(), from.size());
                // A write may take only part of the buffer. The rest stays at the front, in order,
                // for a later pass.
                if (n > 0) from.erase(0, static_cast<std::size_t>(n));
            };
            flush(b, toPeer);
            flush(a, toCli);
            // A hung-up side makes poll return at once each time, so the short sleep keeps the
            // loop from using a whole processor. The loop goes on because bytes for the other side
            // may still be waiting.
            if (((p[0].revents | p[1].revents) & (POLLHUP | POLLERR)) != 0) {
                std::this_thread::sleep_for(5ms);
            }
        }
    }

    TPty FCliPty, FPeerPty;
    const double FRate;
    // -1 means that there is no child left to collect.
    pid_t FPid = -1;
    // Set by the destructor and read by the relay thread, hence atomic.
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// ---- Every protocol both ways, small and large files ------------------------

struct TCase {
    const char* Protocol;  // kavlin-cli's name
    bool WeSend;
    std::size_t Size;
};

// YMODEM and ZMODEM carry the file name in the transfer, so rb and rz get none, while rx has to be
// told what to write. When kavlin-cli sends, xmodem and xmodem1k share the rx line, since the
// sender picks the block size; when it receives, -k makes sx use 1024-byte blocks.
std::vector<std::string> PeerArgs(const TCase& c, const std::string& name) {
    const std::string p = c.Protocol;
    if (c.WeSend) {
        if (p == "zmodem") return {"rz", "-q", "-b"};
        if (p == "ymodem") return {"rb", "-q", "-b"};
        return {"rx", "-q", "-b", "-c", name};
    }
    if (p == "zmodem") return {"sz", "-q", "-b", name};
    if (p == "ymodem") return {"sb", "-q", "-b", name};
    if (p == "xmodem1k") return {"sx", "-q", "-b", "-k", name};
    return {"sx", "-q", "-b", name};
}

class CliTransfer : public ::testing::TestWithParam<TCase> {};

TEST_P(CliTransfer, FileArrivesIdenticalAndTheFiguresSaySo) {
    const TCase& c = GetParam();
    const bool batch = std::string(c.Protocol) == "ymodem" || std::string(c.Protocol) == "zmodem";
    // The size doubles as the seed, so each size has its own fixed contents.
    const std::string data = RandomBytes(c.Size, static_cast<std::uint32_t>(c.Size));
    TScratch ours, theirs;
    const std::string name = "file one.bin";
    std::string got;
    TCliResult r;
    int peer = -1;
    if (c.WeSend) {
        WriteFile(ours / name, data);
        // The link exists before kavlin-cli starts, because its Port is an argument of the
        // command. The peer is waited for before the file is read, so that it has finished
        // writing.
        TPeerLink link(PeerArgs(c, name), theirs.Path());
        r = RunCli({"send", link.Port(), "--protocol", c.Protocol, ours / name}, 90s);
        peer = link.Wait();
        got = ReadAll(theirs / name);
    } else {
        WriteFile(theirs / name, data);
        TPeerLink link(PeerArgs(c, name), theirs.Path());
        std::vector<std::string> args = {"receive", link.Port(), "--protocol", c.Protocol,
                                         ours.Path()};
        // XMODEM transmits no file name, so the receiving side has to be given one.
        if (!batch) args.insert(args.end(), {"--name", name});
        r = RunCli(args, 90s);
        peer = link.Wait();
        got = ReadAll(ours / name);
        // The .part name is for a file still being received; after a success it must be gone.
        EXPECT_FALSE(fs::exists(ours / (name + ".part")));
    }
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(peer, 0);
    if (batch) {
        EXPECT_EQ(got.size(), data.size());
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print up to a megabyte of binary
        // data.
        EXPECT_TRUE(got == data);
    } else {  // XMODEM keeps the last block's padding
        ASSERT_GE(got.size(), data.size());
        EXPECT_TRUE(got.compare(0, data.size(), data) == 0);
        // Padding only fills up the last block, so it is shorter than the largest block of 1024
        // bytes. For example, 3000 bytes in 128-byte blocks take 24 blocks, or 3072 bytes, with 72
        // of padding.
        EXPECT_LT(got.size() - data.size(), 1024u);
    }
    const std::string figures = "1 file, " + std::to_string(data.size()) + " bytes in ";
    // An XMODEM receiver is not told the real size and counts padded blocks, so the exact figure
    // is not checked there.
    if (batch || c.WeSend) {
        EXPECT_NE(r.Out.find(figures), std::string::npos) << r.Out;
    }
}

// Gives 16 cases: two directions, each with two sizes for four protocols. 3000 is not a multiple
// of 128 or 1024, so the last block is partly filled; the large sizes divide evenly and end on a
// full block.
std::vector<TCase> Cases() {
    const std::size_t mib = 1 << 20;
    std::vector<TCase> cases;
    for (bool weSend : {true, false}) {
        // 128-byte blocks: 64 KiB stands for the large file (1 MiB would be
        // 8192 turns of the line each way).
        cases.push_back({"xmodem", weSend, 3000});
        cases.push_back({"xmodem", weSend, std::size_t{64} * 1024});
        for (const char* p : {"xmodem1k", "ymodem", "zmodem"}) {
            cases.push_back({p, weSend, 3000});
            cases.push_back({p, weSend, mib});
        }
    }
    return cases;
}

// The suffix, such as zmodem_send_1048576, has to be unique and made of letters, digits and
// underscores for GoogleTest to accept it.
INSTANTIATE_TEST_SUITE_P(Lrzsz, CliTransfer, ::testing::ValuesIn(Cases()), [](const auto& info) {
    return std::string(info.param.Protocol) + (info.param.WeSend ? "_send_" : "_receive_") +
           std::to_string(info.param.Size);
});

// ---- Fault injection ---------------------------------------------------------

TEST(CliTransferFaults, InjectedFaultsAreRetriedAndCounted) {
    const std::string data = RandomBytes(300000, 3);
    TScratch ours, theirs;
    WriteFile(ours / "f.bin", data);
    TPeerLink link({"rz", "-q", "-b"}, theirs.Path());
    const TCliResult r = RunCli({"send", link.Port(), "--protocol", "zmodem", "--inject",
                                 "drop:150,corrupt:110", ours / "f.bin"},
                                90s);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(link.Wait(), 0);
    EXPECT_TRUE(ReadAll(theirs / "f.bin") == data);
    // The leading space matters: it makes the search match a count of exactly 0 and not one such
    // as 10. The next check makes sure that the phrase is printed at all, as this one would also
    // pass without it.
    EXPECT_EQ(r.Out.find(" 0 blocks retried"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("blocks retried"), std::string::npos) << r.Out;
}

TEST(CliTransferFaults, BadInjectTextIsAUsageError) {
    // Status 2 stands for bad arguments, while a transfer that starts and fails gives 1, as the
    // next test shows.
    const TCliResult r =
        RunCli({"send", "/dev/null", "--protocol", "zmodem", "--inject", "drop:0", "/dev/null"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("drop needs a whole number"), std::string::npos) << r.Err;
}

// ---- Bad input -----------------------------------------------------------------

TEST(CliTransferBadInput, ReceiverThatNeverAnswersFailsWithTheMessage) {
    TPty pty;  // nobody answers on the master
    TScratch ours;
    WriteFile(ours / "f.bin", "data");
    // The 2 seconds given here must reappear in the message; the 60 s only bound the test itself.
    const TCliResult r = RunCli(
        {"send", pty.SlavePath(), "--protocol", "ymodem", "--start-timeout", "2", ours / "f.bin"},
        60s);
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_NE(r.Err.find("No answer from the receiver within 2 s."), std::string::npos) << r.Err;
}

TEST(CliTransferBadInput, XmodemReceiveNeedsAName) {
    TScratch ours;
    const TCliResult r = RunCli({"receive", "/dev/null", "--protocol", "xmodem", ours.Path()});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("--name"), std::string::npos) << r.Err;
    const TCliResult path =
        RunCli({"receive", "/dev/null", "--protocol", "xmodem", "--name", "../x", ours.Path()});
    EXPECT_EQ(path.Status, 2);
    EXPECT_NE(path.Err.find("not a plain file name"), std::string::npos) << path.Err;
}

// A ZMODEM sender (our model, on the master) names "../../etc/passwd": the
// file lands in the folder under its last name part, nothing outside.
TEST(CliTransferBadInput, HeaderNamingAPathOutsideStaysInTheFolder) {
    TScratch root;
    // The folder lies deep enough that the hostile name, if it were followed, would end in
    // a/etc/passwd below the scratch root, where the scan at the end of the test would find it.
    fs::create_directories(root / "a/b/in");
    const std::string folder = root / "a/b/in";
    TPty pty;
    TCliProcess cli({"receive", pty.SlavePath(), "--protocol", "zmodem", folder});
    // The sender's clock starts only after the program has opened the port, so a slow program
    // start doesn't use up its timeouts.
    ASSERT_TRUE(WaitOpened(pty));
    TMemorySource source;
    source.Add({"../../etc/passwd", 6, 0}, "hello\n");
    TZmodemSender sender(source);
    const auto start = Clock::now();
    // The protocol model reads no clock itself. Start, Receive and Tick are handed the
    // milliseconds since the test began.
    const auto now = [&] {
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    };
    sender.Start(now());
    std::string out;
    char buf[4096];
    // Moves bytes between the model and the master until the model is done or 30 s are over.
    // Output that the master did not take stays in out for the next pass. The 10 ms poll limit
    // makes sure that Tick runs regularly even when nothing arrives, so timeouts can expire.
    while (!sender.Done() && Clock::now() - start < 30s) {
        out += sender.TakeOutput();
        if (!out.empty()) {
            const ssize_t n = write(pty.MasterFd(), out.data(), out.size());
            if (n > 0) out.erase(0, static_cast<std::size_t>(n));
        }
        pollfd p{pty.MasterFd(), POLLIN, 0};
        poll(&p, 1, 10);
        if (p.revents & POLLIN) {
            const ssize_t n = read(pty.MasterFd(), buf, sizeof buf);
            if (n > 0) sender.Receive(std::string_view(buf, static_cast<std::size_t>(n)), now());
        }
        sender.Tick(now());
    }
    // The loop ends as soon as Done is true, which can leave the sender's last output untaken. It
    // is sent before waiting for the program to exit.
    pty.Send(sender.TakeOutput());
    EXPECT_TRUE(sender.Finished()) << sender.FailureText();
    ASSERT_EQ(cli.Wait(30s).value_or(-1), 0) << cli.Err();
    EXPECT_EQ(ReadAll(folder + "/passwd"), "hello\n");
    EXPECT_NE(cli.Err().find("path parts dropped"), std::string::npos) << cli.Err();
    for (const auto& e : fs::recursive_directory_iterator(root.Path())) {
        if (e.is_regular_file()) {
            EXPECT_EQ(e.path().parent_path().string(), folder) << e.path();
        }
    }
}

TEST(CliTransferBadInput, ATakenNameIsRefusedUnlessOverwrite) {
    TScratch ours, theirs;
    WriteFile(theirs / "f", "new");
    WriteFile(ours / "f", "old");
    {
        // The inner scope ends the first link, and with it the first sz, before the second round
        // starts on new pseudo-terminals.
        TPeerLink link({"sz", "-q", "-b", "f"}, theirs.Path());
        const TCliResult r =
            RunCli({"receive", link.Port(), "--protocol", "zmodem", ours.Path()}, 60s);
        EXPECT_EQ(r.Status, 1) << r.Err;
        EXPECT_NE(r.Err.find("exists already"), std::string::npos) << r.Err;
        EXPECT_EQ(ReadAll(ours / "f"), "old");
    }
    TPeerLink link({"sz", "-q", "-b", "f"}, theirs.Path());
    const TCliResult r =
        RunCli({"receive", link.Port(), "--protocol", "zmodem", "--overwrite", ours.Path()}, 60s);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(ReadAll(ours / "f"), "new");
}

// A receiver that hangs the line up right after its answer to the closing
// block, before that answer arrives (rb behind socat does): the test plays a
// YMODEM receiver on the master, drops that last answer and closes. Every
// block was acknowledged: the send is done (status 0), and says what was
// missing.
TEST(CliTransferEnd, ReceiverThatHangsUpAfterTheLastBlockIsDone) {
    TScratch ours;
    const std::string data = RandomBytes(5000, 21);
    WriteFile(ours / "f.bin", data);
    TPty pty;
    TCliProcess cli({"send", pty.SlavePath(), "--protocol", "ymodem", ours / "f.bin"});
    ASSERT_TRUE(WaitOpened(pty));
    TMemorySink sink;
    TXmodemReceiver receiver(EXmodemKind::Ymodem, sink);
    const auto start = Clock::now();
    const auto now = [&] {
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    };
    receiver.Start(now());
    char buf[4096];
    while (!receiver.Done() && Clock::now() - start < 30s) {
        // Output is taken only at the top of a pass. When Receive or Tick completes the transfer,
        // the loop ends before another pass, so the last answer stays inside the receiver; this is
        // how the test drops it.
        pty.Send(receiver.TakeOutput());
        pollfd p{pty.MasterFd(), POLLIN, 0};
        poll(&p, 1, 10);
        if (p.revents & POLLIN) {
            const ssize_t n = read(pty.MasterFd(), buf, sizeof buf);
            if (n > 0) receiver.Receive(std::string_view(buf, static_cast<std::size_t>(n)), now());
        }
        receiver.Tick(now());
    }
    ASSERT_TRUE(receiver.Finished()) << receiver.FailureText();
    pty.CloseMaster();  // its last answer never leaves
    EXPECT_EQ(cli.Wait(30s).value_or(-1), 0) << cli.Err();
    EXPECT_NE(cli.Err().find("Every block was acknowledged"), std::string::npos) << cli.Err();
    EXPECT_NE(cli.Out().find("1 file, 5000 bytes"), std::string::npos) << cli.Out();
    EXPECT_TRUE(sink.Files().at("f.bin").Data == data);
}

// A file that changes while it is sent, on a slow line: once the receiver
// has a third of it, it shrinks (the send stops with the offset it ends at,
// status 1) or grows (the size announced is what goes; a note says so).
struct TChangeCase {
    const char* Name;
    const char* Protocol;
    std::vector<std::string> Peer;
    bool Shrink;
};

class CliTransferChangingFile : public ::testing::TestWithParam<TChangeCase> {};

TEST_P(CliTransferChangingFile, ShrinkStopsWithTheOffsetGrowthSendsTheAnnouncedSize) {
    const TChangeCase& c = GetParam();
    const std::size_t size = std::size_t{300} * 1024;
    const std::string data = RandomBytes(size, 25);
    TScratch ours, theirs;
    WriteFile(ours / "f.bin", data);
    // At 60000 bytes per second the 307200 bytes take about five seconds, which leaves time to
    // change the file while it is being sent.
    TPeerLink link(c.Peer, theirs.Path(), 60000);
    TCliProcess cli({"send", link.Port(), "--protocol", c.Protocol, ours / "f.bin"});
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
        std::error_code ec;
        // file_size returns the largest possible value on error, so the size test alone would pass
        // while the file doesn't exist yet. The error code is read after the call that sets it, so
        // the order of the two conditions matters.
        if (fs::file_size(theirs / "f.bin", ec) > size / 3 && !ec) break;
        std::this_thread::sleep_for(5ms);
    }
    if (c.Shrink) {
        // The new end of 204800 bytes lies beyond the third, 102400 bytes, that the loop waited
        // for.
        fs::resize_file(ours / "f.bin", std::uintmax_t{200} * 1024);
    } else {
        // Appending leaves the first 307200 bytes as they were, so the received file can still be
        // compared with data.
        std::ofstream(ours / "f.bin", std::ios::binary | std::ios::app) << RandomBytes(5000, 26);
    }
    const int status = cli.Wait(60s).value_or(-1);
    const int peer = link.Wait(20s);
    if (c.Shrink) {
        // It ends where the sender had read to when it met the new end.
        EXPECT_EQ(status, 1) << cli.Err();
        std::smatch m;
        const std::string err = cli.Err();
        ASSERT_TRUE(std::regex_search(
            err, m,
            std::regex("File \"f.bin\" shrank while sent: it ends at ([0-9]+) of 307200 bytes\\.")))
            << err;
        EXPECT_GE(std::stoul(m[1]), 200u * 1024);
        EXPECT_NE(peer, 0);  // told by the cancel
    } else {
        EXPECT_EQ(status, 0) << cli.Err();
        EXPECT_NE(cli.Err().find("File \"f.bin\" grew while sent; its first 307200 bytes were "
                                 "sent."),
                  std::string::npos)
            << cli.Err();
        EXPECT_EQ(peer, 0);
        EXPECT_TRUE(ReadAll(theirs / "f.bin") == data);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliTransferChangingFile,
    ::testing::Values(TChangeCase{"ymodem_shrinks", "ymodem", {"rb", "-q", "-b"}, true},
                      TChangeCase{"zmodem_grows", "zmodem", {"rz", "-q", "-b"}, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A disk that takes no more while receiving (a file-size limit stands in for
// a full one): status 1 with the disk's words, the sender told, and what
// came kept under a name that says so.
TEST(CliTransferBadInput, DiskThatTakesNoMoreKeepsThePartAndSaysWhy) {
    TScratch ours, theirs;
    WriteFile(theirs / "big", RandomBytes(200000, 27));
    // sz is started before the limit is lowered, so only the receiving program runs under it.
    TPeerLink link({"sz", "-q", "-b", "big"}, theirs.Path());
    // Inherited by kavlin-cli only: set, start it, restore.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past the limit raises SIGXFSZ, which ends a process by default. An ignored signal
    // stays ignored across exec, so in kavlin-cli the write fails with an error that it can
    // report.
    const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, which lets the old value be restored
    // without privileges.
    small.rlim_cur = 20000;
    setrlimit(RLIMIT_FSIZE, &small);
    TCliProcess cli({"receive", link.Port(), "--protocol", "zmodem", ours.Path()});
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(cli.Wait(60s).value_or(-1), 1) << cli.Err();
    EXPECT_NE(cli.Err().find("Cannot write \"big.part\": File too large."), std::string::npos)
        << cli.Err();
    EXPECT_NE(link.Wait(20s), 0);
    EXPECT_FALSE(fs::exists(ours / "big"));
    // A write that crosses the limit is cut to what still fits, and the next one fails, so the
    // part kept is exactly 20000 bytes.
    EXPECT_EQ(fs::file_size(ours / "big.part"), 20000u);
}

// ---- Ctrl+C ------------------------------------------------------------------

// Mid-transfer on a slow line: status 130, the far end is told (sz ends
// without success), and what came is kept under a name that says so.
TEST(CliTransferCancel, CtrlCCancelsAndTellsTheFarEnd) {
    TScratch ours, theirs;
    WriteFile(theirs / "big", RandomBytes(1 << 20, 9));
    // One MiB at 20000 bytes per second takes about 52 s, so the interrupt sent after the first
    // 4096 bytes falls well inside the transfer.
    TPeerLink link({"sz", "-q", "-b", "big"}, theirs.Path(), 20000);
    TCliProcess cli({"receive", link.Port(), "--protocol", "zmodem", ours.Path()});
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
        std::error_code ec;
        const auto size = fs::file_size(ours / "big.part", ec);
        if (!ec && size > 4096) break;
        std::this_thread::sleep_for(20ms);
    }
    cli.Interrupt();
    // 130 is 128 plus 2, the number of SIGINT, as shells report it.
    EXPECT_EQ(cli.Wait(10s).value_or(-1), 130) << cli.Err();
    EXPECT_NE(cli.Err().find("Cancelled after"), std::string::npos) << cli.Err();
    const int peer = link.Wait(20s);
    EXPECT_NE(peer, 0);
    // -1 also differs from 0, so it is ruled out separately: sz has to have ended by itself, not
    // merely still be running when the wait was over.
    EXPECT_NE(peer, -1) << "sz was not told of the cancel";
    EXPECT_TRUE(fs::exists(ours / "big.part"));
    EXPECT_FALSE(fs::exists(ours / "big"));
}

}  // namespace
