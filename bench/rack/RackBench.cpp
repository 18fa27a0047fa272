// kavlin-cli linktest over many ports in one process, against one port alone:
// pseudo-terminal pairs whose masters one device thread of this program
// echoes, `kavlin-cli linktest --interval MS --duration S --json PORT...`
// run on their slaves.
//
//   kavlin_bench_rack [--ports N] [--interval MS] [--seconds S] [--rounds R]
//                     [--ser2net] [KAVLIN-CLI]
//
// Defaults: 64 ports, 20 ms, 20 s, one round; the kavlin-cli built beside
// this program. --ser2net: the ports are served by one ser2net (RFC 2217,
// each device on a TCP port of its own, as a farm's exporter serves a rack)
// and kavlin-cli tests the network ports. Each round runs one port alone, then all N together, and
// prints for each: the child's CPU time as a share of one core over its wall
// time (user + system, from wait4), and the per-port delay figures (median
// over the ports of their avg, p50, p99 and max, in ms; worst max), probes
// out and lost. The device thread's own CPU is not counted (it is this
// program's), but its delay is in every figure, alone and together alike.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Pty.h"
#include "support/Ser2net.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Echoes every master back to itself, one thread for all.
class TEchoes {
  public:
    explicit TEchoes(const std::vector<std::unique_ptr<TPty>>& pty) : FPty(pty) {
        FThread = std::thread([this] { Run(); });
    }
    ~TEchoes() {
        FStop = true;
        FThread.join();
    }

  private:
    void Run() {
        std::vector<pollfd> fds;
        for (const auto& p : FPty) fds.push_back({p->MasterFd(), POLLIN, 0});
        char buf[4096];
        while (!FStop) {
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            bool idle = false;
            for (pollfd& f : fds) {
                if ((f.revents & POLLIN) == 0) {
                    idle = idle || f.revents != 0;  // no slave open yet
                    continue;
                }
                const ssize_t n = read(f.fd, buf, sizeof buf);
                for (ssize_t done = 0; n > 0 && done < n;) {
                    const ssize_t w = write(f.fd, buf + done, static_cast<std::size_t>(n - done));
                    if (w <= 0) break;
                    done += w;
                }
            }
            if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    const std::vector<std::unique_ptr<TPty>>& FPty;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

struct TRun {
    double CpuShare = 0;  // of one core
    double Wall = 0;
    std::vector<nlohmann::json> Ports;
};

TRun RunCli(const std::string& cli, const std::vector<std::string>& ports, unsigned intervalMs,
            double seconds) {
    std::vector<std::string> args = {cli,          "linktest",
                                     "--interval", std::to_string(intervalMs),
                                     "--duration", std::to_string(seconds),
                                     "--json"};
    args.insert(args.end(), ports.begin(), ports.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char outName[] = "/tmp/kavlin-bench-rack-XXXXXX";
    const int out = mkstemp(outName);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto start = Clock::now();
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    TRun r;
    r.Wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.CpuShare = cpu / r.Wall;
    lseek(out, 0, SEEK_SET);
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(out);
    unlink(outName);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("port")) r.Ports.push_back(j);
    }
    if (WEXITSTATUS(status) > 1)
        std::fprintf(stderr, "kavlin-cli ended with %d\n", WEXITSTATUS(status));
    return r;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Print(const char* label, const TRun& r) {
    std::vector<double> avg, p50, p99, max;
    double worst = 0;
    long long out = 0, lost = 0;
    for (const nlohmann::json& p : r.Ports) {
        out += p.value("out", 0LL);
        lost += p.value("lost", 0LL);
        const auto num = [&](const char* k) { return p[k].is_number() ? p[k].get<double>() : 0.0; };
        avg.push_back(num("delay_ms_avg"));
        p50.push_back(num("delay_ms_p50"));
        p99.push_back(num("delay_ms_p99"));
        max.push_back(num("delay_ms_max"));
        worst = std::max(worst, num("delay_ms_max"));
    }
    std::printf(
        "%-10s ports %3zu  CPU %5.2f %% of a core  delay ms (median over ports): avg %.1f  p50 "
        "%.1f  p99 %.1f  max %.1f  worst max %.0f  probes %lld lost %lld\n",
        label, r.Ports.size(), r.CpuShare * 100, Median(avg), Median(p50), Median(p99), Median(max),
        worst, out, lost);
    std::fflush(stdout);
}

}  // namespace

static int Bench(int argc, char** argv) {
    std::size_t ports = 64;
    unsigned interval = 20;
    double seconds = 20;
    int rounds = 1;
    bool ser2net = false;
    std::string cli;
    {
        std::string self = argv[0];
        cli = self.substr(0, self.rfind('/') + 1) + "../bin/kavlin-cli";
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--ports" && more) {
            ports = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--interval" && more) {
            interval = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--seconds" && more) {
            seconds = std::strtod(argv[++i], nullptr);
        } else if (a == "--rounds" && more) {
            rounds = std::atoi(argv[++i]);
        } else if (a == "--ser2net") {
            ser2net = true;
        } else {
            cli = a;
        }
    }
    if (access(cli.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "kavlin-cli not found at %s\n", cli.c_str());
        return 2;
    }
    std::vector<std::unique_ptr<TPty>> pty;
    for (std::size_t i = 0; i < ports; ++i) pty.push_back(std::make_unique<TPty>());
    TEchoes echoes(pty);
    std::vector<std::string> names;
    names.reserve(pty.size());
    for (const auto& p : pty) names.push_back(p->SlavePath());
    std::unique_ptr<TSer2net> server;
    if (ser2net) {
        for (const auto& p : pty) p->HoldSlave();  // the server opens and closes the devices
        server = std::make_unique<TSer2net>(names);
        if (!server->Ok()) {
            std::fprintf(stderr, "%s\n", server->Problem().c_str());
            return 2;
        }
        for (std::size_t i = 0; i < names.size(); ++i) names[i] = server->Rfc2217Url(i);
    }
    std::printf("kavlin-cli linktest, %u ms interval, %.0f s per run, %s%s\n", interval, seconds,
                cli.c_str(), ser2net ? ", ports served by one ser2net (RFC 2217)" : "");
    for (int round = 0; round < rounds; ++round) {
        Print("one port", RunCli(cli, {names.front()}, interval, seconds));
        Print("all ports", RunCli(cli, names, interval, seconds));
    }
    return 0;
}

int main(int argc, char** argv) {
    try {
        return Bench(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kavlin_bench_rack: %s\n", e.what());
        return 2;
    }
}
