#include "PtyPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

std::uint32_t NowMs() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

namespace {

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct TRelay {
    std::uint64_t CorruptEvery = 0, DropEvery = 0, Skip = 0, Max = 0;
    std::uint64_t Count = 0, Spoilt = 0;
    std::string Pass(const std::string& in) {
        if (CorruptEvery == 0 && DropEvery == 0) return in;
        std::string out;
        out.reserve(in.size());
        for (char c : in) {
            ++Count;
            const bool may = Count > Skip && (Max == 0 || Spoilt < Max);
            if (may && DropEvery != 0 && Count % DropEvery == 0) {
                ++Spoilt;
                continue;
            }
            if (may && CorruptEvery != 0 && Count % CorruptEvery == 0) {
                ++Spoilt;
                c = static_cast<char>(c ^ 0x24);
            }
            out += c;
        }
        return out;
    }
};

// Bytes a line of `baud` may carry now: credit grows with time while bytes
// wait, at most 20 ms of it (a late wake-up catches up a little); a line that
// idles banks nothing (Idle), so a pause in the protocol costs its time.
struct TPacer {
    double Rate = 0;  // bytes per second; 0: no pacing
    double Credit = 0;
    std::chrono::steady_clock::time_point Last = std::chrono::steady_clock::now();
    std::size_t Allowed(std::size_t want) {
        if (Rate == 0) return want;
        const auto now = std::chrono::steady_clock::now();
        Credit += std::chrono::duration<double>(now - Last).count() * Rate;
        Last = now;
        Credit = std::min(Credit, std::max(16.0, Rate * 0.02));
        return std::min(want, static_cast<std::size_t>(Credit));
    }
    void Used(std::size_t n) {
        if (Rate != 0) Credit -= static_cast<double>(n);
    }
    // Nothing waited to go since the last call.
    void Idle() {
        Allowed(0);
        Credit = std::min(Credit, 1.0);
    }
};

}  // namespace

TPeerRun RunWithPeer(TTransfer& model, const std::vector<std::string>& argv, const std::string& cwd,
                     TRelayFaults faults, std::chrono::milliseconds limit) {
    TPeerRun run;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::abort();
    }
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    const std::string logPath = cwd + "/.peer-stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        // A session of its own but no controlling terminal: when a
        // controlling process exits, the terminal is hung up and the bytes
        // it wrote last are thrown away.
        setsid();
        dup2(slave, 0);
        dup2(slave, 1);
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) dup2(log, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The slave stays open here too: when the peer exits, the last bytes it
    // wrote are still read from the master (a closed slave may lose them).
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    TRelay toPeer, toModel;
    TRelay& forth = faults.ToPeer ? toPeer : toModel;
    TRelay& back = faults.ToPeer ? toModel : toPeer;
    forth.CorruptEvery = faults.CorruptEvery;
    forth.DropEvery = faults.DropEvery;
    forth.Skip = faults.Skip;
    back.CorruptEvery = faults.BackCorruptEvery;
    back.DropEvery = faults.BackDropEvery;
    back.Skip = faults.BackSkip;
    back.Max = faults.BackMax;
    TPacer paceOut, paceIn;
    paceOut.Rate = paceIn.Rate = faults.Baud / 10.0;
    const auto start = std::chrono::steady_clock::now();
    model.Start(NowMs());
    std::string out;
    bool peerGone = false;
    int status = 0;
    auto peerGoneAt = start;
    char buf[65536];
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        if (now - start > limit) {
            model.Cancel(NowMs());
            break;
        }
        if (!peerGone && waitpid(pid, &status, WNOHANG) == pid) {
            peerGone = true;
            peerGoneAt = now;
        }
        if (model.Done() && out.empty() && peerGone) break;
        // A peer that ended leaves the model a little while to see its last bytes.
        if (peerGone && now - peerGoneAt > std::chrono::milliseconds(faults.AfterPeerMs)) break;
        if (peerGone) {
            // Nobody reads the line any more: what the model writes goes
            // nowhere, as on a serial line whose far end went away.
            model.TakeOutput();
            out.clear();
        } else if (out.size() < 16384) {
            out += toPeer.Pass(model.TakeOutput());
        }
        if (out.empty()) paceOut.Idle();
        const std::size_t canOut = paceOut.Allowed(out.size());
        const std::size_t canIn = paceIn.Allowed(sizeof buf);
        const bool paced = faults.Baud != 0 && (canOut == 0 || canIn == 0);
        // Wake when the model's held-back output is due (a sender's turnaround).
        int wait = paced ? 1 : 10;
        if (std::uint32_t due = 0; model.ReleaseDue(due)) {
            wait = std::clamp(static_cast<int>(static_cast<std::int32_t>(due - NowMs())), 0, wait);
        }
        pollfd p{master,
                 static_cast<short>((canIn == 0 ? 0 : POLLIN) | (canOut == 0 ? 0 : POLLOUT)), 0};
        poll(&p, 1, wait);
        if (canIn != 0 && (p.revents & POLLIN) == 0) paceIn.Idle();
        if (p.revents & POLLIN) {
            const ssize_t n = read(master, buf, canIn);
            if (n > 0) paceIn.Used(static_cast<std::size_t>(n));
            if (n > 0) {
                const std::string in = toModel.Pass(std::string(buf, static_cast<std::size_t>(n)));
                model.Receive(in, NowMs());
            }
        }
        if (canOut != 0 && (p.revents & POLLOUT)) {
            const ssize_t n = write(master, out.data(), canOut);
            if (n > 0) {
                paceOut.Used(static_cast<std::size_t>(n));
                out.erase(0, static_cast<std::size_t>(n));
            }
        }
        if (p.revents & (POLLHUP | POLLERR)) {
            if (!peerGone) {
                // The slave is closed but the peer may still be ending.
                poll(nullptr, 0, 5);
            }
            out.clear();
        }
        model.Tick(NowMs());
        auto ev = model.TakeEvents();
        run.Events.insert(run.Events.end(), ev.begin(), ev.end());
        run.EventSeconds.resize(run.Events.size(), Since(start));
        if (model.Done() && out.empty() && !peerGone) {
            // Give the peer time to end; a peer that hangs is killed below.
            const auto waitStart = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - waitStart < std::chrono::seconds(10)) {
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    peerGone = true;
                    break;
                }
                pollfd q{master, POLLIN, 0};
                poll(&q, 1, 10);
                if (q.revents & POLLIN) {
                    if (read(master, buf, sizeof buf) <= 0) poll(nullptr, 0, 5);
                } else if (q.revents & (POLLHUP | POLLERR)) {
                    poll(nullptr, 0, 5);
                }
                model.Tick(NowMs());
                const std::string more = model.TakeOutput();
                if (!more.empty()) (void)!write(master, more.data(), more.size());
            }
            break;
        }
    }
    if (!peerGone) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.PeerStatus = -1;
    } else {
        run.PeerStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(master);
    close(slave);
    auto ev = model.TakeEvents();
    run.Events.insert(run.Events.end(), ev.begin(), ev.end());
    run.EventSeconds.resize(run.Events.size(), Since(start));
    run.Finished = model.Finished();
    run.Failure = model.FailureText();
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream log(logPath);
    run.PeerLog.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    std::remove(logPath.c_str());
    return run;
}
