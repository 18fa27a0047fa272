// The tap against socat relaying the same two pseudo-terminal pairs, in one
// run of this program. This program plays the device on one pair's master
// and the host on the other's; the relay between the two slaves is either
//
//   kavlin-cli tap DEV HOST   (timeline printed to a file, read for gap notes)
//   the same, the timeline to /dev/null ("tap-null": what printing to a
//             file costs, every line still made)
//   socat DEV,rawer HOST,rawer
//
// and, as the floor, "direct": a byte through one pseudo-terminal pair with
// nothing in between (master to slave, read by this program).
//
// Figures, per relay:
//   ping      one byte at a time, the next once the last arrived: latency
//             per direction (median, p99), 2000 samples each
//   paced     a byte every 86.8 us (115200 baud, 8N1) for 1 s per
//             direction: each byte's latency from its write to its arrival
//   flood     both directions at once as fast as the relay takes them:
//             MB/s each way (every byte checked), and the relay's CPU
//             seconds per forwarded MB (from /proc/PID/stat). socat stops
//             reading while it cannot write; the tap reads on and queues up
//             to 64 MiB per direction, so a flood larger than that which the
//             far side takes more slowly than it arrives ends in a marked gap
//             (printed below the figures)
//
//   kavlin_bench_tap [MiB each way for the flood] [NAME=PATH ...]   (default 64)
//
// Each NAME=PATH runs one more tap relay, PATH being another build's
// kavlin-cli (a build from before a change, measured in the same run).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Pty.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

struct TStats {
    double Median = 0, P99 = 0;
    std::size_t Count = 0;
};

TStats Stats(std::vector<double> v) {
    TStats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.Count = v.size();
    s.Median = v[v.size() / 2];
    s.P99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    return s;
}

bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}

// True once a program holds the slave open (the master stops hanging up).
bool WaitHeld(int master, std::chrono::seconds t = std::chrono::seconds(10)) {
    const auto until = Clock::now() + t;
    while (Clock::now() < until) {
        pollfd p{master, 0, 0};
        if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void Drain(int fd) {
    char buf[65536];
    while (WaitReadable(fd, 50))
        if (read(fd, buf, sizeof buf) <= 0) break;
}

// One end that writes and one that reads a direction.
struct TPath {
    int From;
    int To;
};

std::vector<double> Ping(TPath p, int samples) {
    std::vector<double> out;
    char c = 0;
    for (int i = 0; i < samples + 50; ++i) {
        c = static_cast<char>(i);
        const auto t0 = Clock::now();
        if (write(p.From, &c, 1) != 1) break;
        if (!WaitReadable(p.To, 2000)) break;
        char r = 0;
        if (read(p.To, &r, 1) != 1) break;
        if (i >= 50) out.push_back(Us(Clock::now() - t0));
    }
    return out;
}

std::vector<double> Paced(TPath p, double seconds) {
    const auto step = std::chrono::nanoseconds(86806);  // 10 bits at 115200
    const std::size_t n = static_cast<std::size_t>(seconds * 11520);
    std::vector<Clock::time_point> sent(n), got(n);
    std::thread reader([&] {
        std::size_t k = 0;
        char buf[4096];
        while (k < n && WaitReadable(p.To, 2000)) {
            const ssize_t r = read(p.To, buf, sizeof buf);
            if (r <= 0) break;
            const auto now = Clock::now();
            for (ssize_t i = 0; i < r && k < n; ++i) got[k++] = now;
        }
        for (; k < n; ++k) got[k] = Clock::time_point::max();
    });
    const auto start = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        // Slept, not spun: on a small machine a spinning writer would take
        // the core the relay needs.
        std::this_thread::sleep_until(start + step * static_cast<long>(i));
        const char c = static_cast<char>(i);
        sent[i] = Clock::now();
        if (write(p.From, &c, 1) != 1) break;
    }
    reader.join();
    std::vector<double> out;
    for (std::size_t i = 0; i < n; ++i)
        if (got[i] != Clock::time_point::max()) out.push_back(Us(got[i] - sent[i]));
    return out;
}

double CpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), {});
    const std::size_t close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(all.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct TFlood {
    double MBps[2] = {0, 0};
    bool Intact[2] = {false, false};
    std::size_t Got[2] = {0, 0};
    double CpuPerMB = 0;
};

// Both directions at once, `bytes` each way; every byte is checked.
TFlood Flood(TPath down, TPath up, std::size_t bytes, pid_t relay) {
    TFlood f;
    const double cpu0 = relay > 0 ? CpuSeconds(relay) : 0;
    const auto pattern = [](std::size_t i, int dir) {
        return static_cast<char>((i * 7 + static_cast<std::size_t>(dir) * 13) & 0xFF);
    };
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    Clock::time_point done[2];
    for (int d = 0; d < 2; ++d) {
        const TPath p = d == 0 ? down : up;
        threads.emplace_back([&, p, d] {
            std::string block(65536, '\0');
            for (std::size_t sent = 0; sent < bytes;) {
                const std::size_t n = std::min(block.size(), bytes - sent);
                for (std::size_t i = 0; i < n; ++i) block[i] = pattern(sent + i, d);
                std::size_t off = 0;
                while (off < n) {
                    const ssize_t w = write(p.From, block.data() + off, n - off);
                    if (w > 0) {
                        off += static_cast<std::size_t>(w);
                    } else {
                        pollfd q{p.From, POLLOUT, 0};
                        poll(&q, 1, 100);
                    }
                }
                sent += n;
            }
        });
        threads.emplace_back([&, p, d] {
            std::size_t got = 0;
            bool intact = true;
            char buf[65536];
            while (got < bytes && WaitReadable(p.To, 5000)) {
                const ssize_t r = read(p.To, buf, sizeof buf);
                if (r <= 0) continue;
                for (ssize_t i = 0; i < r; ++i)
                    intact = intact && buf[i] == pattern(got + static_cast<std::size_t>(i), d);
                got += static_cast<std::size_t>(r);
            }
            done[d] = Clock::now();
            f.Got[d] = got;
            f.Intact[d] = intact && got == bytes;
        });
    }
    for (std::thread& t : threads) t.join();
    for (int d = 0; d < 2; ++d)
        f.MBps[d] = static_cast<double>(bytes) / 1e6 /
                    std::chrono::duration<double>(done[d] - start).count();
    if (relay > 0)
        f.CpuPerMB = (CpuSeconds(relay) - cpu0) / (2.0 * static_cast<double>(bytes) / 1e6);
    return f;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return pid;
}

void End(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

void Report(const char* relay, const char* what, const TStats& down, const TStats& up) {
    std::printf(
        "%-10s %-7s A>B median %7.1f us  p99 %7.1f us   B>A median %7.1f us  p99 %7.1f us"
        "   (%zu/%zu samples)\n",
        relay, what, down.Median, down.P99, up.Median, up.P99, down.Count, up.Count);
}

// The gap notes of the tap's timeline: bytes it dropped because the far
// side's queue held its limit (a flood faster than the far side takes it).
std::string GapNotes(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    unsigned long long notes = 0, bytes = 0;
    while (std::getline(f, line)) {
        const std::size_t at = line.find(" bytes not passed on");
        if (at == std::string::npos) continue;
        ++notes;
        const std::size_t start = line.rfind(' ', at - 1);
        bytes += std::stoull(line.substr(start + 1, at - start - 1));
    }
    if (notes == 0) return {};
    return "           the tap marked " + std::to_string(notes) + " gaps, " +
           std::to_string(bytes) + " bytes not passed on\n";
}

void RunRelay(const char* name, const std::vector<std::string>& args, std::size_t floodBytes,
              const std::string& out = "/dev/null") {
    TPty device, host;
    std::vector<std::string> a = args;
    for (std::string& s : a) {
        if (s == "DEV") s = device.SlavePath();
        if (s == "HOST") s = host.SlavePath();
        if (s == "DEV,rawer") s = device.SlavePath() + ",rawer";
        if (s == "HOST,rawer") s = host.SlavePath() + ",rawer";
    }
    const pid_t pid = Spawn(a, out);
    if (pid <= 0 || !WaitHeld(device.MasterFd()) || !WaitHeld(host.MasterFd())) {
        std::printf("%-10s could not start\n", name);
        End(pid);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const TPath down{device.MasterFd(), host.MasterFd()};
    const TPath up{host.MasterFd(), device.MasterFd()};
    Report(name, "ping", Stats(Ping(down, 2000)), Stats(Ping(up, 2000)));
    Drain(host.MasterFd());
    Drain(device.MasterFd());
    Report(name, "paced", Stats(Paced(down, 1.0)), Stats(Paced(up, 1.0)));
    Drain(host.MasterFd());
    Drain(device.MasterFd());
    const TFlood f = Flood(down, up, floodBytes, pid);
    std::printf("%-10s flood   A>B %6.1f MB/s %s   B>A %6.1f MB/s %s   CPU %.4f s per MB\n", name,
                f.MBps[0], f.Intact[0] ? "intact" : "SHORT", f.MBps[1],
                f.Intact[1] ? "intact" : "SHORT", f.CpuPerMB);
    if (!f.Intact[0] || !f.Intact[1]) {
        std::printf("%-10s         received %zu and %zu of %zu bytes\n", name, f.Got[0], f.Got[1],
                    floodBytes);
    }
    End(pid);
    if (out != "/dev/null") {
        std::fputs(GapNotes(out).c_str(), stdout);
        std::remove(out.c_str());
    }
}

// One pair, nothing in between: the master writes, this program reads the slave.
void RunDirect() {
    TPty a;
    const int slave = open(a.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    const TPath down{a.MasterFd(), slave};
    const TPath up{slave, a.MasterFd()};
    Report("direct", "ping", Stats(Ping(down, 2000)), Stats(Ping(up, 2000)));
    close(slave);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const std::size_t bytes = (mib ? mib : 64) << 20;
    std::printf("Tap vs socat between two pseudo-terminal pairs; flood %zu MiB each way\n",
                bytes >> 20);
    RunDirect();
    char dir[] = "/tmp/kavlin-bench-tap-XXXXXX";
    const std::string timeline = std::string(mkdtemp(dir)) + "/timeline.txt";
    RunRelay("kavlin-tap", {KAVLIN_CLI, "tap", "DEV", "HOST"}, bytes, timeline);
    RunRelay("tap-null", {KAVLIN_CLI, "tap", "DEV", "HOST"}, bytes);
    for (int i = 2; i < argc; ++i) {
        const std::string other = argv[i];
        const std::size_t eq = other.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::printf("%s: not NAME=PATH\n", other.c_str());
            continue;
        }
        RunRelay(other.substr(0, eq).c_str(), {other.substr(eq + 1), "tap", "DEV", "HOST"}, bytes,
                 timeline);
    }
    rmdir(dir);
    RunRelay("socat", {"socat", "DEV,rawer", "HOST,rawer"}, bytes);
    return 0;
}
