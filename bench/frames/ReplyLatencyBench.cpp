// How soon a reply leaves after its request arrived: the bench plays the
// device (a Modbus master, or a text device) on the master side of a
// pseudo-terminal pair, writes a request, and times from the moment its last
// byte is in the pair (the write returned) to the moment the first byte of
// the answer can be read on the device side. Each request waits for its
// answer; they go out 40 a second, under the replies' safety limit of 50.
//
//   kavlin-cli     `kavlin-cli reply PTY --registers FILE` (Modbus RTU, gap
//                  auto at 115200 8N1, frames ending at their layout) and
//                  `kavlin-cli reply PTY --rules FILE` (a text rule on lines)
//   in process     the same two on a TFrameWatch attached to a TPortSession
//                  on a TSessionLoop running in a thread of the bench
//
//   kavlin_bench_reply [requests per run, default 400]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frames/Checks.h"
#include "frames/FrameWatch.h"
#include "session/PortSession.h"
#include "session/SessionLoop.h"
#include "support/Pty.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool WaitOpened(const TPty& pty) {
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
        pollfd p{pty.MasterFd(), 0, 0};
        if (poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

struct TCase {
    const char* Name;
    std::string Request;
    std::string Answer;
};

// Microseconds from each request's last byte to its answer's first byte.
std::vector<double> Measure(TPty& pty, const TCase& c, int count) {
    std::vector<double> us;
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(25ms);  // 40 a second
        pty.Send(c.Request);
        const Clock::time_point sent = Clock::now();
        std::string got;
        std::optional<Clock::time_point> first;
        const auto until = sent + 5s;
        while (got.size() < c.Answer.size() && Clock::now() < until) {
            pollfd p{pty.MasterFd(), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = read(pty.MasterFd(), buf, sizeof buf);
            if (n <= 0) continue;
            if (!first) first = Clock::now();
            got.append(buf, static_cast<std::size_t>(n));
        }
        if (got != c.Answer) {
            std::fprintf(stderr, "%s: request %d got %zu bytes, not the answer\n", c.Name, i,
                         got.size());
            return {};
        }
        us.push_back(std::chrono::duration<double, std::micro>(*first - sent).count());
    }
    return us;
}

void Report(const char* who, const char* what, std::vector<double> us) {
    if (us.empty()) {
        std::printf("  %-12s %-30s failed\n", who, what);
        return;
    }
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) {
        return us[std::min(us.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(us.size())))];
    };
    std::printf("  %-12s %-30s p50 %6.0f us  p99 %6.0f us  max %6.0f us  (%zu)\n", who, what,
                at(0.5), at(0.99), us.back(), us.size());
}

std::string TempFile(const std::string& name, const std::string& content) {
    std::string path = "/tmp/kavlin-bench-reply-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
    const std::string read =
        AppendCheck(TCheckKind::Crc16Modbus, std::string("\x01\x03\x00\x00\x00\x04", 6));
    const std::string answer = AppendCheck(
        TCheckKind::Crc16Modbus, std::string("\x01\x03\x08\x00\xE6\x00\x32\x04\xB0\x00\x07", 11));
    const std::string tableText = "unit 1 start 0 values 230 50 1200 7\n";
    const std::string rulesText = "match text PING ; reply text PONG\\r\\n\n";
    const std::string tableFile = TempFile("table.txt", tableText);
    const std::string rulesFile = TempFile("rules.txt", rulesText);
    const TCase modbus{"register table (Modbus RTU)", read, answer};
    const TCase text{"text rule on lines", "PING\r\n", "PONG\r\n"};
    std::printf(
        "reply latency: request's last byte in the pair to the answer's first byte, "
        "%d requests each\n",
        count);

    for (const TCase* c : {&modbus, &text}) {
        TPty pty;
        std::vector<std::string> args = {
            KAVLIN_CLI, "reply", pty.SlavePath(), "--baud", "115200", "--stop-bits", "1"};
        if (c == &modbus) {
            args.insert(args.end(), {"--registers", tableFile});
        } else {
            args.insert(args.end(), {"--rules", rulesFile});
        }
        std::vector<char*> argv2;
        argv2.reserve(args.size() + 1);
        for (std::string& a : args) argv2.push_back(a.data());
        argv2.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        if (posix_spawn(&pid, KAVLIN_CLI, &files, nullptr, argv2.data(), environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", KAVLIN_CLI);
            return 2;
        }
        posix_spawn_file_actions_destroy(&files);
        if (!WaitOpened(pty)) {
            std::fprintf(stderr, "kavlin-cli did not open the port\n");
            return 2;
        }
        std::this_thread::sleep_for(200ms);
        Report("kavlin-cli", c->Name, Measure(pty, *c, count));
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
    }

    for (const TCase* c : {&modbus, &text}) {
        TPty pty;
        TSessionLoop loop;
        TComSettings port;
        port.Port = pty.SlavePath();
        port.BaudRate = "115200";
        port.StopBits = "1";
        TPortSession session(loop.Poster(), port);
        TFrameWatchSetup setup;
        if (c == &modbus) {
            setup.Framing = ParseFramerSettings("gap:auto");
            setup.Decoder = "modbus";
            setup.Replies = ParseReplyFile("registers " + tableText);
        } else {
            setup.Replies = ParseReplyFile(rulesText);
        }
        setup.Framing.Line = LineTimingOf(port);
        TFrameWatch watch(setup);
        TSessionLoop::TId timer = 0;
        watch.WakeAt = [&](std::chrono::nanoseconds at) {
            loop.Remove(timer);
            timer =
                loop.AddDeadline(TSessionLoop::Clock::time_point(
                                     std::chrono::duration_cast<TSessionLoop::Clock::duration>(at)),
                                 [&] {
                                     timer = 0;
                                     watch.Tick();
                                 });
        };
        watch.Attach(&session);
        watch.SetRepliesOn(true);
        session.Open();
        std::atomic<bool> stop{false};
        loop.AddTimer(50ms, [&] {
            if (stop) loop.Quit();
        });
        std::thread runner([&] { loop.Run(); });
        Report("in process", c->Name, Measure(pty, *c, count));
        stop = true;
        runner.join();
        watch.Detach();
    }
    std::remove(tableFile.c_str());
    std::remove(rulesFile.c_str());
    return 0;
}
