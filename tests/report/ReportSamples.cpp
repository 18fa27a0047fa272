/*
 * Builds the fixed port results that report tests compare against, and starts outside programs and
 * collects what they print. Figures fills in the numbers common to opened ports, Samples adds what
 * sets each case apart, and SampleResults drops the labels but keeps the order. Tests pick results
 * by index and by test number, so a new sample belongs at the end. RunTool shares nothing with the
 * samples: it spawns a child, reads its output to the end and only then waits for it.
 */
#include "ReportSamples.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// POSIX leaves this declaration to the program; RunTool passes it on so that the child inherits
// the environment.
extern char** environ;

using namespace std::chrono_literals;

TRunInfo SampleRun() {
    TRunInfo run;
    run.HostName = "rack-3";
    run.Started = std::chrono::system_clock::time_point(1797436800s);  // 2026-12-16T16:00:00Z
    run.Duration = 12.5s;
    run.Settings = {{"interval_ms", "50"}, {"count", "200"}, {"max_loss_percent", "1"}};
    return run;
}

namespace {

// The loss is given, not computed, so it has to agree with out and in: 200 sent and 195 back is 5
// / 200 = 2.5 %.
TPortResult Figures(std::string port, std::int64_t out, std::int64_t in, double loss) {
    TPortResult p;
    p.Port = std::move(port);
    p.Opened = true;
    p.Out = out;
    p.In = in;
    p.LossPercent = loss;
    // Without answers there is nothing to measure, so the delays and the jitter stay unset, which
    // is not the same as 0.
    if (in > 0) {
        p.DelayAvgMs = 4;
        p.DelayP50Ms = 4;
        p.DelayP99Ms = 9;
        p.DelayMaxMs = 12;
        p.JitterMs = 0.75;
    }
    p.Started = SampleRun().Started + 1s;
    p.Duration = 10.25s;
    return p;
}

}  // namespace

std::vector<TSample> Samples() {
    std::vector<TSample> s;
    {
        TPortResult p = Figures("/dev/ttyUSB0", 200, 200, 0);
        p.ErrorCounts = TPortErrorCounts{1, 2, 3, 4, 5};
        s.push_back({"Passed", p, "/dev/ttyUSB0"});
    }
    {
        TPortResult p = Figures("/dev/ttyUSB1", 200, 195, 2.5);
        p.LimitsMissed = {{"loss", "--max-loss", 1, 2.5, "%"}};
        s.push_back({"LossMissed", p, "/dev/ttyUSB1"});
    }
    {
        TPortResult p = Figures("/dev/ttyUSB2", 200, 0, 100);
        p.LimitsMissed = {{"loss", "--max-loss", 1, 100, "%"},
                          {"delay max", "--max-delay", 100, std::nullopt, "ms"}};
        s.push_back({"TwoMissedOneWithoutFigure", p, "/dev/ttyUSB2"});
    }
    {
        // Figures is not used here, so Opened, the counters and the delays keep their defaults.
        TPortResult p;
        p.Port = "/dev/ttyACM9";
        p.Error = "Cannot open /dev/ttyACM9: No such file or directory";
        p.Duration = 0.002s;
        s.push_back({"NotOpened", p, "/dev/ttyACM9"});
    }
    {
        // Opened and with figures, yet with an error: 1 of 80 lost is 1.25 %.
        TPortResult p = Figures("/dev/ttyUSB3", 80, 79, 1.25);
        p.Error = "Device vanished";
        s.push_back({"BrokeOff", p, "/dev/ttyUSB3"});
    }
    {
        TPortResult p = Figures("rack<1> & \"a\" 'b' #2 \\c", 10, 10, 0);
        s.push_back({"MarkupInName", p, "rack<1> & \"a\" 'b' #2 \\c"});
    }
    {
        // A hex escape takes in every hex digit that follows; "[" and "z" are none, so they end
        // the escapes before them.
        TPortResult p = Figures(std::string("esc\x1b[31m\x01z\x7f\xff\xfe\xc3\xa9"), 10, 10, 0);
        s.push_back({"ControlAndBadBytes", p, "esc\\x1B[31m\\x01z\\x7F\\xFF\\xFE\xc3\xa9"});
    }
    {
        TPortResult p;
        p.Port = "tab\there\nline2";
        p.Error = std::string("open failed: <\x02> & \"quoted\"\nsecond line\r");
        s.push_back({"NewlineInNameAndError", p, "tab\there\nline2"});
    }
    return s;
}

std::vector<TPortResult> SampleResults() {
    const std::vector<TSample> samples = Samples();
    std::vector<TPortResult> r;
    r.reserve(samples.size());
    for (const TSample& s : samples) r.push_back(s.Result);
    return r;
}

bool HaveTool(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

TToolRun RunTool(const std::vector<std::string>& argv, const std::string& inputFile) {
    TToolRun result;
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies that dup2 makes
    // on 1 and 2 stay open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, 0, inputFile.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds this end open, the read loop below would never see the end of the
    // output.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        result.Output = "cannot start " + argv[0];
        return result;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.Output.append(buf, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    // Waiting comes after reading: a child blocked on a full pipe would never exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is given as a shell does: signal 9 becomes 137.
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
