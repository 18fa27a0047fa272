/*
 * Draws the recorder's history as curves with axes, legend and mouse read-out, and turns mouse and
 * wheel input into changes of FView. A paint first takes what it needs from the recorder under the
 * shared lock, then draws from those copies with the lock released. New data leads to a repaint
 * through ModelChanged, a running clock through ClockTick, and input through update(). Newest,
 * DataY, YNow, Layout and ReadOut take no lock themselves and rely on the caller's Hold. Signals
 * are emitted after the lock is released, so a slot may call back into the widget.
 */
#include "plotview/PlotWidget.h"

#include <QFile>
#include <QFileDialog>
#include <QImageWriter>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "plot/PlotRecorder.h"
#include "plotview/ChartPaint.h"

namespace {

using ChartPaint::kBackground;
using ChartPaint::kFrame;
const QColor& kAxisText = ChartPaint::kText;
const QColor& kHiddenText = ChartPaint::kDim;

constexpr int kSwatch = 12;
constexpr int kLegendGap = 14;
constexpr double kWheelFactor = 0.8;  // per notch (120 eighths of a degree)

// Screen y of a value, kept where QPainter's fixed-point coordinates stay exact.
double ScreenY(double v, const TPlotRange& y, const QRect& area) {
    const double h = y.Max - y.Min;
    double py = area.bottom() + 1 - (v - y.Min) / h * area.height();
    // Values far outside the range can overflow the arithmetic to infinity or NaN. The point then
    // goes far above or far below the area, so the line still leaves the picture on the right
    // side.
    if (!std::isfinite(py)) py = v > y.Max ? -1e6 : 1e6;
    return std::clamp(py, -1e6, 1e6);
}

}  // namespace

TPlotWidget::TPlotWidget(const TPlotRecorder& recorder, QWidget* parent)
    : QWidget(parent), FRecorder(recorder) {
    // Without tracking, Qt sends move events just while a button is down, and the read-out would
    // not follow the mouse.
    setMouseTracking(true);
    // Qt leaves the old pixels in place for an opaque widget; paintEvent therefore fills the whole
    // rect first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 120);
    FFrameTimer.setSingleShot(true);
    connect(&FFrameTimer, &QTimer::timeout, this, [this] { update(); });
    FClockTimer.setInterval(kClockFrameMs);
    connect(&FClockTimer, &QTimer::timeout, this, [this] { ClockTick(); });
    // The dialog is held as a function so that it can be replaced; an empty path from it means
    // that the user cancelled.
    FPathDialog = [](QWidget* parentWidget, const QString& caption, const QString& suggested,
                     const QString& filter) {
        return QFileDialog::getSaveFileName(parentWidget, caption, suggested, filter);
    };
}

std::shared_lock<std::shared_mutex> TPlotWidget::Hold() const {
    // Without a guard this returns a lock that holds nothing, so callers need no second path. A
    // std::shared_mutex must not be locked twice by one thread, so do not call Hold, or a method
    // that calls it, while a lock is held.
    return FGuard ? std::shared_lock<std::shared_mutex>(*FGuard)
                  : std::shared_lock<std::shared_mutex>();
}

const TPlotHistory& TPlotWidget::History() const {
    return FRecorder.History();
}

std::string TPlotWidget::Name(std::size_t series) const {
    const auto& names = FRecorder.Names();
    // A series without a name is called by its number counted from 1: index 2 with two names known
    // becomes "3".
    return series < names.size() ? names[series] : std::to_string(series + 1);
}

QColor TPlotWidget::SeriesColor(std::size_t series) {
    static const QColor kFirst[] = {
        {80, 170, 255}, {255, 140, 40}, {90, 210, 90},   {255, 80, 80},   {190, 130, 255},
        {230, 200, 60}, {60, 220, 220}, {255, 120, 200}, {170, 170, 170}, {160, 220, 120},
    };
    constexpr std::size_t kCount = sizeof kFirst / sizeof kFirst[0];
    if (series < kCount) return kFirst[series];
    // Golden-angle hues for the rest: neighbours stay apart.
    const int hue = static_cast<int>((series * 137.508 + 20)) % 360;
    return QColor::fromHsv(hue, 160 + static_cast<int>(series % 3) * 30, 240);
}

void TPlotWidget::ModelChanged() {
    // A repaint already scheduled will show the new data too, so further calls before it cost
    // nothing.
    if (FFrameTimer.isActive()) return;
    // The wait is what remains of kFrameMs since the last paint. After a longer pause, or before
    // the first paint, it is 0 and the data shows at once.
    const qint64 since = FLastPaint.isValid() ? FLastPaint.elapsed() : kFrameMs;
    FFrameTimer.start(static_cast<int>(std::max<qint64>(0, kFrameMs - since)));
}

void TPlotWidget::SetClock(std::function<TPlotTime()> clock) {
    FClock = std::move(clock);
    // An empty function means no clock: the timer stops, and Newest goes by the latest sample
    // instead of the time now.
    if (FClock) {
        FClockTimer.start();
    } else {
        FClockTimer.stop();
    }
}

void TPlotWidget::ClockTick() {
    // With a clock the picture moves even when no samples arrive, but just while it follows the
    // time axis; a held picture or the number axis would be redrawn unchanged.
    if (isVisible() && FView.Following() && FView.Axis() == TPlotAxis::Time) update();
}

double TPlotWidget::Newest() const {
    const TPlotHistory& h = History();
    if (FView.Axis() == TPlotAxis::Number) {
        std::uint64_t end = 0;
        // End is one past a series' last sample number, so the longest series sets the right edge
        // and its last sample lies inside the range.
        for (std::size_t s = 0; s < h.SeriesCount(); ++s) end = std::max(end, h.End(s));
        return static_cast<double>(end);
    }
    // The right edge is just past now: Decimate's ranges leave their end out.
    if (FClock) return static_cast<double>(FClock()) + 1;
    bool any = false;
    TPlotTime newest = 0;
    for (std::size_t s = 0; s < h.SeriesCount(); ++s) {
        if (h.Size(s) == 0) continue;
        const TPlotTime t = h.Time(s, h.End(s) - 1);
        // The flag, not the initial 0, decides the first value; otherwise a history whose times
        // are all negative would report 0 as its newest time.
        newest = any ? std::max(newest, t) : t;
        any = true;
    }
    return static_cast<double>(newest) + 1;
}

void TPlotWidget::SetFollowing(bool follow) {
    const bool was = FView.Following();
    if (follow) {
        FView.Follow();
    } else {
        // The lock ends with this block, before the signal below is emitted. Following needs no
        // lock because it reads nothing from the recorder.
        const auto hold = Hold();
        FView.Hold(Newest());
    }
    if (was != FView.Following()) emit followingChanged(FView.Following());
    update();
}

void TPlotWidget::Pause() {
    SetFollowing(false);
}

void TPlotWidget::Follow() {
    SetFollowing(true);
}

void TPlotWidget::SetAxis(TPlotAxis axis) {
    const bool was = FView.Following();
    FView.SetAxis(axis);
    // Switching to another axis resumes following, so a paused plot has to announce the change
    // here.
    if (was != FView.Following()) emit followingChanged(FView.Following());
    update();
}

void TPlotWidget::SetSpan(double span) {
    FView.SetSpan(span);
    update();
}

void TPlotWidget::SetAutoY() {
    FView.SetAutoY();
    update();
}

void TPlotWidget::SetManualY(double min, double max) {
    FView.SetManualY(min, max);
    update();
}

void TPlotWidget::SetSeriesVisible(std::size_t series, bool visible) {
    // The bound keeps a wild index from growing FHidden. An index without a series yet is
    // accepted, so a series can be hidden before its first sample.
    if (series >= TPlotHistory::kMaxSeries) return;
    if (FHidden.size() <= series) FHidden.resize(series + 1, false);
    if (FHidden[series] == !visible) return;
    FHidden[series] = !visible;
    emit seriesVisibilityChanged(static_cast<int>(series), visible);
    update();
}

bool TPlotWidget::SeriesVisible(std::size_t series) const {
    // Series that FHidden does not reach yet are visible, so a new one shows up without any entry
    // being made for it.
    return series >= FHidden.size() || !FHidden[series];
}

TPlotXRange TPlotWidget::VisibleX() const {
    const auto hold = Hold();
    return FView.XRange(Newest());
}

std::optional<TPlotRange> TPlotWidget::DataY(const TPlotXRange& x) const {
    std::optional<TPlotRange> all;
    const TPlotHistory& h = History();
    for (std::size_t s = 0; s < h.SeriesCount(); ++s) {
        // Hidden series do not count, so hiding one with large values lets the automatic scale
        // close in on the others. If nothing is left, the empty result makes FView.YRange choose 0
        // to 1.
        if (!SeriesVisible(s)) continue;
        const auto r = h.YRange(s, FView.Axis(), x.X0, x.X1);
        if (!r) continue;
        if (!all) {
            all = r;
        } else {
            all->Min = std::min(all->Min, r->Min);
            all->Max = std::max(all->Max, r->Max);
        }
    }
    return all;
}

TPlotRange TPlotWidget::VisibleY() const {
    const auto hold = Hold();
    return YNow();
}

TPlotRange TPlotWidget::YNow() const {
    // Lock-free variant of VisibleY for callers that already hold the lock, such as the drag and
    // wheel handlers.
    return FView.YRange(DataY(FView.XRange(Newest())));
}

void TPlotWidget::Layout() const {
    const QFontMetrics fm = fontMetrics();
    const std::size_t count = History().SeriesCount();
    // Though const, this rewrites the cached legend boxes, names and plot area. It depends on the
    // series, the font and the widget size, so paints and hit tests run it again instead of
    // trusting an earlier result.
    FLegend.assign(count, QRect());
    FLegendNames.resize(count);
    const int rowHeight = fm.height() + 4;
    const int left = 6;
    const int right = width() - 6;
    int x = left;
    int y = 4;
    int rows = count > 0 ? 1 : 0;
    for (std::size_t s = 0; s < count; ++s) {
        FLegendNames[s] = Name(s);
        const int w = kSwatch + 4 + fm.horizontalAdvance(QString::fromStdString(FLegendNames[s]));
        // An entry wraps when it would pass the right edge, except at the start of a row: a name
        // wider than the widget would otherwise leave an empty row above it and still not fit.
        if (x > left && x + w > right) {
            x = left;
            y += rowHeight;
            ++rows;
        }
        FLegend[s] = QRect(x, y, w, rowHeight);
        x += w + kLegendGap;
    }
    // The area starts below the legend: two rows of 20 pixels put its top at 48, and without
    // series it is at 8.
    const int top = 4 + rows * rowHeight + 4;
    const int leftMargin = fm.horizontalAdvance(QStringLiteral("-0000.000")) + 8;  // as ChartPaint
    const int bottomMargin = fm.height() + 8;
    FArea = QRect(QPoint(leftMargin, top), QPoint(width() - 12, height() - bottomMargin));
    // Later code divides by this width and height and passes the width to Decimate, so neither may
    // drop below 1 in a tiny widget.
    if (FArea.width() < 1) FArea.setWidth(1);
    if (FArea.height() < 1) FArea.setHeight(1);
    FLayoutSize = size();
}

QRect TPlotWidget::PlotArea() const {
    const auto hold = Hold();
    Layout();
    return FArea;
}

QRect TPlotWidget::LegendEntry(std::size_t series) const {
    const auto hold = Hold();
    Layout();
    return series < FLegend.size() ? FLegend[series] : QRect();
}

void TPlotWidget::resizeEvent(QResizeEvent*) {
    update();
}

void TPlotWidget::paintEvent(QPaintEvent*) {
    ++FFrames;
    // ModelChanged measures the time to the next frame from here.
    FLastPaint.restart();
    TPlotXRange x;
    TPlotRange y;
    double reference = 0;
    {
        // Everything taken from the recorder first; the drawing holds nothing.
        const auto hold = Hold();
        // Layout has to come first, since the area's width decides how many columns Decimate makes
        // below.
        Layout();
        const double newest = Newest();
        // The range and the reference come from the same newest value. With a running clock a
        // second reading could be later, and the right edge would no longer be exactly 0 while
        // following.
        x = FView.XRange(newest);
        y = FView.YRange(DataY(x));
        reference = FView.Reference(newest);
        const TPlotHistory& h = History();
        std::size_t shown = 0;
        for (std::size_t s = 0; s < h.SeriesCount(); ++s) {
            if (!SeriesVisible(s)) continue;
            // Entries of FCurves are reused from frame to frame, so their column buffers need not
            // be allocated anew; shown counts how many are filled in this frame.
            if (FCurves.size() <= shown) FCurves.emplace_back();
            TCurve& curve = FCurves[shown++];
            curve.Series = s;
            h.Decimate(s, FView.Axis(), x.X0, x.X1, FArea.width(), curve.Columns);
        }
        // Drops curves left over from an earlier frame, for instance after a series was hidden;
        // they would otherwise be drawn again.
        FCurves.resize(shown);
        // The read-out looks up samples, so its lines are collected while the lock is held and
        // drawn at the end from FReadOut.
        ReadOut(FArea);
    }
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    const QRect area = FArea;
    DrawAxes(p, x, y, area, reference);

    p.save();
    p.setClipRect(area.adjusted(0, 0, 1, 1));
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const TCurve& curve : FCurves) DrawCurve(p, curve, y, area);
    p.restore();

    // Legend.
    for (std::size_t s = 0; s < FLegend.size(); ++s) {
        const QRect r = FLegend[s];
        const bool shown = SeriesVisible(s);
        const QRect swatch(r.left(), r.top() + (r.height() - kSwatch) / 2, kSwatch, kSwatch);
        if (shown) {
            p.fillRect(swatch, SeriesColor(s));
        } else {
            p.setPen(SeriesColor(s));
            p.setBrush(Qt::NoBrush);
            // drawRect with a one-pixel pen covers one pixel more than the rectangle in both
            // directions; the adjustment makes the outline as large as the filled swatch.
            p.drawRect(swatch.adjusted(0, 0, -1, -1));
        }
        QFont font = p.font();
        font.setStrikeOut(!shown);
        p.setFont(font);
        p.setPen(shown ? kAxisText : kHiddenText);
        p.drawText(QRect(r.left() + kSwatch + 4, r.top(), r.width() - kSwatch - 4, r.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(FLegendNames[s]));
        font.setStrikeOut(false);
        p.setFont(font);
    }
    DrawReadOut(p, area);
}

void TPlotWidget::DrawAxes(QPainter& p, const TPlotXRange& x, const TPlotRange& y,
                           const QRect& area, double reference) const {
    // X: seconds before the reference, or sample numbers.
    if (FView.Axis() == TPlotAxis::Time) {
        // A view of 10 seconds that was held and dragged 2 seconds back is labelled from -12 to
        // -2; while following, the right end is 0.
        ChartPaint::XTicks(p, area, (x.X0 - reference) / 1000, (x.X1 - reference) / 1000);
    } else {
        ChartPaint::XTicks(p, area, x.X0, x.X1);
    }
    ChartPaint::YTicks(p, area, y.Min, y.Max);
    ChartPaint::Frame(p, area,
                      FView.Axis() == TPlotAxis::Time ? QStringLiteral("s before now")
                                                      : QStringLiteral("sample"));
}

void TPlotWidget::DrawCurve(QPainter& p, const TCurve& curve, const TPlotRange& y,
                            const QRect& area) const {
    const std::vector<TPlotColumn>& columns = curve.Columns;
    if (columns.empty()) return;
    const int width = area.width();
    const QColor color = SeriesColor(curve.Series);
    // A one-pixel pen takes the painter's fast line path (a wider one is
    // stroked as a path: ten times slower on a dense min/max zigzag).
    QPen pen(color, 1);
    p.setPen(pen);
    // Samples far apart (each alone in its column, eight columns or more
    // apart on average) get a dot each, so that single samples show; a dot is
    // a small square: cheap at any count.
    const bool sparse = columns.size() * 8 < static_cast<std::size_t>(width) &&
                        std::all_of(columns.begin(), columns.end(),
                                    [](const TPlotColumn& c) { return c.Min == c.Max; });
    QPolygonF run;
    run.reserve(static_cast<qsizetype>(columns.size()) * 2);
    const auto dot = [&](const QPointF& pt) {
        p.fillRect(QRectF(pt.x() - 1.5, pt.y() - 1.5, 3, 3), color);
    };
    const auto flush = [&] {
        // A polyline of one point draws no line, so a sample standing alone between two gaps would
        // vanish without its dot.
        if (run.size() == 1) {
            dot(run.front());
        } else if (!run.isEmpty()) {
            p.drawPolyline(run);
            // In an area 800 pixels wide, fewer than 100 columns, all with a single value, count
            // as sparse.
            if (sparse) {
                for (const QPointF& pt : run) dot(pt);
            }
        }
        run.clear();
    };
    for (const TPlotColumn& col : columns) {
        // Only non-finite samples between this column and the last: a gap.
        if (col.Break) flush();
        const double px = area.left() + col.Column + 0.5;
        const double yMin = ScreenY(col.Min, y, area);
        if (col.Min == col.Max) {
            run.append(QPointF(px, yMin));
        } else {
            const double yMax = ScreenY(col.Max, y, area);
            // Start at the end nearer the last point: no needless zigzag.
            const bool minFirst = run.isEmpty() || std::fabs(run.back().y() - yMin) <=
                                                       std::fabs(run.back().y() - yMax);
            // If the last point is at y = 50 and the column runs from 60 (largest) to 200
            // (smallest), the largest comes first: a step of 10 pixels instead of 150. Both ends
            // are drawn either way.
            run.append(QPointF(px, minFirst ? yMin : yMax));
            run.append(QPointF(px, minFirst ? yMax : yMin));
        }
    }
    flush();
}

std::vector<std::string> TPlotWidget::ValuesAt(int px) const {
    std::vector<std::string> lines;
    const auto hold = Hold();
    // The area is laid out anew, so the answer fits the present size even if no paint has happened
    // since a resize.
    Layout();
    if (px < FArea.left() || px > FArea.right()) return lines;
    const TPlotXRange x = FView.XRange(Newest());
    // The middle of the pixel is looked up: 10 pixels from the left of an area 100 wide that shows
    // 0 to 1000, this gives 105.
    const double xv = x.X0 + (px - FArea.left() + 0.5) / FArea.width() * (x.X1 - x.X0);
    const TPlotHistory& h = History();
    for (std::size_t s = 0; s < h.SeriesCount(); ++s) {
        if (!SeriesVisible(s)) continue;
        const auto sample = h.Nearest(s, FView.Axis(), xv);
        if (!sample) continue;
        lines.push_back(Name(s) + ": " + PlotValueText(sample->Value));
    }
    return lines;
}

void TPlotWidget::ReadOut(const QRect& area) const {
    FReadOut.clear();
    // leaveEvent sets FMouseX to -1, which is left of any area, so the read-out goes away with the
    // mouse. During a drag it is left out as well.
    if (FMouseX < area.left() || FMouseX > area.right() || FDragging) return;
    const TPlotHistory& h = History();
    const double newest = Newest();
    const TPlotXRange x = FView.XRange(newest);
    const double xv = x.X0 + (FMouseX - area.left() + 0.5) / area.width() * (x.X1 - x.X0);
    auto& lines = FReadOut;
    if (FView.Axis() == TPlotAxis::Time) {
        const double s = (xv - FView.Reference(newest)) / 1000;
        lines.emplace_back(QString::asprintf("%.3f s", s), kAxisText);
    } else {
        // Between two sample numbers the lower one is named, while the values below come from the
        // sample that Nearest finds in each series.
        lines.emplace_back(QString::asprintf("sample %.0f", std::floor(xv)), kAxisText);
    }
    for (std::size_t s = 0; s < h.SeriesCount(); ++s) {
        if (!SeriesVisible(s)) continue;
        const auto sample = h.Nearest(s, FView.Axis(), xv);
        if (!sample) continue;
        lines.emplace_back(QString::fromStdString(Name(s) + ": " + PlotValueText(sample->Value)),
                           SeriesColor(s));
    }
}

void TPlotWidget::DrawReadOut(QPainter& p, const QRect& area) const {
    if (FReadOut.empty()) return;
    p.setPen(QPen(kAxisText, 1, Qt::DashLine));
    p.drawLine(QPointF(FMouseX + 0.5, area.top()), QPointF(FMouseX + 0.5, area.bottom()));
    const auto& lines = FReadOut;
    const QFontMetrics fm = fontMetrics();
    int w = 0;
    for (const auto& line : lines) w = std::max(w, fm.horizontalAdvance(line.first));
    const int lh = fm.height();
    QRect box(0, area.top() + 6, w + 12, lh * static_cast<int>(lines.size()) + 8);
    // The box flips to the left of the mouse when it would reach the edge: with right() at 400,
    // the mouse at 350 and a box 80 wide, it starts at 260.
    box.moveLeft(FMouseX + 10 + box.width() < area.right() ? FMouseX + 10
                                                           : FMouseX - 10 - box.width());
    p.setPen(kFrame);
    p.setBrush(QColor(0, 0, 0, 200));
    p.drawRect(box);
    int ty = box.top() + 4 + fm.ascent();
    for (const auto& [text, color] : lines) {
        p.setPen(color);
        p.drawText(box.left() + 6, ty, text);
        ty += lh;
    }
}

void TPlotWidget::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const QPoint at = e->position().toPoint();
    std::optional<std::size_t> entry;
    {
        // The lock covers just the search for the legend entry. SetSeriesVisible below emits a
        // signal, and a slot may call methods that take the lock themselves.
        const auto hold = Hold();
        Layout();
        for (std::size_t s = 0; s < FLegend.size() && !entry; ++s) {
            if (FLegend[s].contains(at)) entry = s;
        }
    }
    if (entry) {
        SetSeriesVisible(*entry, !SeriesVisible(*entry));
        return;
    }
    if (FArea.contains(at)) {
        FDragging = true;
        FDragLast = at;
    }
}

void TPlotWidget::mouseMoveEvent(QMouseEvent* e) {
    const QPoint at = e->position().toPoint();
    FMouseX = at.x();
    if (FDragging) {
        const QPoint d = at - FDragLast;
        // Movement is measured from the previous event, not from the press, because Pan and PanY
        // change the range already on screen.
        FDragLast = at;
        const bool was = FView.Following();
        {
            const auto hold = Hold();
            if (d.x() != 0) FView.Pan(static_cast<double>(d.x()) / FArea.width(), Newest());
            // With automatic scaling a vertical drag does nothing; PanY would switch to a manual
            // range, and a slightly slanted sideways drag would end the scaling.
            if (d.y() != 0 && !FView.AutoY()) {
                // Screen y grows downwards while a positive fraction moves the picture up, hence
                // the minus sign: dragging down moves the picture down.
                FView.PanY(-static_cast<double>(d.y()) / FArea.height(), YNow());
            }
        }
        if (was != FView.Following()) emit followingChanged(FView.Following());
    }
    update();
}

void TPlotWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) FDragging = false;
    update();
}

void TPlotWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    bool inside = false;
    {
        const auto hold = Hold();
        Layout();
        inside = FArea.contains(e->position().toPoint());
    }
    // Following resumes after the lock's block has ended, because Follow may emit
    // followingChanged.
    if (e->button() == Qt::LeftButton && inside) Follow();
}

void TPlotWidget::leaveEvent(QEvent*) {
    FMouseX = -1;
    update();
}

void TPlotWidget::wheelEvent(QWheelEvent* e) {
    // One notch is 120 units. Turning up by one gives a factor of 0.8 and zooms in, two give 0.64,
    // and one down gives 1.25. A purely sideways turn is ignored and not accepted.
    const double notches = e->angleDelta().y() / 120.0;
    if (notches == 0) return;
    const double factor = std::pow(kWheelFactor, notches);
    const QPointF at = e->position();
    const bool was = FView.Following();
    {
        const auto hold = Hold();
        Layout();
        if (e->modifiers() & Qt::ControlModifier) {
            // ZoomY counts from the bottom up, so the mouse position is turned round: 0 at the
            // lower edge and 1 at the top.
            const double fy = (FArea.bottom() + 1 - at.y()) / FArea.height();
            FView.ZoomY(factor, fy, YNow());
        } else {
            const double fx = (at.x() - FArea.left()) / FArea.width();
            FView.Zoom(factor, fx, Newest());
        }
    }
    if (was != FView.Following()) emit followingChanged(FView.Following());
    e->accept();
    update();
}

std::size_t TPlotWidget::SaveCsv(const std::string& path) const {
    const auto hold = Hold();
    // Times are written relative to FOrigin if one is set, else to the earliest sample kept, or to
    // 0 for an empty history. The shared lock lasts until the export returns or throws.
    const TPlotTime origin = FOrigin ? *FOrigin : History().Earliest().value_or(0);
    return FRecorder.ExportCsv(path, origin);
}

void TPlotWidget::SavePicture(const std::string& path) {
    // grab() paints the widget through paintEvent, which takes the lock itself, so no lock may be
    // held here.
    const QImage image = grab().toImage();
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("Unable to open picture file " + path + ": " +
                                 file.errorString().toStdString());
    }
    QImageWriter writer(&file, "png");
    // QFile buffers its output, so a full disk may show up no earlier than flush; the writer's own
    // error text is preferred when it has one.
    if (!writer.write(image) || !file.flush()) {
        const QString why = writer.error() != QImageWriter::UnknownError ? writer.errorString()
                                                                         : file.errorString();
        throw std::runtime_error("Unable to write picture file " + path + ": " + why.toStdString());
    }
    file.close();
    // Closing can fail as well, so the error is checked once more before the picture counts as
    // saved.
    if (file.error() != QFileDevice::NoError) {
        throw std::runtime_error("Unable to write picture file " + path + ": " +
                                 file.errorString().toStdString());
    }
}

QString TPlotWidget::AskSaveCsv() {
    const QString path = FPathDialog(this, tr("Save CSV"), QStringLiteral("plot.csv"),
                                     tr("CSV files (*.csv);;All files (*)"));
    // Cancelling returns the same empty string as a successful save; a caller sees text just when
    // the save failed.
    if (path.isEmpty()) return {};
    try {
        SaveCsv(QFile::encodeName(path).toStdString());
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

QString TPlotWidget::AskSavePicture() {
    const QString path = FPathDialog(this, tr("Save picture"), QStringLiteral("plot.png"),
                                     tr("PNG pictures (*.png);;All files (*)"));
    if (path.isEmpty()) return {};
    try {
        // SavePicture takes the name in the file system's encoding and reverses this with
        // decodeName, so the two conversions have to stay a pair.
        SavePicture(QFile::encodeName(path).toStdString());
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    }
    return {};
}
