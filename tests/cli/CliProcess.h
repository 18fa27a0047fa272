// kavlin-cli as a child process for tests: arguments in, exit status, stdout
// and stderr out. Output is collected by threads, so the child never blocks
// on a full pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TPty;

// True once some program holds the pseudo-terminal's slave open (the master
// no longer hangs up), waiting at most the time-out.
bool WaitOpened(const TPty& pty, std::chrono::milliseconds timeout = std::chrono::seconds(10));

class TCliProcess {
  public:
    // readStdout false: stdout is a pipe nobody reads (it fills and blocks
    // the child's writes), as when a shell pipeline's reader hangs.
    explicit TCliProcess(const std::vector<std::string>& args, bool readStdout = true);
    ~TCliProcess();  // kills the child if it still runs
    TCliProcess(const TCliProcess&) = delete;
    TCliProcess& operator=(const TCliProcess&) = delete;

    // The exit status, or nothing when the child had not ended in time (it is
    // then killed).
    std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void Interrupt();  // SIGINT, as Ctrl+C
    std::string Out();
    std::string Err();

  private:
    pid_t FPid = -1;
    int FUnreadFd = -1;  // the read end nobody reads, closed at the end
    std::thread FOutReader, FErrReader;
    std::mutex FLock;
    std::string FOut, FErr;
};

// Runs kavlin-cli to its end and returns {status or -1, stdout, stderr}.
struct TCliResult {
    int Status = -1;
    std::string Out, Err;
};
TCliResult RunCli(const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
