// kavlin-cli connect as a program: the test types into its stdin, reads its
// stdout and stderr, and plays the device on a pseudo-terminal's master.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "cli/CliProcess.h"
#include "support/Pty.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// kavlin-cli with stdin, stdout and stderr as pipes of the test.
class TConsoleProcess {
  public:
    explicit TConsoleProcess(const std::vector<std::string>& args) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            std::abort();
        FPid = fork();
        if (FPid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            // The masters of the test's pseudo-terminals stay the test's alone.
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            std::vector<std::string> all = {KAVLIN_CLI};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            argv.reserve(all.size() + 1);
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(KAVLIN_CLI, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        FIn = in[1];
        FOut = out[0];
        FErr = err[0];
        fcntl(FOut, F_SETFL, O_NONBLOCK);
        fcntl(FErr, F_SETFL, O_NONBLOCK);
    }
    ~TConsoleProcess() {
        if (FPid > 0 && !FStatus) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        for (int fd : {FIn, FOut, FErr}) {
            if (fd >= 0) close(fd);
        }
    }
    void Type(const std::string& s) {
        ASSERT_EQ(write(FIn, s.data(), s.size()), ssize_t(s.size()));
    }
    void CloseInput() {
        close(FIn);
        FIn = -1;
    }
    // Reads stdout until it holds text (or the time-out); returns all read so far.
    std::string OutUntil(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        const auto end = Clock::now() + timeout;
        while (FOutText.find(text) == std::string::npos && Clock::now() < end) Drain(20);
        return FOutText;
    }
    std::string ErrUntil(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        const auto end = Clock::now() + timeout;
        while (FErrText.find(text) == std::string::npos && Clock::now() < end) Drain(20);
        return FErrText;
    }
    std::optional<int> Wait(std::chrono::milliseconds timeout = 20s) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            Drain(10);
            int status = 0;
            if (waitpid(FPid, &status, WNOHANG) == FPid) {
                Drain(0);
                FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return FStatus;
            }
        }
        return std::nullopt;
    }
    const std::string& Err() const { return FErrText; }

  private:
    void Drain(int ms) {
        pollfd p[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
        poll(p, 2, ms);
        char buf[4096];
        for (ssize_t n; (n = read(FOut, buf, sizeof buf)) > 0;) FOutText.append(buf, size_t(n));
        for (ssize_t n; (n = read(FErr, buf, sizeof buf)) > 0;) FErrText.append(buf, size_t(n));
    }
    pid_t FPid = -1;
    int FIn = -1, FOut = -1, FErr = -1;
    std::string FOutText, FErrText;
    std::optional<int> FStatus;
};

// Sends text from the device until the program shows it: then the port is
// open and set up (bytes sent while it is still opening may be discarded
// with the stale input).
bool SendUntilShown(TPty& pty, TConsoleProcess& p, const std::string& text) {
    for (int i = 0; i < 50; ++i) {
        pty.Send(text);
        if (p.OutUntil(text, 200ms).find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(CliConnect, BytesBothWaysUnchangedLogAndEscape) {
    TPty pty;
    TTempFolder dir;
    TConsoleProcess p({"connect", pty.SlavePath(), "--log", dir / "console.log"});
    ASSERT_TRUE(WaitOpened(pty));
    const std::string typed = "AT\r\x03\x7f\n";  // Ctrl+C and DEL are bytes like any other
    p.Type(typed);
    EXPECT_EQ(pty.Receive(typed.size()), typed);
    const std::string answer = "OK\r\n\x00\xff"s;
    pty.Send(answer);
    EXPECT_NE(p.OutUntil(answer).find(answer), std::string::npos);
    p.Type("x\x1dy");  // Ctrl+] leaves; what follows it is not sent
    ASSERT_EQ(p.Wait(), std::optional<int>(0)) << p.Err();
    EXPECT_EQ(pty.ReceiveAvailable(), "x");
    EXPECT_EQ(ReadFileBytes(dir / "console.log"), answer);
}

TEST(CliConnect, ListenOnlySendsNothingAndEndOfInputKeepsShowing) {
    TPty pty;
    TConsoleProcess p({"connect", pty.SlavePath(), "--listen-only"});
    ASSERT_TRUE(WaitOpened(pty));
    p.Type("typed\x1d");
    p.CloseInput();
    EXPECT_TRUE(SendUntilShown(pty, p, "boot done\n"));
    EXPECT_EQ(pty.ReceiveAvailable(300ms), "");
    EXPECT_FALSE(p.Wait(300ms));  // still running: only a signal or the port ends it
}

// (The port is named by a link that goes with the device: a pseudo-terminal's
// number is taken again at once by the next one opened, maybe another test's.)
TEST(CliConnect, PortThatDoesNotComeBackEndsWithTwo) {
    TTempFolder dir;
    const std::string link = dir / "ttyBoard";
    TPty pty;
    std::filesystem::create_symlink(pty.SlavePath(), link);
    TConsoleProcess p({"connect", link, "--wait", "0.5"});
    ASSERT_TRUE(WaitOpened(pty));
    ASSERT_TRUE(SendUntilShown(pty, p, "up\n"));
    pty.CloseMaster();
    std::filesystem::remove(link);
    ASSERT_EQ(p.Wait(), std::optional<int>(2)) << p.Err();
    EXPECT_NE(p.Err().find("--- port lost:"), std::string::npos) << p.Err();
}

// The port's name is a link that is pointed at a new device while it is gone,
// as udev does for an adapter plugged in again.
TEST(CliConnect, PortThatComesBackIsTakenUpAgain) {
    TTempFolder dir;
    const std::string link = dir / "ttyBoard";
    auto first = std::make_unique<TPty>();
    std::filesystem::create_symlink(first->SlavePath(), link);
    TConsoleProcess p({"connect", link, "--wait", "20"});
    ASSERT_TRUE(WaitOpened(*first));
    ASSERT_TRUE(SendUntilShown(*first, p, "up\n"));
    first->CloseMaster();
    std::filesystem::remove(link);  // the adapter's name goes with it
    p.ErrUntil("--- port lost:");
    TPty second;
    std::filesystem::create_symlink(second.SlavePath(), link);
    EXPECT_NE(p.ErrUntil("--- port back").find("--- port back"), std::string::npos) << p.Err();
    ASSERT_TRUE(WaitOpened(second));
    EXPECT_TRUE(SendUntilShown(second, p, "again\n"));
    p.Type("\x1d");
    EXPECT_EQ(p.Wait(), std::optional<int>(0)) << p.Err();
}

TEST(CliConnect, BadEscapeIsAnError) {
    const TCliResult r = RunCli({"connect", "/dev/null", "--escape", "12"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("--escape: '12'"), std::string::npos) << r.Err;
}

}  // namespace
