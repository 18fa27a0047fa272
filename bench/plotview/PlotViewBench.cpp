// The plot widget's drawing speed and memory:
// - redraw: frames per second of the plot widget (QPainter) drawing 1, 3, 8
//   and 32 series of 1 M samples each and 1 and 3 series of 10 M, following
//   (the last 10 s: 10,000 samples a series) and showing the whole history,
//   and the bytes held per sample; with Qt Charts installed, the same
//   decimated points drawn by a QChartView (line series, value axes, legend);
// - flood: a pseudo-terminal floods numeric lines ("s0:..,s1:..") as fast
//   as it takes them through a TPortSession into a TPlotFeed (the recorder
//   on its own thread), the widget repainting when the feed changed, on a
//   25 ms tick as the panel does: samples per second taken, frames per second
//   drawn, the longest stretch the UI thread was busy (the longest gap
//   between firings of a 1 ms timer, less 1 ms) and the longest it ran.
//
// Usage: kavlin_bench_plotview [redraw|flood|all] [seconds per flood run]
//        kavlin_bench_plotview pictures [folder]   (the README's pictures)
//   (run with QT_QPA_PLATFORM=offscreen; default all, 4 s)
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "plot/PlotFeed.h"
#include "plot/PlotRecorder.h"
#include "plotview/DelayCharts.h"
#include "plotview/LinkTestCharts.h"
#include "plotview/PlotWidget.h"
#include "session/PortSession.h"
#include "support/Pty.h"

#ifdef KAVLIN_BENCH_QTCHARTS
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#endif

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 480;

std::size_t Resident() {
    std::ifstream in("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    if (!(in >> pages >> resident)) return 0;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Samples as a device gives them: one per series each millisecond, a sine
// with noise, a NaN now and then.
void Fill(TPlotHistory& h, std::size_t series, std::size_t samples) {
    std::uint32_t noise = 1;
    for (std::size_t n = 0; n < samples; ++n) {
        for (std::size_t s = 0; s < series; ++s) {
            noise = noise * 1664525u + 1013904223u;
            double v = 10 * static_cast<double>(s) + std::sin(static_cast<double>(n) * 1e-3 + s) +
                       static_cast<double>(noise >> 20) / 4096.0 * 0.2;
            if (n % 100000 == 99999) v = std::nan("");
            h.Add(s, static_cast<TPlotTime>(n), v);
        }
    }
}

// Frames per second of `draw` (each call one whole frame), over about `seconds`.
template <typename TDraw>
double Fps(TDraw draw, double seconds = 1.5) {
    draw();  // warm
    QElapsedTimer clock;
    clock.start();
    int frames = 0;
    while (clock.elapsed() < seconds * 1000 || frames < 3) {
        draw();
        ++frames;
    }
    return frames / (static_cast<double>(clock.nsecsElapsed()) / 1e9);
}

#ifdef KAVLIN_BENCH_QTCHARTS
// Qt Charts over the same model: each frame takes the decimated points (two
// per pixel column) into the line series and renders the chart view.
struct TChartsPlot {
    QChart* Chart = new QChart;
    QChartView View{Chart};
    QValueAxis* X = new QValueAxis;
    QValueAxis* Y = new QValueAxis;
    std::vector<QLineSeries*> Series;
    std::vector<TPlotColumn> Columns;
    QList<QPointF> Points;

    explicit TChartsPlot(std::size_t count) {
        View.resize(kWidth, kHeight);
        Chart->addAxis(X, Qt::AlignBottom);
        Chart->addAxis(Y, Qt::AlignLeft);
        Chart->legend()->setVisible(true);
        for (std::size_t s = 0; s < count; ++s) {
            auto* line = new QLineSeries;
            line->setName(QString::number(s + 1));
            line->setColor(TPlotWidget::SeriesColor(s));
            Chart->addSeries(line);
            line->attachAxis(X);
            line->attachAxis(Y);
            Series.push_back(line);
        }
        View.show();
    }
    void Frame(const TPlotHistory& h, double x0, double x1, QImage& image) {
        const int width = static_cast<int>(
            Chart->plotArea().width() > 10 ? Chart->plotArea().width() : kWidth - 100);
        double lo = 1e300, hi = -1e300;
        const double step = (x1 - x0) / width;
        for (std::size_t s = 0; s < Series.size(); ++s) {
            h.Decimate(s, TPlotAxis::Time, x0, x1, width, Columns);
            Points.clear();
            for (const TPlotColumn& c : Columns) {
                const double x = (x0 + (c.Column + 0.5) * step - x1) / 1000;
                Points.append(QPointF(x, c.Min));
                if (c.Max != c.Min) Points.append(QPointF(x, c.Max));
                lo = std::min(lo, c.Min);
                hi = std::max(hi, c.Max);
            }
            Series[s]->replace(Points);
        }
        X->setRange((x0 - x1) / 1000, 0);
        if (hi > lo) Y->setRange(lo, hi);
        QPainter p(&image);
        View.render(&p);
    }
};
#endif

void Redraw() {
    struct TRun {
        std::size_t Series;
        std::size_t Samples;  // per series
    };
    // The largest first: the growth of the resident set is only meaningful
    // before freed memory is there to be reused.
    const TRun runs[] = {{3, 10000000}, {1, 10000000}, {1, 1000000},
                         {3, 1000000},  {8, 1000000},  {32, 1000000}};
    std::printf("redraw, %dx%d pixels (frames per second; QPainter is the plot widget)\n", kWidth,
                kHeight);
    for (const TRun& run : runs) {
        const std::size_t before = Resident();
        auto recorder = std::make_unique<TPlotRecorder>(run.Samples);
        Fill(recorder->History(), run.Series, run.Samples);
        const std::size_t total = run.Series * run.Samples;
        const double held = static_cast<double>(recorder->History().MemoryUsed()) / total;
        const double grown = static_cast<double>(Resident() - before) / total;
        TPlotWidget widget(*recorder);
        widget.resize(kWidth, kHeight);
        widget.show();
        QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        const auto frame = [&] {
            QPainter p(&image);
            widget.render(&p);
        };
        const double following = Fps(frame);
        widget.SetSpan(static_cast<double>(run.Samples));  // the whole history
        const double whole = Fps(frame);
        // The model's part of a whole-history frame: decimation and y range.
        const TPlotHistory& h = recorder->History();
        std::vector<TPlotColumn> columns;
        const double x1 = static_cast<double>(run.Samples);
        const double model = Fps([&] {
            for (std::size_t s = 0; s < run.Series; ++s) {
                h.Decimate(s, TPlotAxis::Time, 0, x1, widget.PlotArea().width(), columns);
                (void)h.YRange(s, TPlotAxis::Time, 0, x1);
            }
        });
        std::printf(
            "  %2zu series x %5.1f M samples: QPainter %7.1f fps following (10 s), %7.1f fps "
            "whole history (its decimation alone: %.1f ms); %.2f bytes/sample held, "
            "resident +%.2f bytes/sample\n",
            run.Series, run.Samples / 1e6, following, whole, 1000 / model, held, grown);
#ifdef KAVLIN_BENCH_QTCHARTS
        if (run.Samples <= 1000000) {
            TChartsPlot charts(run.Series);
            const TPlotHistory& h = recorder->History();
            const double x1 = static_cast<double>(run.Samples);
            const double cf = Fps([&] { charts.Frame(h, x1 - 10000, x1, image); });
            const double cw = Fps([&] { charts.Frame(h, 0, x1, image); });
            std::printf(
                "  %2zu series x %5.1f M samples: Qt Charts %6.1f fps following (10 s), "
                "%7.1f fps whole history\n",
                run.Series, run.Samples / 1e6, cf, cw);
        }
#endif
        std::fflush(stdout);
    }
}

// A device printing "s0:<v>,s1:<v>,...\n" as fast as the pseudo-terminal takes it.
class TFlood {
  public:
    TFlood(TPty& pty, std::size_t series) : FPty(pty) {
        std::string block;
        char buf[48];
        for (int n = 0; block.size() < std::size_t{64} * 1024; ++n) {
            for (std::size_t s = 0; s < series; ++s) {
                std::snprintf(buf, sizeof buf, "%ss%zu:%.4f", s ? "," : "", s,
                              std::sin(n * 0.01 + static_cast<double>(s)));
                block += buf;
            }
            block += '\n';
        }
        FThread = std::thread([this, block] {
            pthread_setname_np(pthread_self(), "flood");
            while (!FStop) {
                const char* p = block.data();
                std::size_t left = block.size();
                while (left > 0 && !FStop) {
                    const ssize_t n = ::write(FPty.MasterFd(), p, left);
                    if (n > 0) {
                        p += n;
                        left -= static_cast<std::size_t>(n);
                        FBytes += static_cast<std::uint64_t>(n);
                    } else {
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                }
            }
        });
    }
    ~TFlood() { Stop(); }
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }

  private:
    TPty& FPty;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<std::uint64_t> FBytes{0};
};

void Flood(double seconds) {
    std::printf("flood through a port session, widget %dx%d, %.0f s per run\n", kWidth, kHeight,
                seconds);
    for (const std::size_t series : {1, 3, 8, 32}) {
        TPty pty;
        TComSettings settings;
        settings.Port = pty.SlavePath();
        TPortSession session(
            [](std::function<void()> f) {
                QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
            },
            settings);
        TPlotFeed feed;
        TPlotWidget widget(feed.Recorder());
        widget.SetGuard(&feed.Lock());
        widget.resize(kWidth, kHeight);
        widget.show();
        struct TPlotConsumer : TSessionConsumer {
            TPlotFeed* Feed = nullptr;
            void OnChunk(std::string_view bytes, TSessionTime time) override {
                Feed->Feed(bytes, time);
            }
        } consumer;
        consumer.Feed = &feed;
        session.Subscribe(&consumer);
        session.Open();
        std::uint64_t seen = 0;
        QTimer redraw;  // as the panel's redraw tick
        redraw.setInterval(25);
        QObject::connect(&redraw, &QTimer::timeout, [&] {
            if (feed.Changes() == seen) return;
            seen = feed.Changes();
            widget.ModelChanged();
        });
        redraw.start();
        const auto values = [&] {
            const std::shared_lock<std::shared_mutex> read(feed.Lock());
            return feed.Recorder().Counts().Values;
        };

        QElapsedTimer stretchClock;
        stretchClock.start();
        qint64 last = 0;
        qint64 longest = 0;
        double longestRun = 0;  // of the UI thread's own time, in a gap
        timespec cpu{};
        const auto threadCpu = [&cpu] {
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
        };
        double lastCpu = threadCpu();
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = stretchClock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
            const double c = threadCpu();
            longestRun = std::max(longestRun, (c - lastCpu) * 1000);
            lastCpu = c;
        });
        TFlood flood(pty, series);
        // Warm up a little, then measure.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 5);
        const std::uint64_t frames0 = widget.Frames();
        const std::uint64_t values0 = values();
        tick.start();
        last = stretchClock.nsecsElapsed();
        longest = 0;
        lastCpu = threadCpu();
        longestRun = 0;
        clock.restart();
        while (clock.elapsed() < seconds * 1000) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const double s = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        tick.stop();
        flood.Stop();
        const std::uint64_t taken = values() - values0;
        feed.WaitIdle();
        const std::shared_lock<std::shared_mutex> read(feed.Lock());
        const TPlotHistory& h = feed.Recorder().History();
        std::size_t samples = 0;
        for (std::size_t i = 0; i < h.SeriesCount(); ++i) samples += h.Size(i);
        std::printf(
            "  %2zu series: %6.2f M samples/s taken (%5.2f M lines/s), %5.1f frames/s "
            "drawn, longest UI stretch %5.1f ms (ran %.1f ms of it), %.2f bytes/sample held, "
            "%llu bytes not plotted\n",
            series, taken / s / 1e6, taken / s / 1e6 / series, (widget.Frames() - frames0) / s,
            std::max<double>(0, static_cast<double>(longest) / 1e6 - 1), longestRun,
            static_cast<double>(h.MemoryUsed()) / samples,
            static_cast<unsigned long long>(feed.BehindBytes()));
        std::fflush(stdout);
        session.Close();
    }
}

// Pictures of the widgets for the README: a device printing "sin:..,cos:.."
// at 1 kHz with the mouse over the plot, and a link test over an adapter
// whose answers come in 16 ms steps, with two probes lost.
void Pictures(const std::string& dir) {
    TPlotRecorder recorder;
    for (int t = 0; t < 20000; ++t) {
        char line[64];
        std::snprintf(line, sizeof line, "sin:%.4f,cos:%.4f\r\n", std::sin(t * 2e-3),
                      0.8 * std::cos(t * 3e-3));
        recorder.Feed(line, t);
    }
    TPlotWidget plot(recorder);
    plot.resize(900, 360);
    plot.show();
    const QPoint at(plot.PlotArea().left() + plot.PlotArea().width() * 2 / 3,
                    plot.PlotArea().center().y());
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(plot.mapToGlobal(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&plot, &move);
    plot.SavePicture(dir + "/plot.png");

    TDelayStats stats;
    std::uint32_t noise = 7;
    for (int i = 0; i < 600; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const TPlotTime t = TPlotTime{i} * 100;
        if (i == 150 || i == 420) {
            stats.AddLost(t);
            continue;
        }
        const int steps = (noise >> 28) < 11 ? 1 : (noise >> 28) < 15 ? 2 : 3;
        stats.AddAnswer(t, 16 * steps + static_cast<double>((noise >> 12) % 100) / 100);
    }
    TLinkTestCharts charts(stats);
    charts.resize(900, 300);
    charts.show();
    charts.ModelChanged();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 10);
    charts.grab().save(QString::fromStdString(dir + "/linktest.png"), "png");
    std::printf("pictures: %s/plot.png, %s/linktest.png\n", dir.c_str(), dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string what = argc > 1 ? argv[1] : "all";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 4;
    if (what == "redraw" || what == "all") Redraw();
    if (what == "flood" || what == "all") Flood(seconds);
    if (what == "pictures") Pictures(argc > 2 ? argv[2] : ".");
    return 0;
}
