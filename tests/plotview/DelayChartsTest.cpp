/*
 * Checks the delay charts by what they report and by the pixels they paint. The histogram and
 * delay tests fill a TDelayStats, grab the chart into an image and look for marker, bar or probe
 * colours at columns worked out from the axis. The link test widget is checked through its texts
 * instead: its summary appears after ModelChanged once the event loop has run, while the latency
 * line is read from a made-up system tree in a temporary directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <filesystem>
#include <fstream>

#include "plotview/DelayCharts.h"
#include "plotview/LinkTestCharts.h"

namespace fs = std::filesystem;

namespace {

// Compares red, green and blue separately and leaves alpha out; a difference of exactly the
// tolerance still counts as near.
bool Near(QColor a, QColor b, int tolerance = 30) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels of column x between rows top and bottom close to the colour.
int ColumnNear(const QImage& image, int x, int top, int bottom, QColor c) {
    // Both end rows count, and nothing is clipped, so the column and the rows must lie inside the
    // image.
    int n = 0;
    for (int y = top; y <= bottom; ++y) n += Near(image.pixelColor(x, y), c) ? 1 : 0;
    return n;
}

TEST(DelayHistogramChart, MarksP50P99AndTheMaximumWhereTheyLie) {
    TDelayStats stats;
    TDelayHistogramChart chart(stats);
    chart.resize(400, 240);
    EXPECT_TRUE(chart.Markers().empty());
    EXPECT_FALSE(chart.grab().toImage().isNull());  // no answers: axes only

    // 1..100 ms once each, and one answer of 180 ms: p50 51, p99 100, max 180.
    for (int d = 1; d <= 100; ++d) stats.AddAnswer(TPlotTime{d} * 10, d);
    // This makes 101 answers. In sorted order the middle one is the 51st, 51 ms; 99 % of 101 is
    // 99.99, so p99 is the 100th, 100 ms, and 180 ms shows up as the maximum alone.
    stats.AddAnswer(2000, 180);
    const auto markers = chart.Markers();
    ASSERT_EQ(markers.size(), 3u);
    EXPECT_EQ(markers[0].Name, "p50");
    EXPECT_EQ(markers[0].Value, 51);
    EXPECT_EQ(markers[1].Name, "p99");
    EXPECT_EQ(markers[1].Value, 100);
    EXPECT_EQ(markers[2].Name, "max");
    EXPECT_EQ(markers[2].Value, 180);

    // Each line stands at its value on the axis the buckets are drawn on.
    const TDelayHistogram h = stats.Histogram(TDelayHistogramChart::kBuckets);
    const QRect area = chart.PlotArea();
    const double x0 = h.Edges.front();
    // The axis must reach the maximum even where the last bucket ends before it, or that marker
    // would fall outside the plot.
    const double x1 = std::max(h.Edges.back(), 180.0);
    const QImage image = chart.grab().toImage();
    for (const auto& m : markers) {
        const double expected = area.left() + (m.Value - x0) / (x1 - x0) * area.width();
        EXPECT_NEAR(chart.XOf(m.Value), expected, 1e-9) << m.Name;
        // The search covers about half the height, so more than a quarter of the height means more
        // than half of the searched rows.
        const int column = static_cast<int>(std::floor(expected));
        // Below the names, most of the column is the marker's colour.
        EXPECT_GT(
            ColumnNear(image, column, area.top() + area.height() / 2, area.bottom() - 1, m.Color),
            area.height() / 4)
            << m.Name << " at " << column;
    }
    // A bar stands where the delays are and none past the last one.
    EXPECT_GT(ColumnNear(image, static_cast<int>(chart.XOf(55)), area.bottom() - 3,
                         area.bottom() - 1, TDelayChart::DelayColor()),
              0);
    // No answer lies between 100 and 180 ms, so the axis at 140 must be bare.
    EXPECT_EQ(ColumnNear(image, static_cast<int>(chart.XOf(140)), area.bottom() - 3,
                         area.bottom() - 1, TDelayChart::DelayColor()),
              0);
}

TEST(DelayHistogramChart, ShowsNoPercentileAboveTheMaximum) {
    TDelayStats stats;  // 1 ms steps: 48.99 is counted as 49
    for (int i = 0; i < 200; ++i) stats.AddAnswer(i, i % 2 ? 16.2 : 48.99);
    // Guards the premise: p99 comes out as the rounded 49, above the true 48.99. Without that, the
    // markers below would prove nothing about the limit.
    ASSERT_GT(stats.Summary().P99, stats.Summary().Max);
    TDelayHistogramChart chart(stats);
    const auto markers = chart.Markers();
    ASSERT_EQ(markers.size(), 3u);
    EXPECT_EQ(markers[1].Value, 48.99);
    EXPECT_EQ(markers[2].Value, 48.99);
}

TEST(DelayChart, DrawsDelaysAndMarksLostProbesOnTheAxis) {
    TDelayStats stats;
    TDelayChart chart(stats);
    chart.resize(500, 200);
    EXPECT_FALSE(chart.grab().toImage().isNull());  // nothing yet
    for (int t = 0; t <= 100000; t += 100) {
        if (t == 50000) {
            stats.AddLost(t);
        } else {
            // Delays cycle through 10, 11, 12, 13 and 14 ms.
            stats.AddAnswer(t, 10 + (t / 100) % 5);
        }
    }
    const QImage image = chart.grab().toImage();
    const QRect area = chart.PlotArea();
    const auto lostNear = [&](TPlotTime t) {
        const int x = static_cast<int>(chart.XOf(t));
        int n = 0;
        // Two columns to either side allow for the width and rounding of the mark.
        for (int dx = -2; dx <= 2; ++dx)
            n += ColumnNear(image, x + dx, area.bottom() - 5, area.bottom(),
                            TDelayChart::LostColor());
        return n;
    };
    EXPECT_GT(lostNear(50000), 3);
    EXPECT_EQ(lostNear(20000), 0);
    EXPECT_EQ(lostNear(80000), 0);
    // The delays are drawn in the upper part (y runs to just above 14 ms).
    const int x = static_cast<int>(chart.XOf(30000));
    // At 30000 the delay is 10 + 300 % 5 = 10 ms, the lowest of the cycle, and even that belongs
    // in the upper half.
    EXPECT_GT(
        ColumnNear(image, x, area.top(), area.top() + area.height() / 2, TDelayChart::DelayColor()),
        0);
}

// Puts a one-file copy of the adapter's system directory under a path that holds the process id,
// so test processes running at once do not share it.
class LinkTestChartsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = fs::temp_directory_path() / ("kavlin-linkcharts-" + std::to_string(::getpid()));
        fs::remove_all(Root);
        fs::create_directories(Root / "sys/bus/usb-serial/devices/ttyUSB0");
        std::ofstream(Root / "sys/bus/usb-serial/devices/ttyUSB0/latency_timer") << "16\n";
    }
    void TearDown() override {
        // With an error code, a failed clean-up does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(Root, ec);
    }
    fs::path Root;
};

TEST_F(LinkTestChartsTest, SaysTheFiguresTheStepsAndTheLatencyTimer) {
    TDelayStats stats;
    TLinkTestCharts charts(stats);
    charts.resize(700, 300);
    charts.show();
    EXPECT_EQ(charts.SummaryText(), QString());
    EXPECT_EQ(charts.StepsText(), QString());
    EXPECT_EQ(charts.LatencyText(), QString());

    // Answers in 16 ms steps, one probe lost.
    for (int i = 0; i < 60; ++i) stats.AddAnswer(TPlotTime{i} * 100, 16 * (1 + i % 2));
    // The 60 answers are 30 of 16 ms and 30 of 32 ms, so the 30th in order gives p50 16 and the
    // 60th gives p99 32.
    stats.AddLost(6000);
    charts.ModelChanged();
    QElapsedTimer clock;
    clock.start();
    // Stops as soon as the text is there; after 5 s it gives up and the comparison below fails.
    while (charts.SummaryText().isEmpty() && clock.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(charts.SummaryText(), "60 answered, 1 lost; p50 16 ms, p99 32 ms, max 32 ms");
    EXPECT_EQ(charts.StepsText(), QString::fromStdString(DelayStepsText(TDelaySteps::Ms16)));

    // The timer value is read below Root, but the command shown must name the real /sys path.
    charts.SetPort("/dev/ttyUSB0", Root.string());
    EXPECT_EQ(charts.LatencyText(),
              "ttyUSB0: latency timer 16 ms; to lower it (until the adapter is plugged in "
              "again): echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer");
    charts.SetPort("/dev/ttyS0", Root.string());  // no such timer: nothing said
    EXPECT_EQ(charts.LatencyText(), QString());
    charts.SetPort("tcp://localhost:2000", Root.string());
    EXPECT_EQ(charts.LatencyText(), QString());
}

TEST(DelayMsText, WritesDelaysShortly) {
    EXPECT_EQ(DelayMsText(16), "16 ms");
    EXPECT_EQ(DelayMsText(12.5), "12.5 ms");
    EXPECT_EQ(DelayMsText(0.125), "0.125 ms");
    EXPECT_EQ(DelayMsText(1234.4), "1234 ms");
}

}  // namespace
