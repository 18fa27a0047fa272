/*
 * Drives the plot widget as a user and a recorder would, then checks its state, its signals and
 * its pixels. Lines go into the recorder, ModelChanged tells the widget, and a grab paints it at
 * once without waiting for the frame timer. Mouse and wheel events are sent straight to the
 * widget, so their effect can be checked on the next line. Expected positions are computed from
 * the plot area and visible ranges that the widget itself reports. The file tests add a temporary
 * directory for saved CSV files and pictures.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QThread>
#include <QWheelEvent>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "plot/PlotRecorder.h"
#include "plotview/PlotWidget.h"

namespace fs = std::filesystem;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// `button` is the one that caused the event, `buttons` are those held afterwards: a move has no
// causing button, and a release no longer lists the one let go.
void SendMouse(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(at), QPointF(w.mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

void SendWheel(QWidget& w, QPoint at, int notches, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // Qt counts wheel turns in eighths of a degree, and 120 is one notch of a usual mouse. A
    // positive number of notches zooms in here.
    QWheelEvent e(QPointF(at), QPointF(w.mapToGlobal(at)), QPoint(), QPoint(0, 120 * notches),
                  Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &e);
}

bool Near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels within `r` close to `color`.
int CountNear(const QImage& image, const QRect& r, QColor color, int tolerance = 40) {
    // The rectangle is clipped to the image first, so one that sticks out, or lies wholly outside,
    // is simply counted where it overlaps.
    int n = 0;
    for (int y = std::max(0, r.top()); y <= std::min(image.height() - 1, r.bottom()); ++y) {
        for (int x = std::max(0, r.left()); x <= std::min(image.width() - 1, r.right()); ++x) {
            if (Near(image.pixelColor(x, y), color, tolerance)) ++n;
        }
    }
    return n;
}

// Recorder is declared before Widget because the widget is built on it; members are destroyed in
// reverse order, so the recorder outlives the widget.
class PlotWidgetTest : public ::testing::Test {
  protected:
    TPlotRecorder Recorder;
    TPlotWidget Widget{Recorder};

    void SetUp() override {
        Widget.resize(640, 360);
        Widget.show();
    }
    // One line per call, each at its own millisecond.
    void Feed(const std::string& line, TPlotTime time) {
        // The line end is added here because the parser gives samples for a line only once it has
        // ended.
        Recorder.Feed(line + "\n", time);
        Widget.ModelChanged();
    }
    QImage Shot() { return Widget.grab().toImage(); }
    // The pixel column of sample number n on the number axis with the
    // following view of [end - span, end).
    int ColumnOf(double n) {
        // The result is cut down to a whole column. A half number such as 10.5 falls between
        // samples 10 and 11, which is how the tests look at the line joining them.
        const QRect a = Widget.PlotArea();
        const TPlotXRange x = Widget.VisibleX();
        return a.left() + static_cast<int>((n - x.X0) / (x.X1 - x.X0) * a.width());
    }
    int RowOf(double v) {
        // QRect::bottom() is the last row inside, so the lower edge is one further down. Rows
        // count downwards, so larger values give smaller rows; the minimum itself lands just below
        // the area.
        const QRect a = Widget.PlotArea();
        const TPlotRange y = Widget.VisibleY();
        return static_cast<int>(a.bottom() + 1 - (v - y.Min) / (y.Max - y.Min) * a.height());
    }
};

TEST_F(PlotWidgetTest, DrawsNoneOneAndThirtyTwoSeriesWithALegendEntryEach) {
    QImage empty = Shot();  // no series: axes only
    EXPECT_FALSE(empty.isNull());
    EXPECT_TRUE(Widget.LegendEntry(0).isEmpty());

    for (int t = 0; t < 200; ++t) Feed(std::to_string(std::sin(t / 20.0)), t);
    QImage one = Shot();
    EXPECT_GT(CountNear(one, Widget.PlotArea(), TPlotWidget::SeriesColor(0)), 100);

    // Without this, the first column would go on with the samples of the single curve above and
    // times would run backwards.
    Recorder.Clear();
    for (int t = 0; t < 200; ++t) {
        std::string line;
        for (int s = 0; s < 32; ++s) line += std::to_string(s * 10 + std::sin(t / 20.0 + s)) + " ";
        Feed(line, TPlotTime{t} * 50);  // across the whole view
    }
    // Each series swings by 1 around its own multiple of 10, so the curves stay apart. The 200
    // lines, 50 ms apart, fill the default span of 10000 ms.
    ASSERT_EQ(Recorder.History().SeriesCount(), 32u);
    const QImage all = Shot();
    const QRect area = Widget.PlotArea();
    for (std::size_t s = 0; s < 32; ++s) {
        const QRect entry = Widget.LegendEntry(s);
        ASSERT_FALSE(entry.isEmpty()) << s;
        EXPECT_TRUE(Widget.rect().contains(entry)) << s;
        EXPECT_FALSE(entry.intersects(area)) << s;
        // Comparing with the earlier entries is enough to cover each pair once.
        for (std::size_t o = 0; o < s; ++o) EXPECT_FALSE(entry.intersects(Widget.LegendEntry(o)));
        // The swatch is the series' colour.
        EXPECT_EQ(all.pixelColor(entry.left() + 4, entry.center().y()).rgb(),
                  TPlotWidget::SeriesColor(s).rgb())
            << s;
    }
    // Colours stay apart: no two series share one.
    std::set<QRgb> colours;
    for (std::size_t s = 0; s < 32; ++s) colours.insert(TPlotWidget::SeriesColor(s).rgb());
    EXPECT_EQ(colours.size(), 32u);
    // The lowest and the highest curve are both drawn.
    EXPECT_GT(CountNear(all, area, TPlotWidget::SeriesColor(0)), 20);
    // Series 31 runs around 310, near the top of the scale, while series 0 runs around 0 at the
    // bottom.
    EXPECT_GT(CountNear(all, area, TPlotWidget::SeriesColor(31)), 20);
}

TEST_F(PlotWidgetTest, NonFiniteValuesAreGapsAndDoNotStretchTheScale) {
    Widget.SetAxis(TPlotAxis::Number);
    Widget.SetSpan(100);
    // Samples 0..99 at 0.5, except nan at 40..49 and +-inf at 50..59; one
    // sample per 5 or so pixel columns, so every point is a column of its own.
    for (int n = 0; n < 100; ++n) {
        // Odd numbers in the fifties are +inf and even ones -inf.
        const double v = n >= 40 && n < 50   ? kNan
                         : n >= 50 && n < 60 ? (n % 2 ? kInf : -kInf)
                                             : 0.5;
        // Goes straight into the history, past the parser, so no line ever named this series.
        Recorder.History().Add(0, n, v);
    }
    // A fixed scale of 0 to 1 puts 0.5 at half height, whatever the bad values would do to an
    // automatic one.
    Widget.SetManualY(0, 1);
    const QImage image = Shot();
    const int row = RowOf(0.5);
    const QColor c = TPlotWidget::SeriesColor(0);
    const auto drawnAt = [&](double n) {
        // Looks at one column and two rows above and below the expected one, to allow for rounding
        // and the width of the line.
        return CountNear(image, QRect(ColumnOf(n), row - 2, 1, 5), c) > 0;
    };
    EXPECT_TRUE(drawnAt(10.5));  // between two finite samples: joined
    EXPECT_TRUE(drawnAt(30.5));
    // Samples 44 and 45 are both nan, so no line may cross the space between them.
    EXPECT_FALSE(drawnAt(44.5));  // nan
    EXPECT_FALSE(drawnAt(54.5));  // inf
    EXPECT_TRUE(drawnAt(70.5));

    Widget.SetAutoY();
    const TPlotRange y = Widget.VisibleY();
    EXPECT_TRUE(std::isfinite(y.Min) && std::isfinite(y.Max));
    // The finite samples are 0.5 throughout, so a maximum of 1 or more would mean that the
    // infinite ones had been counted.
    EXPECT_LT(y.Max, 1);
    // The read-out names the value as it is.
    const auto values = Widget.ValuesAt(ColumnOf(45));
    ASSERT_EQ(values.size(), 1u);
    // A series without a name is shown by its number counted from one, so series 0 reads "1".
    EXPECT_EQ(values[0], "1: nan");
    // Samples 50 and 52 are -inf, so a read-out that is one sample off would show here.
    EXPECT_EQ(Widget.ValuesAt(ColumnOf(51))[0], "1: inf");
    EXPECT_EQ(Widget.ValuesAt(ColumnOf(20))[0], "1: 0.5");
    EXPECT_TRUE(Widget.ValuesAt(Widget.PlotArea().left() - 5).empty());
    // A move of the mouse over it paints without trouble.
    SendMouse(Widget, QEvent::MouseMove, QPoint(ColumnOf(45), row), Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(Shot().isNull());
}

TEST_F(PlotWidgetTest, ALegendClickHidesAndShowsASeries) {
    for (int t = 0; t < 100; ++t)
        Feed("a:" + std::to_string(t % 10) + " b:" + std::to_string(50 + t % 7), t);
    std::vector<std::pair<int, bool>> spy;
    // The signal is recorded so that a click can be shown to announce the change once, with the
    // series and its new state.
    QObject::connect(&Widget, &TPlotWidget::seriesVisibilityChanged,
                     [&spy](int s, bool visible) { spy.emplace_back(s, visible); });
    const QRect area = Widget.PlotArea();
    // The tolerance is tighter than the default because the same count must drop to exactly 0 once
    // the series is hidden.
    EXPECT_GT(CountNear(Shot(), area, TPlotWidget::SeriesColor(1), 20), 20);
    const TPlotRange both = Widget.VisibleY();

    const QPoint at = Widget.LegendEntry(1).center();
    SendMouse(Widget, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    SendMouse(Widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(Widget.SeriesVisible(1));
    EXPECT_TRUE(Widget.SeriesVisible(0));
    ASSERT_EQ(spy.size(), 1u);
    EXPECT_EQ(spy[0], std::make_pair(1, false));
    EXPECT_EQ(CountNear(Shot(), area, TPlotWidget::SeriesColor(1), 20), 0);
    // Series b runs from 50 to 56 and a from 0 to 9, so hiding b must lower the top of the scale.
    EXPECT_LT(Widget.VisibleY().Max, both.Max);  // the scale follows what is shown
    EXPECT_EQ(Widget.ValuesAt(area.center().x()).size(), 1u);

    // The press alone toggles the series; no release has been sent when the checks below run.
    SendMouse(Widget, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(Widget.SeriesVisible(1));
    EXPECT_GT(CountNear(Shot(), area, TPlotWidget::SeriesColor(1), 20), 20);
}

TEST_F(PlotWidgetTest, PauseHoldsThePictureWhileRecordingGoesOn) {
    for (int t = 0; t < 20000; t += 10) Feed(std::to_string(t), t);
    std::vector<bool> spy;
    QObject::connect(&Widget, &TPlotWidget::followingChanged,
                     [&spy](bool following) { spy.push_back(following); });
    // The right end of the range is not part of it, so it lies 1 ms past the newest sample at
    // 19990 to keep that sample in sight.
    EXPECT_EQ(Widget.VisibleX().X1, 19991);  // the newest sample's time, and one
    Widget.Pause();
    EXPECT_FALSE(Widget.Following());
    ASSERT_EQ(spy, std::vector<bool>{false});
    const TPlotXRange held = Widget.VisibleX();
    const TPlotRange heldY = Widget.VisibleY();
    const std::size_t before = Recorder.History().Size(0);
    for (int t = 20000; t < 30000; t += 10) Feed(std::to_string(t), t);
    // From 20000 to 29990 in steps of 10 makes 1000 samples: holding the picture must not stop the
    // recording.
    EXPECT_EQ(Recorder.History().Size(0), before + 1000);
    EXPECT_EQ(Widget.VisibleX().X1, held.X1);
    // The values equal their times, so a scale that took in the new samples would have grown to
    // about 29990.
    EXPECT_EQ(Widget.VisibleY().Max, heldY.Max);  // the new samples are not on screen

    Widget.Follow();
    EXPECT_TRUE(Widget.Following());
    EXPECT_EQ(Widget.VisibleX().X1, 29991);
    EXPECT_GT(Widget.VisibleY().Max, 29990);
    // Pausing and following each announce themselves once; the 1000 samples in between cause no
    // signal.
    EXPECT_EQ(spy, (std::vector<bool>{false, true}));
}

TEST_F(PlotWidgetTest, WheelZoomsDragPansAndDoubleClickFollows) {
    for (int t = 0; t < 60000; t += 10) Feed(std::to_string(std::sin(t / 1000.0)), t);
    std::vector<bool> spy;
    QObject::connect(&Widget, &TPlotWidget::followingChanged,
                     [&spy](bool following) { spy.push_back(following); });
    const QRect area = Widget.PlotArea();

    // At the right edge while following: the span shrinks, following stays.
    SendWheel(Widget, QPoint(area.right(), area.center().y()), 1);
    EXPECT_TRUE(Widget.Following());
    // One notch scales the span by 0.8, from 10000 to 8000.
    EXPECT_NEAR(Widget.Span(), 8000, 1e-6);
    EXPECT_EQ(Widget.VisibleX().X1, 59991);

    // In the middle: zooms around the mouse and holds.
    const QPoint mid(area.left() + area.width() / 2, area.center().y());
    const TPlotXRange r0 = Widget.VisibleX();
    // The value under the mouse before the zoom, worked out as the share of the width times the
    // span. The cast to double keeps the division from being done in whole numbers.
    const double under = r0.X0 + (mid.x() - area.left()) / double(area.width()) * (r0.X1 - r0.X0);
    SendWheel(Widget, mid, 2);
    EXPECT_FALSE(Widget.Following());
    ASSERT_EQ(spy, std::vector<bool>{false});
    const TPlotXRange r1 = Widget.VisibleX();
    // Two notches scale by 0.8 twice, 0.64 in all, so 8000 becomes 5120. Two notches back must
    // restore 8000.
    EXPECT_NEAR(r1.X1 - r1.X0, 8000 * 0.64, 1e-6);
    EXPECT_NEAR(r1.X0 + (mid.x() - area.left()) / double(area.width()) * (r1.X1 - r1.X0), under,
                1e-6);
    SendWheel(Widget, mid, -2);
    EXPECT_NEAR(Widget.Span(), 8000, 1e-6);

    // A drag 100 pixels to the right shows what came 100 pixels' worth earlier.
    const TPlotXRange r2 = Widget.VisibleX();
    SendMouse(Widget, QEvent::MouseButtonPress, mid, Qt::LeftButton, Qt::LeftButton);
    // The drag comes in two moves, to 60 and then to 100 pixels. The picture must end up 100
    // pixels away, not 160, so each move may add only what is new since the one before.
    SendMouse(Widget, QEvent::MouseMove, mid + QPoint(60, 0), Qt::NoButton, Qt::LeftButton);
    SendMouse(Widget, QEvent::MouseMove, mid + QPoint(100, 0), Qt::NoButton, Qt::LeftButton);
    SendMouse(Widget, QEvent::MouseButtonRelease, mid + QPoint(100, 0), Qt::LeftButton,
              Qt::NoButton);
    const TPlotXRange r3 = Widget.VisibleX();
    // Each pixel is worth the span divided by the plot width, and dragging to the right takes the
    // right edge back in time.
    EXPECT_NEAR(r2.X1 - r3.X1, 100.0 / area.width() * 8000, 1e-6);
    EXPECT_TRUE(Widget.AutoY());  // a drag leaves an auto-scaled y alone

    // Ctrl+wheel: y by hand.
    SendWheel(Widget, mid, 1, Qt::ControlModifier);
    EXPECT_FALSE(Widget.AutoY());

    // New samples do not move the held picture; a double click follows again.
    for (int t = 60000; t < 61000; t += 10) Feed("0", t);
    // The edge is still the one the drag left behind; neither the y zoom nor the new samples moved
    // it.
    EXPECT_EQ(Widget.VisibleX().X1, r3.X1);
    SendMouse(Widget, QEvent::MouseButtonDblClick, mid, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(Widget.Following());
    EXPECT_EQ(Widget.VisibleX().X1, 60991);
    // The drag and the y zoom took place while already held, so they add nothing to the one
    // `false` from the wheel.
    EXPECT_EQ(spy, (std::vector<bool>{false, true}));
}

TEST_F(PlotWidgetTest, TheTimeAxisCountsBackFromTheClock) {
    TPlotTime now = 100000;
    // The clock reads `now` by reference, so assigning to the variable moves the widget's time.
    Widget.SetClock([&now] { return now; });
    Feed("1", 95000);
    EXPECT_EQ(Widget.VisibleX().X1, 100001);
    now = 103000;  // time passes without samples
    // No ModelChanged was called: the range is worked out from the clock at the moment it is asked
    // for.
    EXPECT_EQ(Widget.VisibleX().X1, 103001);
    Widget.SetAxis(TPlotAxis::Number);
    // The single sample has number 0, so the range ends at 1 and the clock plays no part.
    EXPECT_EQ(Widget.VisibleX().X1, 1);  // one past the newest sample number
}

TEST_F(PlotWidgetTest, ModelChangesAreDrawnCoalesced) {
    const std::uint64_t before = Widget.Frames();
    for (int t = 0; t < 5000; ++t) Feed(std::to_string(t), t);
    QElapsedTimer clock;
    clock.start();
    // Waits ten frame times while handling events, since the repaint is put off and would not
    // happen without the event loop. The short sleeps keep the loop from spinning.
    while (clock.elapsed() < qint64{10} * TPlotWidget::kFrameMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    EXPECT_GT(Widget.Frames(), before);
    // Ten frame times allow for about ten paints, and 20 leaves room for extra ones; painting on
    // each call would make 5000.
    EXPECT_LT(Widget.Frames(), before + 20);  // not one per call
}

class PlotWidgetFiles : public PlotWidgetTest {
  protected:
    void SetUp() override {
        // The base set-up has to be called by hand, as this override replaces it; without it the
        // widget would be neither sized nor shown.
        PlotWidgetTest::SetUp();
        Dir = fs::temp_directory_path() / ("kavlin-plotview-" + std::to_string(::getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    static std::string Read(const fs::path& p) {
        // A file that cannot be opened reads as an empty string, so the comparison with the
        // expected text fails instead of the helper.
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path Dir;
};

TEST_F(PlotWidgetFiles, SavesTheSamplesAsCsvFromTheFirstSampleTime) {
    Feed("temp,hum", 5000);
    Feed("21.5,40", 5000);
    Feed("22,nan", 6250);
    const fs::path path = Dir / "plot.csv";
    // The header line only names the columns, so two rows are counted, not three.
    EXPECT_EQ(Widget.SaveCsv(path.string()), 2u);
    // Times are in seconds from the first sample: 5000 gives 0.000, and 6250 gives 1.250.
    EXPECT_EQ(Read(path), "time_s,temp,hum\n0.000,21.5,40\n1.250,22,nan\n");
    // With the origin at 0 the same samples keep their own times, 5.000 and 6.250.
    Widget.SetTimeOrigin(0);
    Widget.SaveCsv(path.string());
    EXPECT_EQ(Read(path), "time_s,temp,hum\n5.000,21.5,40\n6.250,22,nan\n");
    try {
        Widget.SaveCsv((Dir / "no/such/dir/plot.csv").string());
        // Reached only if nothing was thrown; FAIL records the failure and returns from the test.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Unable to open CSV file"), std::string::npos);
    }
}

TEST_F(PlotWidgetFiles, SavesThePictureAsShown) {
    for (int t = 0; t < 1000; ++t)
        Feed("sin:" + std::to_string(std::sin(t / 50.0)) +
                 " cos:" + std::to_string(std::cos(t / 50.0)),
             t);
    const fs::path path = Dir / "plot.png";
    Widget.SavePicture(path.string());
    QImage read(QString::fromStdString(path.string()));
    ASSERT_FALSE(read.isNull());
    // The file holds device pixels, so on a scaled display it is larger than the widget's own
    // size.
    EXPECT_EQ(read.size(), Widget.size() * Widget.devicePixelRatio());
    std::set<QRgb> colours;
    // Every second pixel in both directions is enough to tell a drawn picture from a blank one.
    for (int y = 0; y < read.height(); y += 2) {
        for (int x = 0; x < read.width(); x += 2) colours.insert(read.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 20u);  // not blank
    EXPECT_GT(CountNear(read, Widget.PlotArea(), TPlotWidget::SeriesColor(1), 20), 50);
    try {
        Widget.SavePicture((Dir / "no/such/dir/plot.png").string());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Unable to open picture file"), std::string::npos);
    }
}

TEST_F(PlotWidgetFiles, TheSaveActionsAskForThePathAndReportFailures) {
    Feed("1 2", 0);
    QString answer;
    QStringList asked;
    // Stands in for the file dialog. It returns `answer` by reference to the local, so each
    // assignment below decides what the next question gets, and it notes the captions asked for.
    Widget.SetPathDialog([&](QWidget*, const QString& caption, const QString&, const QString&) {
        asked << caption;
        return answer;
    });
    // An empty path means the user cancelled. Cancelling and success both return an empty text, so
    // the files are checked as well to tell them apart.
    EXPECT_EQ(Widget.AskSaveCsv(), QString());  // cancelled: nothing written
    EXPECT_TRUE(fs::is_empty(Dir));
    answer = QString::fromStdString((Dir / "a.csv").string());
    EXPECT_EQ(Widget.AskSaveCsv(), QString());
    EXPECT_EQ(Read(Dir / "a.csv"), "time_s,1,2\n0.000,1,2\n");
    answer = QString::fromStdString((Dir / "a.png").string());
    EXPECT_EQ(Widget.AskSavePicture(), QString());
    EXPECT_FALSE(QImage(answer).isNull());
    answer = QString::fromStdString((Dir / "missing/a.png").string());
    // Here the failure comes back as text to show, where SavePicture itself throws.
    EXPECT_TRUE(Widget.AskSavePicture().startsWith("Unable to open picture file"));
    // The cancelled and the failed attempt asked for a path too, so each caption appears twice.
    EXPECT_EQ(asked, (QStringList{"Save CSV", "Save CSV", "Save picture", "Save picture"}));
}

}  // namespace
