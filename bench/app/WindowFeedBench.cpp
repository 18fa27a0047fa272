// End to end: a pseudo-terminal feeds the real window (offscreen) 16 MB of
// text lines, then 16 MB of binary in hex mode, then with the Frames panel's
// framing on: the same text lines cut at CR LF as frames ("frames"), and
// 16 MB of Modbus RTU requests and responses back to back, framed by the
// idle gap (each frame ends at its good CRC) and decoded ("modbus"), each
// frame one line of the view. For each run it reports the
// MB/s until the window has shown everything, the CPU seconds of the program
// (the feeding thread's own time taken out), the bytes of memory per byte
// (text) or per line (hex) the view holds, the growth of the resident set,
// and the longest stretch the UI thread was busy (the longest gap between
// firings of a 1 ms timer, less 1 ms).
//
// Usage: kavlin_bench_window [megabytes] [text|hex|frames|modbus]
// (run with QT_QPA_PLATFORM=offscreen)
#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "app/ErrorBox.h"
#include "app/FramesPanel.h"
#include "app/Kavlin.h"
#include "app/SendBar.h"
#include "bench/support/ModbusPolling.h"
#include "settings/ProgramPath.h"
#include "support/Pty.h"

namespace {

double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// CPU seconds of the program's threads by name ("kavlin-port" is the port's
// reading thread; the UI thread has the program's name).
std::map<std::string, double> ThreadsCpu() {
    std::map<std::string, double> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream statFile(base + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), {});
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        const std::string name = std::string(e->d_name) == std::to_string(getpid())
                                     ? "UI"
                                     : stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        out[name] += double(utime + stime) / tick;
    }
    closedir(dir);
    return out;
}

double ResidentMB() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

// 66-byte text lines (64 printable bytes and CR LF).
std::string TextData(std::size_t size) {
    std::mt19937 rng(1);
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        for (int i = 0; i < 64; ++i) out.push_back(static_cast<char>(32 + rng() % 95));
        out += "\r\n";
    }
    out.resize(size);
    return out;
}

std::string BinaryData(std::size_t size) {
    std::mt19937 rng(2);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

// Bytes the view holds (text: every line's bytes; hex: one per hex line).
// Counted incrementally (only the last line can still change), so the check
// itself adds little to the UI thread's busy stretches.
struct THeldCounter {
    std::size_t Done = 0;  // lines before this index are summed in Sum
    std::size_t Sum = 0;
    std::size_t Count(TRxView& v, bool hex) {
        v.Flush();
        if (hex) return v.LineCount();  // after a clear: no empty first line
        const std::size_t n = v.LineCount();
        if (n == 0) return 0;
        for (; Done + 1 < n; ++Done) Sum += v.Line(Done).size();
        return Sum + v.Line(n - 1).size();
    }
};

enum class TRun { Text, Hex, Frames, Modbus };

// The Frames panel as a person sets it: framing at CR LF, or Modbus RTU
// (idle gap, auto) with its decoder; or framing off.
void SetFraming(TKavlin* w, TRun run) {
    TFramesPanel& f = w->FramesPanel();
    const auto choose = [](QComboBox* box, const char* token) {
        box->setCurrentIndex(box->findData(QString::fromLatin1(token)));
    };
    choose(f.DecoderBox, run == TRun::Modbus ? "modbus" : "");
    f.DecoderChosen();
    choose(f.ModeBox, run == TRun::Frames ? "delim" : run == TRun::Modbus ? "gap" : "off");
    f.ModeChosen();
    if (run == TRun::Frames) {
        f.DelimiterEdit->setText(QStringLiteral("0D 0A"));
        f.FieldEdited(f.DelimiterEdit);
    }
}

void Run(TKavlin* w, const std::string& data, TRun run, std::size_t frames = 0) {
    TPty pty;
    const bool hex = run == TRun::Hex;
    const bool framed = run == TRun::Frames || run == TRun::Modbus;
    SetFraming(w, run);
    const TFrameWatch& watch = w->FramesPanel().Watch();
    const std::uint64_t framesBefore = watch.Frames();
    const std::uint64_t bytesBefore = watch.Bytes();
    w->Sends().HexViewBox->setChecked(hex);
    w->Memo1DblClick();
    w->Port().SetPort(pty.SlavePath());
    w->Button1Click();
    QApplication::processEvents();

    const double rssBefore = ResidentMB();
    double longest = 0, longestCpu = 0;
    QElapsedTimer tick;
    tick.start();
    double lastCpu = ThreadCpu();
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double gap = tick.nsecsElapsed() / 1e6 - 1.0;
        if (gap > longest) longest = gap;
        // The UI thread's own run time in that gap (a descheduled thread on
        // a loaded machine makes a long gap but no run time).
        const double cpu = ThreadCpu();
        longestCpu = std::max(longestCpu, (cpu - lastCpu) * 1000);
        lastCpu = cpu;
        tick.restart();
    });

    std::atomic<double> feederCpu{0};
    const auto threads0 = ThreadsCpu();
    const double cpu0 = ProcessCpu();
    QElapsedTimer clock;
    clock.start();
    if (!getenv("KAVLIN_BENCH_NO_PROBE")) probe.start();
    tick.restart();
    lastCpu = ThreadCpu();
    std::thread feeder([&] {
        pthread_setname_np(pthread_self(), "feeder");
        const double t0 = ThreadCpu();
        for (std::size_t i = 0; i < data.size(); i += 65536) {
            pty.Send(data.substr(i, 65536));
        }
        feederCpu = ThreadCpu() - t0;
    });
    // Shown everything: the view holds every byte (checked every 5 ms).
    double seconds = 0;
    THeldCounter held;
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, [&] {
        // Framed: every frame given, or (should the feeding thread have
        // paused longer than the gap mid-frame, so that the frames after it
        // are cut elsewhere) every byte taken and no frame waiting for a gap.
        const bool shown =
            framed ? watch.Frames() - framesBefore >= frames ||
                         (watch.Bytes() - bytesBefore >= data.size() && !watch.NextWake())
                   : held.Count(w->RxView(), hex) >= data.size();
        if (shown || clock.elapsed() > 300000) {
            seconds = clock.nsecsElapsed() / 1e9;
            loop.quit();
        }
    });
    check.start();
    loop.exec();
    probe.stop();
    feeder.join();
    const double cpu = ProcessCpu() - cpu0 - feederCpu;
    const double mb = double(data.size()) / 1e6;
    const std::size_t memory = w->RxView().MemoryUsed();
    const char* name = run == TRun::Text     ? "text"
                       : run == TRun::Hex    ? "hex"
                       : run == TRun::Frames ? "frames"
                                             : "modbus";
    std::printf("%-6s %5.1f MB: %6.1f MB/s to shown, %.2f CPU s (%.1f MB per CPU s), ", name, mb,
                mb / seconds, cpu, mb / cpu);
    if (framed) {
        const std::uint64_t given = watch.Frames() - framesBefore;
        if (given != frames) std::printf("%llu frames of %zu, ", (unsigned long long)given, frames);
        std::printf("%.0f frames/s, %.1f B held per frame", double(frames) / seconds,
                    double(memory) / double(frames));
    } else if (hex) {
        std::printf("%.2f B held per hex line", double(memory) / double(w->RxView().LineCount()));
    } else {
        std::printf("%.2f B held per text byte", double(memory) / double(data.size()));
    }
    std::printf(", RSS +%.0f MB, UI gap at most %.0f ms (UI thread ran at most %.0f ms of it)\n",
                ResidentMB() - rssBefore, longest, longestCpu);
    const auto threads1 = ThreadsCpu();
    std::printf("     CPU s by thread:");
    for (const auto& [name, seconds1] : threads1) {
        const auto before = threads0.find(name);
        const double used = seconds1 - (before == threads0.end() ? 0 : before->second);
        if (used >= 0.01 && name != "kavlin_bench_wi") std::printf(" %s %.2f", name.c_str(), used);
    }
    std::printf("\n");
    w->Button1Click();
    w->Memo1DblClick();
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::size_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 16;
    char dir[] = "/tmp/kavlin-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    SetProgramFilePath(std::string(dir) + "/kavlin");
    SetErrorSink([](const std::string& text) { std::printf("error: %s\n", text.c_str()); });
    TKavlin* w = TKavlin::Create(true);
    w->show();
    QApplication::processEvents();
    const std::string only = argc > 2 ? argv[2] : "";
    if (only.empty() || only == "text") Run(w, TextData(mb << 20), TRun::Text);
    if (only.empty() || only == "hex") Run(w, BinaryData(mb << 20), TRun::Hex);
    if (only.empty() || only == "frames") {
        std::string lines = TextData(mb << 20);
        lines.resize(lines.size() / 66 * 66);  // whole lines: each ends a frame
        Run(w, lines, TRun::Frames, lines.size() / 66);
    }
    if (only.empty() || only == "modbus") {
        std::size_t frames = 0;
        std::mt19937 rng(3);
        const std::string modbus = ModbusPolling(mb << 20, rng, &frames);
        Run(w, modbus, TRun::Modbus, frames);
    }
    delete w;
    std::system((std::string("rm -rf ") + dir).c_str());
    return 0;
}
