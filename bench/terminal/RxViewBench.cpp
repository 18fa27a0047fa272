// Throughput and memory of the received-data view: bytes go through
// ShowRx in receive events of a few KiB (as the window feeds them; one row
// feeds ShowRxChar byte by byte for comparison), a view tick flushes every N bytes
// (the bytes that arrive in 100 ms at the simulated rate), and, when built
// with the window, the input view is told after each event, the event loop
// runs every eight events and after each tick, and the view repaints.
//
// The last rows feed text with SGR colour sequences, with the ANSI colours off
// (the sequences are bytes) and on (they become style marks).
//
// Usage: kavlin_bench_rxview [megabytes-per-text-run] [bytes-per-tick]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "terminal/RxView.h"

#ifdef KAVLIN_BENCH_VIEW
#include <QApplication>
#include <QScrollBar>

#include "terminal/InputView.h"
#endif

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point since) {
    return std::chrono::duration<double>(TClock::now() - since).count();
}

constexpr int kViewWidth = 800;       // W = 110
constexpr std::size_t kEvent = 4096;  // bytes per receive event

// Printable text in lines of 20..100 characters ending with CR LF.
std::string TextData(std::size_t size, std::mt19937& rng) {
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        const std::size_t n = 20 + rng() % 81;
        for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(32 + rng() % 95));
        out += "\r\n";
    }
    out.resize(size);
    return out;
}

// Text lines as a device prints them in colour: each line starts in one of
// the 16 colours or a 256-colour one, a word of it bold, reset at its end.
std::string ColouredData(std::size_t size, std::mt19937& rng) {
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        out += rng() % 2 ? "\x1b[3" + std::to_string(1 + rng() % 7) + "m"
                         : "\x1b[38;5;" + std::to_string(rng() % 256) + "m";
        const std::size_t n = 20 + rng() % 61;
        for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(32 + rng() % 95));
        out += "\x1b[1mbold\x1b[22m word\x1b[0m\r\n";
    }
    out.resize(size);
    return out;
}

std::string BinaryData(std::size_t size, std::mt19937& rng) {
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng() % 256);
    return out;
}

// Where the window's part of the work goes: nowhere, or an input view.
struct TSink {
    bool WithView = false;
#ifdef KAVLIN_BENCH_VIEW
    TInputView* View = nullptr;
#endif
    void EventDone() {
#ifdef KAVLIN_BENCH_VIEW
        if (View) View->ModelChanged();
#endif
    }
    void Idle() {
#ifdef KAVLIN_BENCH_VIEW
        if (View) QApplication::processEvents();
#endif
    }
    void TickDone() {
#ifdef KAVLIN_BENCH_VIEW
        if (View) {
            View->ModelChanged();
            QApplication::processEvents();
        }
#endif
    }
};

#ifdef KAVLIN_BENCH_VIEW
// An input view on model, shown offscreen, when the sink asks for one; the
// sink is told about it.
std::unique_ptr<TInputView> AttachView(TRxView& model, TSink& sink) {
    if (!sink.WithView) return nullptr;
    auto view = std::make_unique<TInputView>(model);
    view->resize(kViewWidth, 400);
    view->show();
    view->ModelChanged();
    QApplication::processEvents();
    sink.View = view.get();
    return view;
}
#endif

std::size_t HeldBytes(const TRxView& model) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < model.LineCount(); ++i) total += model.Line(i).size();
    return total;
}

struct TResult {
    double Wall = 0, Cpu = 0;
    std::size_t Lines = 0, Held = 0, Memory = 0;
};

TResult RunOnce(const std::string& data, bool hex, bool control, std::size_t perTick, TSink sink,
                bool byByte, bool ansi) {
    TRxView model;
    model.SetAnsiColors(ansi);
#ifdef KAVLIN_BENCH_VIEW
    const auto view = AttachView(model, sink);
#endif
    const auto start = TClock::now();
    const std::clock_t cpuStart = std::clock();
    std::size_t sinceTick = 0;
    std::size_t events = 0;
    for (std::size_t i = 0; i < data.size(); i += kEvent) {
        const std::size_t end = std::min(data.size(), i + kEvent);
        if (byByte) {
            for (std::size_t k = i; k < end; ++k) {
                model.ShowRxChar(static_cast<unsigned char>(data[k]), hex, control, kViewWidth);
            }
        } else {
            model.ShowRx(std::string_view(data).substr(i, end - i), hex, control, kViewWidth);
        }
        sink.EventDone();
        if (++events % 8 == 0) sink.Idle();
        sinceTick += end - i;
        if (sinceTick >= perTick) {
            sinceTick = 0;
            model.Flush();
            sink.TickDone();
        }
    }
    model.Flush();
    sink.TickDone();
    TResult r;
    r.Wall = Seconds(start);
    r.Cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    r.Lines = model.LineCount();
    r.Held = HeldBytes(model);
    r.Memory = model.MemoryUsed();
    return r;
}

// Best of three runs (the machine may be shared).
void Run(const char* name, const std::string& data, bool hex, bool control, std::size_t perTick,
         TSink sink, bool byByte = false, bool ansi = false) {
    TResult best;
    for (int rep = 0; rep < 3; ++rep) {
        const TResult r = RunOnce(data, hex, control, perTick, sink, byByte, ansi);
        if (rep == 0 || r.Wall < best.Wall) best.Wall = r.Wall;
        if (rep == 0 || r.Cpu < best.Cpu) best.Cpu = r.Cpu;
        best.Lines = r.Lines;
        best.Held = r.Held;
        best.Memory = r.Memory;
    }
    const double size = static_cast<double>(data.size());
    const double memory = static_cast<double>(best.Memory);
    std::printf("%-34s %6.1f MB/s (%6.1f per CPU s) %8zu lines  ", name, size / best.Wall / 1e6,
                size / best.Cpu / 1e6, best.Lines);
    if (hex) {
        std::printf("%6.2f bytes of memory per line\n", memory / static_cast<double>(best.Lines));
    } else {
        std::printf("%6.3f bytes of memory per byte held (%zu held)\n",
                    memory / static_cast<double>(best.Held), best.Held);
    }
}

// Cost of adding hex lines and of growing the last line, with `lines` held.
void AppendCost(std::size_t lines, TSink sink) {
    TRxView model;
    for (std::size_t i = 0; i + 1 < lines; ++i) model.ShowRxChar('A', true, false, kViewWidth);
#ifdef KAVLIN_BENCH_VIEW
    const auto view = AttachView(model, sink);
#endif
    // Best of five batches each.
    constexpr int kOps = 4000;
    double append = 1e30, replace = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
        auto start = TClock::now();
        for (int i = 0; i < kOps; ++i) model.ShowRxChar('B', true, false, kViewWidth);
        append = std::min(append, Seconds(start) / kOps * 1e9);
    }
    // Replace the last line: one text byte and a tick each time (W = 110,
    // so the line grows to 110 bytes, then a new one starts).
    for (int rep = 0; rep < 5; ++rep) {
        auto start = TClock::now();
        for (int i = 0; i < kOps; ++i) {
            model.ShowRxChar('c', false, false, kViewWidth);
            model.Flush();
        }
        replace = std::min(replace, Seconds(start) / kOps * 1e9);
    }

    std::printf("with %8zu lines: append %6.1f ns, replace last %6.1f ns", lines, append, replace);
#ifdef KAVLIN_BENCH_VIEW
    if (view) {
        constexpr int kRepaints = 200;
        const auto start = TClock::now();
        for (int i = 0; i < kRepaints; ++i) {
            model.ShowRxChar('\n', true, false, kViewWidth);
            view->viewport()->repaint();
        }
        std::printf(", hex line + repaint %7.1f us", Seconds(start) / kRepaints * 1e6);
    }
#endif
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    const std::size_t perTick = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 115200;
    TSink sink;
#ifdef KAVLIN_BENCH_VIEW
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = 1;
    QApplication app(qargc, argv);
#endif

    std::mt19937 rng(1);
    const std::string text = TextData(megabytes << 20, rng);
    const std::string binary = BinaryData(megabytes << 20, rng);
    const std::string hexData = BinaryData((megabytes << 20) / 8, rng);
    const std::string coloured = ColouredData(megabytes << 20, rng);

    std::printf("receive events of %zu bytes, a tick every %zu bytes, view width %d\n", kEvent,
                perTick, kViewWidth);
    for (int pass = 0; pass < 2; ++pass) {
#ifdef KAVLIN_BENCH_VIEW
        sink.WithView = pass == 1;
        std::printf(pass == 0 ? "-- model only\n" : "-- model and input view (offscreen)\n");
#else
        if (pass == 1) break;
        std::printf("-- model only\n");
#endif
        Run("text, CR LF lines", text, false, false, perTick, sink);
        Run("text, CR LF lines, byte by byte", text, false, false, perTick, sink, true);
        Run("text, CR LF lines, control chars", text, false, true, perTick, sink);
        Run("binary, control chars", binary, false, true, perTick, sink);
        Run("binary, no control chars", binary, false, false, perTick, sink);
        Run("hex", hexData, true, false, perTick, sink);
        Run("hex, byte by byte", hexData, true, false, perTick, sink, true);
        Run("coloured text, ANSI colours off", coloured, false, false, perTick, sink);
        Run("coloured text, ANSI colours on", coloured, false, false, perTick, sink, false, true);
    }

    std::printf("-- append cost (per operation)\n");
    for (std::size_t lines : {std::size_t{10}, std::size_t{1000000}}) AppendCost(lines, TSink{});
#ifdef KAVLIN_BENCH_VIEW
    for (std::size_t lines : {std::size_t{10}, std::size_t{1000000}}) AppendCost(lines, {true});
#endif
    return 0;
}
