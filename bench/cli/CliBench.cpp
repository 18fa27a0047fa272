// kavlin-cli as a program against plain tools on the same kind of device, one
// pseudo-terminal per run:
//
//   capture  `kavlin-cli capture PTY --until END --out /dev/null` beside
//            `grep -m1 END` reading the device, on text lines ending in "END"
//            (MB/s from the first byte fed until the reader exits, and the
//            reader's CPU seconds)
//   send     `kavlin-cli send PTY FILE` beside `cat FILE > PTY`: MB/s at the
//            device (spawn to the last byte read on the device side), and the
//            time from the last byte's arrival to the program's exit
//
//   kavlin_bench_cli [--capture MiB] [--send MiB] [--rounds N] [KAVLIN-CLI ...]
//
// Defaults: 32 MiB captured, 16 MiB sent, one round, the kavlin-cli built
// beside this program. Several programs (say, one built before a change and
// one after) run side by side: each round runs the plain tool, then each
// program in turn, so a busy moment of the machine hits them alike.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/Pty.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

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

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Cpu(const rusage& ru) {
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// True once some program holds the slave open (the master no longer hangs up).
bool WaitOpened(const TPty& pty) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
        pollfd p{pty.MasterFd(), 0, 0};
        if (poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

struct TSpawn {
    std::vector<std::string> Args;
    std::string In, Out;  // "" inherit
};

pid_t Spawn(const TPty& pty, const TSpawn& s) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!s.In.empty())
        posix_spawn_file_actions_addopen(&fa, 0, s.In.c_str(), O_RDONLY | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, s.Out.empty() ? "/dev/null" : s.Out.c_str(),
                                     O_WRONLY | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, pty.MasterFd());
    std::vector<char*> argv;
    std::vector<std::string> copy = s.Args;
    argv.reserve(copy.size() + 1);
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

using TMake = std::function<TSpawn(const std::string& device)>;

void Capture(const std::string& data, const std::string& name, const TMake& make,
             bool opensItself) {
    TPty pty;
    const pid_t pid = Spawn(pty, make(pty.SlavePath()));
    if (pid < 0) {
        std::printf("%-34s not run\n", name.c_str());
        return;
    }
    if (opensItself) {
        if (!WaitOpened(pty)) {
            std::printf("%-34s did not open the device\n", name.c_str());
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past its open and purge
    }
    const Clock::time_point t0 = Clock::now();
    std::thread feeder([&] {
        for (std::size_t at = 0; at < data.size(); at += 65536) pty.Send(data.substr(at, 65536));
    });
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    const double secs = Seconds(Clock::now() - t0);
    pty.CloseMaster();  // a feeder still writing gets an error, not a hang
    feeder.join();
    std::printf("%-34s %7.1f MB/s  %6.2f s  CPU %5.2f s  status %d\n", name.c_str(),
                static_cast<double>(data.size()) / 1e6 / secs, secs, Cpu(ru),
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    std::fflush(stdout);
}

void Send(std::size_t size, const std::string& name, const TMake& make) {
    TPty pty;
    std::atomic<std::size_t> got{0};
    std::atomic<bool> stop{false};
    Clock::time_point last{};
    std::thread reader([&] {
        std::vector<char> buf(1 << 16);
        while (!stop) {
            pollfd p{pty.MasterFd(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            if ((p.revents & POLLIN) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no slave (yet)
                continue;
            }
            const ssize_t n = read(pty.MasterFd(), buf.data(), buf.size());
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                last = Clock::now();
            }
        }
    });
    const Clock::time_point t0 = Clock::now();
    const pid_t pid = Spawn(pty, make(pty.SlavePath()));
    int status = -1;
    rusage ru{};
    if (pid > 0) wait4(pid, &status, 0, &ru);
    const Clock::time_point exited = Clock::now();
    // Whatever is still on its way to the device side arrives now.
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (got < size && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    reader.join();
    if (pid < 0) {
        std::printf("%-34s not run\n", name.c_str());
        return;
    }
    const double secs = Seconds(last - t0);
    std::printf(
        "%-34s %7.1f MB/s  %6.2f s  CPU %5.2f s  exit %+6.3f s after the last byte  %zu of %zu "
        "bytes  status %d\n",
        name.c_str(), static_cast<double>(got) / 1e6 / secs, secs, Cpu(ru), Seconds(exited - last),
        got.load(), size, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t captureMib = 32, sendMib = 16;
    unsigned rounds = 1;
    std::vector<std::string> clis;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--capture" && i + 1 < argc) {
            captureMib = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--send" && i + 1 < argc) {
            sendMib = std::strtoul(argv[++i], nullptr, 10);
        } else {
            clis.push_back(a);
        }
    }
    if (clis.empty()) {
        const std::string self = argv[0];
        const std::size_t slash = self.rfind('/');
        clis.push_back((slash == std::string::npos ? std::string(".") : self.substr(0, slash)) +
                       "/kavlin-cli");
    }
    if (captureMib > 0) {
        const std::string data = Lines(captureMib << 20);
        std::printf("capture: %zu bytes of text lines through a pseudo-terminal\n", data.size());
        const TMake grep = [](const std::string& dev) {
            return TSpawn{{"grep", "-m1", "END"}, dev, ""};
        };
        for (unsigned round = 0; round < rounds; ++round) {
            Capture(data, "grep -m1 END", grep, false);
            for (const std::string& cli : clis) {
                const TMake capture = [&](const std::string& dev) {
                    return TSpawn{
                        {cli, "capture", dev, "--until", "END", "--out", "/dev/null"}, "", ""};
                };
                Capture(data, "kavlin-cli capture (" + cli + ")", capture, true);
            }
        }
    }
    if (sendMib > 0) {
        const std::string data = Lines((sendMib << 20) + 128).substr(0, sendMib << 20);
        const std::string file = "/tmp/kavlin-bench-cli-send.txt";
        std::ofstream(file, std::ios::binary) << data;
        std::printf("send: a file of %zu bytes of text lines through a pseudo-terminal\n",
                    data.size());
        const TMake cat = [&](const std::string& dev) { return TSpawn{{"cat", file}, "", dev}; };
        for (unsigned round = 0; round < rounds; ++round) {
            Send(data.size(), "cat FILE > PTY", cat);
            for (const std::string& cli : clis) {
                const TMake send = [&](const std::string& dev) {
                    return TSpawn{{cli, "send", dev, file}, "", ""};
                };
                Send(data.size(), "kavlin-cli send (" + cli + ")", send);
            }
        }
        std::remove(file.c_str());
    }
    return 0;
}
