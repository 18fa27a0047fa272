// How kavlin-cli runs end and what they leave behind, run as a program on
// pseudo-terminals: Ctrl+C on every subcommand, refused option values, the
// capture's time limit with --until, the last live line of the link test, the
// device's terminal settings after the run, and capture files behind links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliProcess.h"
#include "support/Pty.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// The device on a master: reads what arrives (when it reads at all) and may
// answer it, or floods the line; ends with the test.
class TDevice {
  public:
    enum class TKind { Echo, Collect, Flood, Stalled };
    TDevice(int master, TKind kind) : FMaster(master), FKind(kind), FThread([this] { Run(); }) {}
    ~TDevice() {
        FStop = true;
        FThread.join();
    }
    std::string Got() {
        std::lock_guard<std::mutex> g(FLock);
        return FGot;
    }

  private:
    void Run() {
        char buf[4096];
        const std::string line(100, 'x');
        while (!FStop) {
            if (FKind == TKind::Stalled) {
                std::this_thread::sleep_for(10ms);  // never reads: the line fills
                continue;
            }
            pollfd p{FMaster, static_cast<short>(FKind == TKind::Flood ? POLLOUT : POLLIN), 0};
            if (poll(&p, 1, 20) <= 0) continue;
            if ((p.revents & (POLLIN | POLLOUT)) == 0) {
                std::this_thread::sleep_for(5ms);  // no slave yet: hang-up
                continue;
            }
            if (FKind == TKind::Flood) {
                (void)!write(FMaster, (line + "\r\n").data(), line.size() + 2);
                continue;
            }
            const ssize_t n = read(FMaster, buf, sizeof buf);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> g(FLock);
            FGot.append(buf, static_cast<std::size_t>(n));
            if (FKind == TKind::Echo) {
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w =
                        write(FMaster, buf + done, static_cast<std::size_t>(n - done));
                    if (w > 0) done += w;
                }
            }
        }
    }
    int FMaster;
    TKind FKind;
    std::mutex FLock;
    std::string FGot;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// The files this test program made, removed when it ends. ctest runs each
// test as a program of its own, many at once, and each makes the files of
// the tables below as it starts: the names carry the process id, so that one
// starting cannot empty the file another is sending.
struct TTempFiles {
    std::vector<std::string> Paths;
    TTempFiles() = default;
    TTempFiles(const TTempFiles&) = delete;
    TTempFiles& operator=(const TTempFiles&) = delete;
    ~TTempFiles() {
        for (const std::string& p : Paths) std::remove(p.c_str());
    }
};

TTempFiles& MadeFiles() {
    static TTempFiles files;
    return files;
}

std::string TempFile(const std::string& name, const std::string& content) {
    std::string path =
        testing::TempDir() + "kavlin-cli-end-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << content;
    MadeFiles().Paths.push_back(path);
    return path;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- Ctrl+C ------------------------------------------------------------------

struct TStopCase {
    const char* name;
    std::vector<std::string> args;  // "PTY" stands for the device's path
    TDevice::TKind device;
    bool readStdout;
    bool anyBytes;  // the cancel message counts some bytes
};

void PrintTo(const TStopCase& c, std::ostream* os) {
    *os << c.name;
}

class CliStop : public testing::TestWithParam<TStopCase> {};

// Ctrl+C ends every subcommand within about a second, wherever it waits (a
// write to a stalled device, a full stdout pipe nobody reads), with the
// cancel message and status 130.
TEST_P(CliStop, CtrlCEndsAtOnceWithStatus130) {
    const TStopCase& c = GetParam();
    TPty pty;
    TDevice device(pty.MasterFd(), c.device);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "PTY" ? pty.SlavePath() : a);
    TCliProcess p(args, c.readStdout);
    if (std::find(c.args.begin(), c.args.end(), "PTY") != c.args.end()) {
        ASSERT_TRUE(WaitOpened(pty));
    }
    std::this_thread::sleep_for(700ms);  // long enough to fill a pipe or the line
    const auto start = Clock::now();
    p.Interrupt();
    // Generous for a loaded machine; the waits it must not sit out are 20 s and more.
    const std::optional<int> status = p.Wait(8s);
    ASSERT_TRUE(status.has_value()) << "still running 8 s after Ctrl+C; stderr: " << p.Err();
    SCOPED_TRACE(p.Err());
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(*status, 130);
    const std::string err = p.Err();
    const std::size_t at = err.find("Cancelled after ");
    ASSERT_NE(at, std::string::npos);
    const std::string count = err.substr(at + 16, err.find(' ', at + 16) - at - 16);
    EXPECT_EQ(err.compare(at + 16 + count.size(), 8, " bytes.\n"), 0);
    if (c.anyBytes) {
        EXPECT_GT(std::stoull(count), 0u);
    }
}

// Made before main, as the parameters below are (a failure there ends the test program).
// NOLINTNEXTLINE(cert-err58-cpp)
const std::string kBigFile = TempFile("big", std::string(1 << 20, 'z'));
// NOLINTNEXTLINE(cert-err58-cpp)
const std::string kLongScript = TempFile("long-script", std::string(200, '\n'));

INSTANTIATE_TEST_SUITE_P(
    EverySubcommand, CliStop,
    testing::Values(
        TStopCase{
            "SendToAStalledDevice", {"send", "PTY", kBigFile}, TDevice::TKind::Stalled, true, true},
        TStopCase{"SendEndlessFileToLoopBack",
                  {"send", "loop://", "/dev/zero"},
                  TDevice::TKind::Collect,
                  true,
                  true},
        TStopCase{
            "CaptureWithStdoutUnread", {"capture", "PTY"}, TDevice::TKind::Flood, false, true},
        TStopCase{"Capture", {"capture", "PTY"}, TDevice::TKind::Flood, true, true},
        TStopCase{"Echo", {"echo", "PTY"}, TDevice::TKind::Collect, true, false},
        TStopCase{
            "TapWithStdoutUnread", {"tap", "PTY", "loop://"}, TDevice::TKind::Flood, false, true},
        TStopCase{"Tap", {"tap", "PTY", "loop://"}, TDevice::TKind::Flood, true, true},
        TStopCase{"LinkTest",
                  {"linktest", "PTY", "--interval", "10", "--json"},
                  TDevice::TKind::Echo,
                  true,
                  true},
        TStopCase{"Script",
                  {"script", "PTY", kLongScript, "--interval", "0.05"},
                  TDevice::TKind::Collect,
                  true,
                  true}),
    [](const testing::TestParamInfo<TStopCase>& i) { return std::string(i.param.name); });

// ---- Refused option values ---------------------------------------------------

struct TBadValue {
    std::vector<std::string> args;
    const char* option;  // named in the message
};

// Every numeric option refuses out-of-range, non-finite and malformed values
// with a message naming it and status 2, before anything runs.
TEST(CliOptionValues, BadValuesAreRefusedNamingTheOption) {
    const std::string script = TempFile("refuse-script", "a\n");
    const std::string file = TempFile("refuse-file", "a");
    std::vector<TBadValue> cases;
    auto add = [&](const std::vector<std::string>& head, const char* option,
                   const std::vector<std::string>& values, std::vector<std::string> tail = {}) {
        for (const std::string& v : values) {
            TBadValue b{head, option};
            b.args.push_back(option);
            b.args.push_back(v);
            b.args.insert(b.args.end(), tail.begin(), tail.end());
            cases.push_back(b);
        }
    };
    const std::vector<std::string> badSeconds = {"nan", "inf", "-inf", "1e308", "31536001", "0",
                                                 "-1",  "abc", "1s",   "0x10",  "1e999",    ""};
    add({"linktest", "/dev/null"}, "--duration", badSeconds);
    add({"capture", "/dev/null"}, "--duration", badSeconds);
    add({"capture", "/dev/null", "--until", "x"}, "--duration", {"nan", "1e308"});
    add({"echo", "/dev/null"}, "--duration", badSeconds);
    add({"tap", "/dev/null", "loop://"}, "--duration", badSeconds);
    add({"tap", "/dev/null", "loop://"}, "--gap", {"nan", "inf", "0", "-1", "abc", "3600001"});
    add({"linktest", "/dev/null"}, "--max-loss", {"nan", "inf", "-1", "100.5", "abc", "5%"});
    add({"linktest", "/dev/null"}, "--interval", {"0", "-5", "abc", "99999999999", "3600001"});
    add({"linktest", "/dev/null"}, "--count", {"0", "-5", "abc", "99999999999"});
    add({"linktest", "/dev/null"}, "--max-delay", {"-5", "abc", "99999999999"});
    add({"script", "/dev/null", script, "--answer"}, "--wait",
        {"-5", "abc", "99999999999", "0", "1.5", " 5"});
    add({"script", "/dev/null", script, "--answer"}, "--limit",
        {"-5", "abc", "99999999999", "$10", ""});
    add({"script", "/dev/null", script}, "--interval", {"-5", "abc", "0", "nan"});
    add({"send", "/dev/null", file}, "--char-delay", {"-5", "abc", "99999999999"});
    add({"send", "/dev/null", file}, "--line-delay", {"-5", "abc", "99999999999"});
    add({"send", "/dev/null", file}, "--baud", {"abc", "0", "-5", "99999999999"});
    for (const TBadValue& b : cases) {
        std::string shown;
        for (const std::string& a : b.args) shown += " '" + a + "'";
        SCOPED_TRACE(shown);
        const TCliResult r = RunCli(b.args, 10s);
        EXPECT_EQ(r.Status, 2) << r.Err;
        EXPECT_NE(r.Err.find(b.option), std::string::npos) << r.Err;
    }
}

// The edges of the ranges are taken.
TEST(CliOptionValues, ValuesAtTheEdgesAreTaken) {
    TPty pty;
    TDevice device(pty.MasterFd(), TDevice::TKind::Echo);
    TCliResult r = RunCli({"linktest", pty.SlavePath(), "--count", "3", "--interval", "1",
                           "--max-loss", "100", "--max-delay", "0"});
    EXPECT_NE(r.Status, 2) << r.Err;
    r = RunCli({"linktest", pty.SlavePath(), "--duration", "+0.2", "--max-loss", "0"});
    EXPECT_EQ(r.Status, 0) << r.Err;
}

// ---- Script files with a NUL -------------------------------------------------

// A NUL is a byte like any other: every line goes out, the one with the NUL whole.
TEST(CliScriptFile, NulByteIsSentAndTheRestFollows) {
    TPty pty;
    TDevice device(pty.MasterFd(), TDevice::TKind::Collect);
    const std::string script = TempFile("nul-script", "line1\nline2\nbad\0x\nline4\nline5\n"s);
    const TCliResult r =
        RunCli({"script", pty.SlavePath(), script, "--interval", "0.02", "--line-end", "LF"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    const std::string want = "line1\nline2\nbad\0x\nline4\nline5\n"s;
    const auto until = Clock::now() + 5s;
    while (device.Got().size() < want.size() && Clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(device.Got(), want);
    EXPECT_NE(r.Out.find("Auto: line5"), std::string::npos) << r.Out;
}

// ---- Capture: --until with --duration ----------------------------------------

TEST(CliCaptureUntil, StopsAtTheTextOrAtTheTimeLimit) {
    {
        SCOPED_TRACE("the text never comes");
        TPty pty;
        const auto start = Clock::now();
        const TCliResult r =
            RunCli({"capture", pty.SlavePath(), "--until", "READY", "--duration", "0.5"});
        EXPECT_EQ(r.Status, 1) << r.Err;
        EXPECT_NE(r.Err.find("The text \"READY\" did not arrive within 0.5 seconds."),
                  std::string::npos)
            << r.Err;
        EXPECT_GE(Clock::now() - start, 500ms);
    }
    {
        SCOPED_TRACE("the text comes in time");
        TPty pty;
        TCliProcess p({"capture", pty.SlavePath(), "--until", "READY", "--duration", "60"});
        ASSERT_TRUE(WaitOpened(pty));
        pty.Send("boot\r\nREADY> more");
        ASSERT_EQ(p.Wait(20s), std::optional<int>(0)) << p.Err();
        EXPECT_EQ(p.Out(), "boot\nREADY\n");
    }
}

// ---- Link test: the last live line ---------------------------------------------

// The live figures on stderr (with --json) end with the final figures, the
// ones the JSON gives.
TEST(CliLinkTestLive, LastLiveLineShowsTheFinalFigures) {
    TPty pty;
    TDevice device(pty.MasterFd(), TDevice::TKind::Echo);
    // 1.5 s of probes: at least one live line (one a second) comes before the end.
    const TCliResult r =
        RunCli({"linktest", pty.SlavePath(), "--count", "30", "--interval", "50", "--json"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::string out = r.Out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    const nlohmann::json j = nlohmann::json::parse(out.substr(out.rfind('\n') + 1));
    std::string err = r.Err;
    ASSERT_FALSE(err.empty());
    while (!err.empty() && err.back() == '\n') err.pop_back();
    const std::string last =
        err.substr(err.rfind('\n') == std::string::npos ? 0 : err.rfind('\n') + 1);
    EXPECT_EQ(last.rfind("Out " + std::to_string(j["out"].get<int>()) + "  In " +
                             std::to_string(j["in"].get<int>()) + "  ",
                         0),
              0u)
        << last;
}

// ---- The device's terminal settings after a run ------------------------------

// Each run leaves the device's termios as it found it (a later `cat` would end
// at once on VMIN 0).
TEST(CliTerminalSettings, RunsLeaveTheDeviceAsFound) {
    TPty pty;
    pty.HoldSlave();
    const int view = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(view, 0);
    termios cooked{};
    ASSERT_EQ(tcgetattr(view, &cooked), 0);
    cooked.c_iflag = ICRNL | IXON;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    cooked.c_cc[VMIN] = 1;
    cooked.c_cc[VTIME] = 0;
    cfsetispeed(&cooked, B9600);
    cfsetospeed(&cooked, B9600);
    const std::vector<std::vector<std::string>> runs = {
        {"capture", pty.SlavePath(), "--duration", "0.2"},
        {"send", pty.SlavePath(), TempFile("termios-send", "abc"), "--baud", "115200"},
        {"echo", pty.SlavePath(), "--duration", "0.2", "--baud", "250000"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        ASSERT_EQ(tcsetattr(view, TCSANOW, &cooked), 0);
        termios before{};
        ASSERT_EQ(tcgetattr(view, &before), 0);
        const TCliResult r = RunCli(args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        termios after{};
        ASSERT_EQ(tcgetattr(view, &after), 0);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
        EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    }
    close(view);
}

// ---- Capture files behind links ----------------------------------------------

// As root, another user's link in a sticky world-writable folder is not
// followed (the victim stays whole); the user's own link in their own folder is.
TEST(CliCaptureFile, PlantedLinkIsRefusedOwnLinkWorks) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    char dir[] = "/tmp/kavlin-cli-link-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string root = dir;
    const std::string shared = root + "/shared";
    const std::string own = root + "/own";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    const std::string victim = root + "/victim";
    std::ofstream(victim, std::ios::binary) << "precious";
    const std::string planted = shared + "/cap.txt";
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    ASSERT_EQ(lchown(planted.c_str(), 65534, static_cast<gid_t>(-1)), 0);  // nobody's
    {
        TPty pty;
        const TCliResult r =
            RunCli({"capture", pty.SlavePath(), "--out", planted, "--duration", "0.2"});
        EXPECT_EQ(r.Status, 2);
        EXPECT_NE(r.Err.find("Cannot open file \"" + planted +
                             "\". it is a link owned by another user in a shared folder"),
                  std::string::npos)
            << r.Err;
        EXPECT_EQ(ReadAll(victim), "precious");
    }
    {
        const std::string mine = own + "/cap.txt";
        ASSERT_EQ(symlink(victim.c_str(), mine.c_str()), 0);
        TPty pty;
        TCliProcess p({"capture", pty.SlavePath(), "--out", mine, "--until", "END"});
        ASSERT_TRUE(WaitOpened(pty));
        pty.Send("hello END");
        ASSERT_EQ(p.Wait(20s), std::optional<int>(0)) << p.Err();
        EXPECT_EQ(ReadAll(victim), "hello END\n");
    }
    std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
