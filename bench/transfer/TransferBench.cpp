// Goodput of file transfers.
//   kavlin_bench_transfer [--memory MiB] [--paced KiB] [--paced-programs KiB]
//                         [--unpaced MiB] [--ymodem MiB] [--rounds N] [KAVLIN-CLI]
// Defaults: 8 MiB in memory, 128 KiB paced (models), 1024 KiB paced
// (programs; about 95 s a run), 10 MiB unpaced ZMODEM, 1 MiB unpaced YMODEM,
// 3 rounds, the kavlin-cli built beside this program; 0 leaves a part out.
// 1. Model against model in memory (sender and receiver in one thread, no
//    clock waits): the models' own cost per byte, per protocol.
// 2. A pseudo-terminal pair paced as a 115200-baud line (11520 bytes/s, 8N1):
//    the models against lrzsz, both ways, ZMODEM and YMODEM (1024-byte
//    blocks), as a share of the line rate over the whole run and over the
//    data alone (from the far end's first answer to the last block
//    acknowledged or received: rb waits a second before its first 'C' and
//    another after each EOT, which the whole run counts). Random data:
//    ZMODEM escapes 8 of the 256 byte values, so about 96.5 % is its ceiling.
// 3. The programs paced the same way: kavlin-cli on one pseudo-terminal, the
//    lrzsz program on another, a relay thread between them that paces both
//    ways as a 115200-baud line (and lets each side's pseudo-terminal hold
//    at most 4 KiB in the relay, as a driver's queue); the share over the
//    whole run, from kavlin-cli's start to its exit (rb's waits included:
//    hence the 1 MiB default).
// 4. Unpaced, the programs through socat's pseudo-terminals (two hops each):
//    sz -> rz next to `kavlin-cli send --protocol zmodem` -> rz and sz ->
//    `kavlin-cli receive --protocol zmodem`, and the same for YMODEM (sb,
//    rb), round after round so a busy moment of the machine hits all alike;
//    the median of the rounds, from the start of the programs to the end of
//    the sender (kavlin-cli: its exit; lrzsz: socat's), and the share of
//    lrzsz's own pair.
// Figures on a shared, loaded machine are noisy; compare within one run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "PtyPeer.h"
#include "support/Pty.h"
#include "transfer/Xmodem.h"
#include "transfer/Zmodem.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Random(std::size_t n) {
    std::mt19937 rng(42);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

double Seconds(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double InMemory(EXmodemKind kind, const std::string& data) {
    TMemorySource source;
    source.Add({"bench.bin", -1, 0}, data);
    TMemorySink sink;
    TXmodemSender sender(kind, source);
    TXmodemReceiver receiver(kind, sink, "bench.bin");
    const auto t0 = Clock::now();
    std::uint32_t now = 0;
    sender.Start(now);
    receiver.Start(now);
    while (!(sender.Done() && receiver.Done())) {
        const std::string a = sender.TakeOutput();
        const std::string b = receiver.TakeOutput();
        if (!a.empty()) receiver.Receive(a, now);
        if (!b.empty()) sender.Receive(b, now);
        if (a.empty() && b.empty()) {
            now += 10;
            sender.Tick(now);
            receiver.Tick(now);
        }
    }
    const double s = Seconds(t0);
    if (!receiver.Finished()) std::printf("  (failed: %s)\n", receiver.FailureText().c_str());
    return data.size() / s;
}

double ZmodemInMemory(const std::string& data) {
    TMemorySource source;
    source.Add({"bench.bin", -1, 0}, data);
    TMemorySink sink;
    TZmodemSender sender(source);
    TZmodemReceiver receiver(sink);
    const auto t0 = Clock::now();
    std::uint32_t now = 0;
    sender.Start(now);
    receiver.Start(now);
    while (!(sender.Done() && receiver.Done())) {
        const std::string a = sender.TakeOutput();
        const std::string b = receiver.TakeOutput();
        if (!a.empty()) receiver.Receive(a, now);
        if (!b.empty()) sender.Receive(b, now);
        sender.Tick(now);
        receiver.Tick(now);
        if (a.empty() && b.empty()) now += 10;
    }
    const double s = Seconds(t0);
    if (!receiver.Finished()) std::printf("  (failed: %s)\n", receiver.FailureText().c_str());
    return data.size() / s;
}

void Line(const char* what, double bytesPerSecond) {
    std::printf("  %-52s %10.0f KiB/s\n", what, bytesPerSecond / 1024);
}

// Seconds from the far end's first answer (Started) to the last event of
// `end`; 0 when either is missing.
double DataSeconds(const TPeerRun& run, ETransferEvent end) {
    double from = -1, to = -1;
    for (std::size_t i = 0; i < run.Events.size(); ++i) {
        if (run.Events[i].Kind == ETransferEvent::Started && from < 0) from = run.EventSeconds[i];
        if (run.Events[i].Kind == end) to = run.EventSeconds[i];
    }
    return from >= 0 && to > from ? to - from : 0;
}

// A paced run's shares of the line rate: whole run and data alone.
void PacedLine(const std::string& what, bool ok, double bytes, const TPeerRun& run,
               ETransferEvent end, double lineRate) {
    const double data = DataSeconds(run, end);
    std::printf("  %-40s %5.1f %% whole run, %5.1f %% data (%.2f KiB/s)%s\n", what.c_str(),
                100 * bytes / run.Seconds / lineRate, data > 0 ? 100 * bytes / data / lineRate : 0,
                data > 0 ? bytes / data / 1024 : 0, ok ? "" : "  (FAILED)");
}

// A fresh empty folder under dir.
std::string Fresh(const std::string& dir, const std::string& name) {
    fs::remove_all(dir + "/" + name);
    fs::create_directories(dir + "/" + name);
    return dir + "/" + name;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts argv in cwd with stdout and stderr to /dev/null.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Waits for pid (killed after `limit`); true when it exited with 0.
bool Reap(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(300)) {
    const auto until = Clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (Clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One socat between two pseudo-terminals (or a pseudo-terminal named `link`
// and a program); -t: it ends at once after one side did.
std::vector<std::string> Socat(const std::string& left, const std::string& right) {
    return {"socat", "-t", "0.01", left, right};
}

std::string Exec(const std::string& command) {
    return "EXEC:" + command + ",pty,raw,echo=0";
}

// Seconds of one unpaced run; negative when it failed or the file differs.
struct TUnpaced {
    std::string Dir, Cli, File;  // File: the name in Dir/a
    std::string Expected;

    double Check(double seconds, bool ok, const std::string& got) const {
        return ok && ReadAll(got) == Expected ? seconds : -seconds;
    }
    // lrzsz's sender -> lrzsz's receiver: socat runs both in Dir/e.
    double Lrzsz(const std::string& send, const std::string& receive) const {
        const std::string e = Fresh(Dir, "e");
        const auto t0 = Clock::now();
        const bool ok = Reap(Spawn(Socat(Exec(send + " " + Dir + "/a/" + File), Exec(receive)), e));
        return Check(Seconds(t0), ok, e + "/" + File);
    }
    // socat with the link `port` on one side and an lrzsz program in cwd on
    // the other; then `kavlin-cli command port tail...` on the link.
    double RunCli(const std::string& peer, const std::string& cwd, const std::string& command,
                  const std::vector<std::string>& tail, const std::string& got) const {
        const std::string port = Dir + "/port";
        fs::remove(port);
        const pid_t socat = Spawn(Socat("PTY,link=" + port + ",raw,echo=0", Exec(peer)), cwd);
        for (int i = 0; i < 2000 && !fs::exists(port); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::vector<std::string> argv = {Cli, command, port};
        argv.insert(argv.end(), tail.begin(), tail.end());
        const auto t0 = Clock::now();
        const bool ok = Reap(Spawn(argv, Dir));
        const double s = Seconds(t0);
        const bool peerOk = Reap(socat, std::chrono::seconds(ok ? 30 : 1));
        return Check(s, ok && peerOk, got);
    }
    double CliSends(const std::string& protocol, const std::string& receive) const {
        const std::string e = Fresh(Dir, "e");
        return RunCli(receive, e, "send", {"--protocol", protocol, Dir + "/a/" + File},
                      e + "/" + File);
    }
    double CliReceives(const std::string& protocol, const std::string& send) const {
        const std::string e = Fresh(Dir, "e");
        return RunCli(send + " " + Dir + "/a/" + File, e, "receive", {"--protocol", protocol, e},
                      e + "/" + File);
    }
};

// Bytes a line of `rate` bytes/s may carry now: credit grows while bytes
// wait, at most 20 ms of it; an idle line banks nothing.
struct TLinePacer {
    double Rate;
    double Credit = 0;
    Clock::time_point Last = Clock::now();
    std::size_t Allowed(bool waiting) {
        const auto now = Clock::now();
        Credit += std::chrono::duration<double>(now - Last).count() * Rate;
        Last = now;
        Credit = std::min(Credit, waiting ? Rate * 0.02 : 1.0);
        return Credit >= 1 ? static_cast<std::size_t>(Credit) : 0;
    }
};

// kavlin-cli and an lrzsz program on pseudo-terminals of their own, joined by
// a relay thread pacing both ways at `rate` bytes/s.
class TPacedLink {
  public:
    TPacedLink(const std::vector<std::string>& peer, const std::string& cwd, double rate)
        : FRate(rate) {
        FPeer.HoldSlave();
        FCli.HoldSlave();
        const std::string slave = FPeer.SlavePath();
        FPid = fork();
        if (FPid == 0) {
            setsid();
            const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
            dup2(fd, 0);
            dup2(fd, 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            std::vector<char*> args;
            args.reserve(peer.size() + 1);
            for (const auto& a : peer) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        FThread = std::thread([this] { Relay(); });
    }
    ~TPacedLink() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        Stop();
    }
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }
    TPacedLink(const TPacedLink&) = delete;
    TPacedLink& operator=(const TPacedLink&) = delete;
    const std::string& Port() const { return FCli.SlavePath(); }
    bool PeerOk() {
        const bool ok = Reap(FPid, std::chrono::seconds(30));
        FPid = -1;
        return ok;
    }

  private:
    void Relay() {
        const int cli = FCli.MasterFd(), peer = FPeer.MasterFd();
        std::string toPeer, toCli;
        TLinePacer outPace{FRate}, inPace{FRate};
        char buf[4096];
        while (!FStop) {
            pollfd p[2] = {{cli, static_cast<short>(POLLIN | (toCli.empty() ? 0 : POLLOUT)), 0},
                           {peer, static_cast<short>(POLLIN | (toPeer.empty() ? 0 : POLLOUT)), 0}};
            poll(p, 2, 1);
            // The line carries at its rate only; what waits in each program's
            // pseudo-terminal is its output queue.
            const auto move = [&](int from, short revents, std::string& into) {
                if ((revents & POLLIN) == 0 || into.size() >= 4096) return;
                const ssize_t n = read(from, buf, 4096 - into.size());
                if (n > 0) into.append(buf, static_cast<std::size_t>(n));
            };
            move(cli, p[0].revents, toPeer);
            move(peer, p[1].revents, toCli);
            const auto flush = [&](int to, std::string& from, TLinePacer& pace) {
                const std::size_t allowed = std::min(pace.Allowed(!from.empty()), from.size());
                if (allowed == 0) return;
                const ssize_t n = write(to, from.data(), allowed);
                if (n <= 0) return;
                pace.Credit -= static_cast<double>(n);
                from.erase(0, static_cast<std::size_t>(n));
            };
            flush(peer, toPeer, outPace);
            flush(cli, toCli, inPace);
        }
    }

    TPty FCli, FPeer;
    const double FRate;
    pid_t FPid = -1;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// One paced program run: kavlin-cli `command` ... on the link; prints the share.
void PacedProgram(const std::string& what, const std::string& cli, const std::string& command,
                  const std::vector<std::string>& tail, const std::vector<std::string>& peer,
                  const std::string& cwd, const std::string& got, const std::string& expected,
                  double lineRate) {
    TPacedLink link(peer, cwd, lineRate);
    std::vector<std::string> argv = {cli, command, link.Port()};
    argv.insert(argv.end(), tail.begin(), tail.end());
    const auto t0 = Clock::now();
    const bool ok = Reap(Spawn(argv, cwd));
    const double whole = Seconds(t0);
    const bool peerOk = link.PeerOk();
    link.Stop();
    const bool same = ReadAll(got) == expected;
    const double bytes = static_cast<double>(expected.size());
    std::printf("  %-52s %8.2f KiB/s  %5.1f %% of the line%s\n", what.c_str(), bytes / whole / 1024,
                100 * bytes / whole / lineRate, ok && peerOk && same ? "" : "  (FAILED)");
    std::fflush(stdout);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Rounds of named runs; prints each row's median rate and its share of `base`.
void Rounds(const std::vector<std::pair<std::string, std::function<double()>>>& runs,
            unsigned rounds, double bytes) {
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, int> failed;
    for (unsigned r = 0; r < rounds; ++r) {
        for (const auto& [name, run] : runs) {
            const double s = run();
            seconds[name].push_back(s > 0 ? s : -s);
            if (s <= 0) ++failed[name];
        }
    }
    const double base = Median(seconds[runs.front().first]);
    for (const auto& [name, run] : runs) {
        const double s = Median(seconds[name]);
        std::printf(
            "  %-52s %8.3f s %9.0f KiB/s %5.0f %%%s\n", name.c_str(), s, bytes / s / 1024,
            100 * base / s,
            failed[name] ? ("  (" + std::to_string(failed[name]) + " FAILED)").c_str() : "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = 8, pacedKib = 128, programKib = 1024, bigMib = 10, yMib = 1;
    unsigned rounds = 3;
    std::string cli;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto number = [&] { return i + 1 < argc ? std::strtoul(argv[++i], nullptr, 10) : 0; };
        if (a == "--memory") {
            mib = number();
        } else if (a == "--paced") {
            pacedKib = number();
        } else if (a == "--paced-programs") {
            programKib = number();
        } else if (a == "--unpaced") {
            bigMib = number();
        } else if (a == "--ymodem") {
            yMib = number();
        } else if (a == "--rounds") {
            rounds = static_cast<unsigned>(std::max<unsigned long>(1, number()));
        } else {
            cli = a;
        }
    }
    if (cli.empty()) {
        const std::string self = argv[0];
        const std::size_t slash = self.rfind('/');
        cli =
            (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/kavlin-cli";
    }
    cli = fs::absolute(cli).string();  // the runs start in folders of their own
    if (mib != 0) {
        const std::string data = Random(mib << 20);
        std::printf("Model against model in memory, %zu MiB:\n", mib);
        Line("XMODEM (CRC, 128-byte blocks)", InMemory(EXmodemKind::Crc, data));
        Line("XMODEM-1K", InMemory(EXmodemKind::OneK, data));
        Line("YMODEM", InMemory(EXmodemKind::Ymodem, data));
        Line("ZMODEM", ZmodemInMemory(data));
    }

    char pattern[] = "/tmp/kavlin-bench-transfer-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    fs::create_directories(dir + "/a");

    if (pacedKib != 0) {
        const std::string paced = Random(pacedKib << 10);
        std::ofstream(dir + "/a/paced.bin", std::ios::binary) << paced;
        const double lineRate = 11520;  // 115200 baud, ten bits a byte
        std::printf("Paced as a 115200-baud line (%.0f bytes/s), %zu KiB, the models:\n", lineRate,
                    pacedKib);
        TRelayFaults line;
        line.Baud = 115200;
        const auto limit = std::chrono::seconds(300);
        {
            TDiskSource source({dir + "/a/paced.bin"});
            TZmodemSender sender(source);
            const TPeerRun run =
                RunWithPeer(sender, {"rz", "-q", "-b"}, Fresh(dir, "d"), line, limit);
            PacedLine("ZMODEM, our sender -> rz", run.Finished, paced.size(), run,
                      ETransferEvent::FileClosed, lineRate);
        }
        {
            TDiskSink sink(Fresh(dir, "f"));
            TZmodemReceiver receiver(sink);
            const TPeerRun run =
                RunWithPeer(receiver, {"sz", "-q", "-b", "paced.bin"}, dir + "/a", line, limit);
            PacedLine("ZMODEM, sz -> our receiver", run.Finished, paced.size(), run,
                      ETransferEvent::BlockReceived, lineRate);
        }
        {
            TDiskSink sink(Fresh(dir, "h"));
            TXmodemReceiver receiver(EXmodemKind::Ymodem, sink);
            const TPeerRun run =
                RunWithPeer(receiver, {"sb", "-q", "-b", "paced.bin"}, dir + "/a", line, limit);
            PacedLine("YMODEM-1K, sb -> our receiver", run.Finished, paced.size(), run,
                      ETransferEvent::BlockReceived, lineRate);
        }
        {
            TDiskSource source({dir + "/a/paced.bin"});
            TXmodemSender sender(EXmodemKind::Ymodem, source);
            const TPeerRun run =
                RunWithPeer(sender, {"rb", "-q", "-b"}, Fresh(dir, "i"), line, limit);
            PacedLine("YMODEM-1K, our sender -> rb",
                      run.Finished || (run.Failure.empty() && run.PeerStatus == 0), paced.size(),
                      run, ETransferEvent::BlockSent, lineRate);
        }
    }

    if (programKib != 0) {
        const std::string paced = Random(programKib << 10);
        std::ofstream(dir + "/a/prog.bin", std::ios::binary) << paced;
        const double lineRate = 11520;
        std::printf("Paced as a 115200-baud line, %zu KiB, the programs:\n", programKib);
        std::fflush(stdout);
        for (const auto& [protocol, receiver, sender] :
             {std::tuple{"zmodem", "rz", "sz"}, std::tuple{"ymodem", "rb", "sb"}}) {
            const std::string name = std::string(protocol) == "zmodem" ? "ZMODEM" : "YMODEM-1K";
            const std::string e = Fresh(dir, "e");
            PacedProgram(name + ", kavlin-cli send -> " + receiver, cli, "send",
                         {"--protocol", protocol, dir + "/a/prog.bin"}, {receiver, "-q", "-b"}, e,
                         e + "/prog.bin", paced, lineRate);
            const std::string r = Fresh(dir, "r");
            PacedProgram(name + ", " + sender + " -> kavlin-cli receive", cli, "receive",
                         {"--protocol", protocol, r}, {sender, "-q", "-b", dir + "/a/prog.bin"}, r,
                         r + "/prog.bin", paced, lineRate);
        }
    }
    if (bigMib != 0 || yMib != 0) {
        std::printf(
            "Unpaced, the programs through socat's pseudo-terminals, median of %u rounds "
            "(share of lrzsz's own pair):\n",
            rounds);
    }
    if (bigMib != 0) {
        const std::string big = Random(bigMib << 20);
        std::ofstream(dir + "/a/big.bin", std::ios::binary) << big;
        const TUnpaced u{dir, cli, "big.bin", big};
        std::printf(" ZMODEM, %zu MiB:\n", bigMib);
        Rounds({{"sz -> rz", [&] { return u.Lrzsz("sz -q -b", "rz -q -b"); }},
                {"kavlin-cli send -> rz", [&] { return u.CliSends("zmodem", "rz -q -b"); }},
                {"sz -> kavlin-cli receive", [&] { return u.CliReceives("zmodem", "sz -q -b"); }}},
               rounds, static_cast<double>(big.size()));
    }
    if (yMib != 0) {
        const std::string small = Random(yMib << 20);
        std::ofstream(dir + "/a/small.bin", std::ios::binary) << small;
        const TUnpaced u{dir, cli, "small.bin", small};
        std::printf(" YMODEM, %zu MiB:\n", yMib);
        Rounds({{"sb -> rb", [&] { return u.Lrzsz("sb -q -b", "rb -q -b"); }},
                {"kavlin-cli send -> rb", [&] { return u.CliSends("ymodem", "rb -q -b"); }},
                {"sb -> kavlin-cli receive", [&] { return u.CliReceives("ymodem", "sb -q -b"); }}},
               rounds, static_cast<double>(small.size()));
    }
    fs::remove_all(dir);
    return 0;
}
