/*
 * Starts the program as a child with stdout and stderr on pipes, gathers both in threads into
 * strings under one mutex, and reports how the child ended. The constructor forks and starts the
 * readers; Wait polls for the exit and then joins them, so the output is complete once Wait has
 * returned a status, while earlier calls to Out and Err give what has arrived so far. RunCli
 * chains these steps for one whole run. WaitOpened lets a test hold back until a program has the
 * terminal open.
 */
#include "cli/CliProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/Pty.h"

namespace {

// Takes over fd and closes it at end of file, which comes when the last write end is closed. The
// lock covers the append and not the blocking read, so Out and Err can be called while the child
// is silent.
void Collect(int fd, std::mutex& lock, std::string& into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            std::lock_guard<std::mutex> g(lock);
            into.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fd);
}

}  // namespace

TCliProcess::TCliProcess(const std::vector<std::string>& args, bool readStdout) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) std::abort();
    // Everything the child needs is made before the fork (no allocation after it).
    std::string program = KAVLIN_CLI;
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    FPid = fork();
    if (FPid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        // The test's own descriptors (pseudo-terminal masters above all) stay
        // with the test: a device the test closes must vanish for the child.
        closefrom(STDERR_FILENO + 1);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent's write ends must go: with one still open the pipes would not reach end of file,
    // and joining the readers would hang.
    close(out[1]);
    close(err[1]);
    if (readStdout) {
        FOutReader = std::thread(Collect, out[0], std::ref(FLock), std::ref(FOut));
    } else {
        FUnreadFd = out[0];
    }
    FErrReader = std::thread(Collect, err[0], std::ref(FLock), std::ref(FErr));
}

TCliProcess::~TCliProcess() {
    if (FPid > 0) {
        // The kill comes before the joins, because the readers end when the child's write ends
        // close.
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    if (FOutReader.joinable()) FOutReader.join();
    if (FErrReader.joinable()) FErrReader.join();
    if (FUnreadFd >= 0) close(FUnreadFd);
}

std::optional<int> TCliProcess::Wait(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(FPid, &status, WNOHANG);
        if (r == FPid) {
            // The child is reaped and its pid may be reused, so Interrupt and the destructor must
            // no longer signal it.
            FPid = -1;
            if (FOutReader.joinable()) FOutReader.join();
            FErrReader.join();
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // Death by signal is told as a shell does: SIGKILL, signal 9, gives 137.
            return 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void TCliProcess::Interrupt() {
    if (FPid > 0) kill(FPid, SIGINT);
}

std::string TCliProcess::Out() {
    std::lock_guard<std::mutex> g(FLock);
    return FOut;
}

std::string TCliProcess::Err() {
    std::lock_guard<std::mutex> g(FLock);
    return FErr;
}

TCliResult RunCli(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    TCliProcess p(args);
    TCliResult r;
    r.Status = p.Wait(timeout).value_or(-1);
    r.Out = p.Out();
    r.Err = p.Err();
    return r;
}

bool WaitOpened(const TPty& pty, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{pty.MasterFd(), 0, 0};
        // No events are asked for, yet poll still reports a hang-up in revents.
        if (poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}
