// Capture through a port session against plain readers of the same device:
// a pseudo-terminal is fed text lines ending in "END" and each reader takes
// them all, in one run of this program:
//
//   session-count    a TPortSession on a TSessionLoop, a consumer that only
//                    looks for "END" (the session's own cost)
//   session-capture  the same with the command line's capture sink (the
//                    window's view rules) writing to /dev/null
//   port-capture     the path kavlin-cli capture took before it ran on the
//                    session, for comparison: a bare TComPort on
//                    serial/EventLoop.h, Read, the same sink
//   grep             `grep -m1 END` reading the device
//   cat              `cat` reading the device until the device side closes
//
//   kavlin_bench_session [MiB]      (default 32)
//
// Reports MB/s from the first byte fed until the reader is done and the
// reader's CPU seconds (the session's: this process minus the feeding thread;
// a tool's: its own from wait4).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cli/CaptureSink.h"
#include "serial/EventLoop.h"
#include "session/PortSession.h"
#include "session/SessionLoop.h"
#include "support/Pty.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Cpu(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string Lines(std::size_t total) {
    std::string s;
    s.reserve(total + 64);
    for (unsigned long i = 0; s.size() + 64 < total; ++i) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "%08lu the quick brown fox jumps over the lazy dog 0123\r\n", i);
        s += line;
    }
    s += "END\r\n";
    return s;
}

// Feeds the device on a thread of its own; Cpu() is that thread's CPU time.
class TFeeder {
  public:
    TFeeder(TPty& pty, const std::string& data, bool closeAfter) {
        FThread = std::thread([&pty, &data, closeAfter, this] {
            for (std::size_t at = 0; at < data.size(); at += 65536)
                pty.Send(data.substr(at, 65536));
            FCpu = Cpu(CLOCK_THREAD_CPUTIME_ID);
            if (closeAfter) pty.CloseMaster();
        });
    }
    double Join() {
        FThread.join();
        return FCpu;
    }

  private:
    std::thread FThread;
    double FCpu = 0;
};

void Report(const char* name, std::size_t bytes, double seconds, double cpu) {
    std::printf("%-16s %8.1f MB/s  %6.2f s  CPU %6.2f s\n", name,
                static_cast<double>(bytes) / 1e6 / seconds, seconds, cpu);
    std::fflush(stdout);
}

void RunSession(const std::string& data, bool capture) {
    TPty pty;
    TSessionLoop loop;
    TComSettings s;
    s.Port = pty.SlavePath();
    TPortSession session(loop.Poster(), s);
    FILE* null = std::fopen("/dev/null", "wb");
    TCaptureSink sink(false, false,
                      [null](std::string_view t) { std::fwrite(t.data(), 1, t.size(), null); });
    struct TCounter : TSessionConsumer {
        std::size_t Bytes = 0;
        std::string Tail;
        bool Found = false;
        TCaptureSink* Sink = nullptr;
        void OnChunk(std::string_view b, TSessionTime t) override {
            Bytes += b.size();
            if (Sink) Sink->Feed(b, t);
            Tail.append(b.substr(b.size() > 8 ? b.size() - 8 : 0));
            if (Tail.find("END") != std::string::npos) Found = true;
            if (Tail.size() > 8) Tail.erase(0, Tail.size() - 8);
        }
    } counter;
    if (capture) counter.Sink = &sink;
    session.Subscribe(&counter);
    session.Open();
    const double cpu0 = Cpu(CLOCK_PROCESS_CPUTIME_ID);
    const Clock::time_point t0 = Clock::now();
    TFeeder feeder(pty, data, false);
    if (!loop.RunUntil([&] { return counter.Found; }, std::chrono::minutes(5))) {
        std::fprintf(stderr, "stalled after %zu bytes\n", counter.Bytes);
        std::exit(1);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double feederCpu = feeder.Join();
    const double cpu = Cpu(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - feederCpu;
    sink.Finish();
    std::fclose(null);
    Report(capture ? "session-capture" : "session-count", counter.Bytes, seconds, cpu);
}

void RunPort(const std::string& data) {
    TPty pty;
    TEventLoop loop;
    TComPort port(loop.Poster());
    TComSettings s;
    s.Port = pty.SlavePath();
    port.SetSettings(s);
    FILE* null = std::fopen("/dev/null", "wb");
    TCaptureSink sink(false, false,
                      [null](std::string_view t) { std::fwrite(t.data(), 1, t.size(), null); });
    std::size_t bytes = 0;
    std::string tail;
    bool found = false;
    port.OnRxChar = [&](std::size_t n) {
        const std::string b = port.Read(n);
        bytes += b.size();
        sink.Feed(b, 0);
        tail += b.substr(b.size() > 8 ? b.size() - 8 : 0);
        if (tail.find("END") != std::string::npos) found = true;
        if (tail.size() > 8) tail.erase(0, tail.size() - 8);
    };
    port.Open();
    const double cpu0 = Cpu(CLOCK_PROCESS_CPUTIME_ID);
    const Clock::time_point t0 = Clock::now();
    TFeeder feeder(pty, data, false);
    if (!loop.RunUntil([&] { return found; }, std::chrono::minutes(5))) {
        std::fprintf(stderr, "stalled after %zu bytes\n", bytes);
        std::exit(1);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double feederCpu = feeder.Join();
    const double cpu = Cpu(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - feederCpu;
    sink.Finish();
    std::fclose(null);
    Report("port-capture", bytes, seconds, cpu);
}

void RunTool(const std::string& data, const char* name, char* const argv[], bool closeAfter) {
    TPty pty;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, pty.SlavePath().c_str(), O_RDONLY | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);  // cat's EIO at the end
    // The tool must not hold the device side too: cat ends when it closes.
    posix_spawn_file_actions_addclose(&fa, pty.MasterFd());
    pid_t pid = 0;
    const Clock::time_point t0 = Clock::now();
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv, environ) != 0) {
        std::printf("%-16s not run\n", name);
        return;
    }
    TFeeder feeder(pty, data, closeAfter);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!closeAfter) pty.CloseMaster();  // a feeder still writing gets an error, not a hang
    feeder.Join();
    posix_spawn_file_actions_destroy(&fa);
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    Report(name, data.size(), seconds, cpu);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
    const std::string data = Lines(mib << 20);
    std::printf("%zu bytes of text lines through a pseudo-terminal\n", data.size());
    RunSession(data, false);
    RunSession(data, true);
    RunPort(data);
    char grep[] = "grep", m1[] = "-m1", end[] = "END", cat[] = "cat";
    char* grepArgs[] = {grep, m1, end, nullptr};
    char* catArgs[] = {cat, nullptr};
    RunTool(data, "grep -m1 END", grepArgs, false);
    RunTool(data, "cat", catArgs, true);
    return 0;
}
