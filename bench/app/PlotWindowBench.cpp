// End to end: a pseudo-terminal floods the real window (offscreen) with
// numeric lines ("s0:12.5,s1:-3.25,s2:7\r\n", N series), once with the Plot
// panel hidden and once shown. For each run it reports the lines per second
// until the receive view was handed every byte, and, shown, the seconds until
// the plot recorded every line; the largest backlog the receive store held
// (read every millisecond) and the bytes it dropped when full; the longest
// stretch the UI thread was busy (the longest gap between firings of a 1 ms
// timer, less 1 ms, and how much of it the UI thread itself ran), the UI
// thread's CPU seconds (and those of the port's event thread and the plot's
// own thread), the plot's frames per second, and the bytes the plot's
// history holds per sample.
//
// Usage: kavlin_bench_plot_window [megabytes] [series] [history]
//        (run with QT_QPA_PLATFORM=offscreen; defaults 8 MB, 3 series)
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>

#include "app/ErrorBox.h"
#include "app/Kavlin.h"
#include "app/PlotPanel.h"
#include "plotview/PlotWidget.h"
#include "settings/ProgramPath.h"
#include "support/Pty.h"

namespace {

// CPU seconds of this process' threads by name (kavlin-port, kavlin-plot, ...).
std::map<std::string, double> ThreadTimes() {
    std::map<std::string, double> times;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return times;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        std::getline(in, line);
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        double user = 0, system = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) user = std::atof(field.c_str());
            if (i == 15) system = std::atof(field.c_str());
        }
        times[name] += (user + system) / tick;
    }
    closedir(dir);
    return times;
}

double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Lines of `series` named values; returns the data and counts the lines.
std::string NumericLines(std::size_t size, int series, std::size_t& lines) {
    std::mt19937 rng(1);
    std::string out;
    out.reserve(size + 512);
    lines = 0;
    char field[64];
    while (out.size() < size) {
        for (int s = 0; s < series; ++s) {
            std::snprintf(field, sizeof field, "%ss%d:%.3f", s ? "," : "", s,
                          double(int(rng() % 200000) - 100000) / 1000.0);
            out += field;
        }
        out += "\r\n";
        ++lines;
    }
    return out;
}

// Counts the bytes the session hands out (the receive view gets each chunk
// in the same fan-out, before this listener).
struct TByteCounter : TSessionConsumer {
    std::size_t Bytes = 0;
    std::size_t Lost = 0;  // dropped by a full receive store
    void OnChunk(std::string_view b, TSessionTime) override { Bytes += b.size(); }
    void OnEvent(const TSessionEvent& e) override {
        if (e.Kind == TSessionEvent::TKind::RxGap) Lost += e.Lost;
    }
};

void Run(TKavlin* w, const std::string& data, std::size_t lines, int series, bool plot) {
    if (plot != w->PlotPanel().isVisible()) w->ShowHidePlot();
    w->PlotPanel().ClearClick();
    w->Memo1DblClick();  // clears the receive view
    TPty pty;
    w->Port().SetPort(pty.SlavePath());
    w->Button1Click();
    QApplication::processEvents();
    TByteCounter received;
    w->Session().Subscribe(&received);

    double longest = 0, longestCpu = 0;
    std::size_t backlog = 0;
    double lastCpu = ThreadCpu();
    QElapsedTimer tick;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest = std::max(longest, tick.nsecsElapsed() / 1e6 - 1.0);
        // The UI thread's own run time in that gap (a descheduled thread on
        // a loaded machine makes a long gap but no run time).
        const double cpu = ThreadCpu();
        longestCpu = std::max(longestCpu, (cpu - lastCpu) * 1000);
        backlog = std::max(backlog, w->Port().InputCount());
        lastCpu = cpu;
        tick.restart();
    });
    const std::uint64_t frames0 = w->PlotPanel().Plot().Frames();
    QElapsedTimer clock;
    clock.start();
    probe.start();
    tick.start();
    lastCpu = ThreadCpu();
    const double uiCpu0 = lastCpu;
    const std::map<std::string, double> threads0 = ThreadTimes();
    std::thread feeder([&] {
        for (std::size_t i = 0; i < data.size(); i += 65536) pty.Send(data.substr(i, 65536));
    });
    double seconds = 0;
    double viewSeconds = 0;
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, [&] {
        const bool viewDone = received.Bytes + received.Lost >= data.size();
        if (viewDone && viewSeconds == 0) viewSeconds = clock.nsecsElapsed() / 1e9;
        const bool plotDone = !plot || received.Lost > 0 || [&] {
            TPlotFeed& feed = w->PlotPanel().Feed();
            const std::shared_lock<std::shared_mutex> hold(feed.Lock());
            return feed.Recorder().Counts().DataLines + feed.Recorder().Counts().CutLines >=
                       lines ||
                   (viewDone && feed.Backlog() == 0 && feed.BehindBytes() > 0);
        }();
        if ((viewDone && plotDone) || clock.elapsed() > 300000) {
            seconds = clock.nsecsElapsed() / 1e9;
            loop.quit();
        }
    });
    check.start();
    loop.exec();
    probe.stop();
    feeder.join();
    std::map<std::string, double> threads = ThreadTimes();
    const auto cpuOf = [&](const char* name) {
        const auto before = threads0.find(name);
        return threads[name] - (before == threads0.end() ? 0.0 : before->second);
    };
    const double frames = double(w->PlotPanel().Plot().Frames() - frames0);
    std::printf(
        "%2d series, plot %-5s %5.1f MB, view %7.0f lines/s (%.1f MB/s), store backlog at most "
        "%.1f MB, UI gap at most %.0f ms (ran %.0f ms of it), UI CPU %.2f s",
        series, plot ? "shown" : "hidden", double(data.size()) / 1e6, double(lines) / viewSeconds,
        double(data.size()) / 1e6 / viewSeconds, double(backlog) / 1e6, longest, longestCpu,
        ThreadCpu() - uiCpu0);
    std::printf(" (port thread %.2f s", cpuOf("kavlin-port"));
    if (plot) std::printf(", plot thread %.2f s", cpuOf("kavlin-plot"));
    std::printf(")");
    if (plot) {
        std::printf(", plot done after %.2f s (view %.2f s)", seconds, viewSeconds);
        TPlotFeed& feed = w->PlotPanel().Feed();
        feed.WaitIdle();
        const std::shared_lock<std::shared_mutex> hold(feed.Lock());
        const TPlotHistory& h = feed.Recorder().History();
        std::size_t samples = 0;
        for (std::size_t s = 0; s < h.SeriesCount(); ++s) samples += h.Size(s);
        std::printf(", %.0f frames/s, %.1f B per sample held (%zu samples)", frames / seconds,
                    double(h.MemoryUsed()) / double(std::max<std::size_t>(samples, 1)), samples);
        if (feed.BehindBytes() > 0) {
            std::printf(", %llu bytes not plotted (the plot fell behind)",
                        static_cast<unsigned long long>(feed.BehindBytes()));
        }
    }
    if (received.Lost > 0) std::printf(", %zu bytes lost to a full receive store", received.Lost);
    std::printf("\n");
    w->Session().Unsubscribe(&received);
    w->Button1Click();
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::size_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 8;
    const int series = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 32) : 3;
    const std::size_t history = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
    char dir[] = "/tmp/kavlin-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    SetProgramFilePath(std::string(dir) + "/kavlin");
    SetErrorSink([](const std::string& text) { std::printf("error: %s\n", text.c_str()); });
    TKavlin* w = TKavlin::Create(true);
    w->show();
    QApplication::processEvents();
    if (history > 0) w->PlotPanel().SetHistoryLimit(history);
    std::size_t lines = 0;
    const std::string data = NumericLines(mb << 20, series, lines);
    Run(w, data, lines, series, false);
    Run(w, data, lines, series, true);
    delete w;
    std::system((std::string("rm -rf ") + dir).c_str());
    return 0;
}
