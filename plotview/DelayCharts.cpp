/*
 * Paints the link test's delays over time and as a histogram, reading the statistics afresh on
 * every paint and keeping no copy of them. In the time chart View picks the ranges from the
 * timeline, and both paintEvent and XOf place times by it. In the histogram RangeX does the same
 * for the delays. ShownSummary and DelayMsText shape the figures for the markers, and the panel's
 * summary line uses them too, so both show the same numbers.
 */
#include "plotview/DelayCharts.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plotview/ChartPaint.h"

namespace {

// The chart's area inside its widget, with room for the axis texts and a title line.
QRect Area(const QWidget& w) {
    // The left and bottom room use the same formulas as ChartPaint::LeftMargin and BottomMargin,
    // which need a painter; here there may be none, since XOf and PlotArea are called outside a
    // paint. Change them together.
    const QFontMetrics fm = w.fontMetrics();
    const int left = fm.horizontalAdvance(QStringLiteral("-0000.000")) + 8;
    const int top = fm.height() + 6;
    const int bottom = fm.height() + 8;
    QRect r(QPoint(left, top), QPoint(w.width() - 10, w.height() - bottom));
    // A widget smaller than its margins would give a zero or negative size, and the callers divide
    // by the width and use it as the number of columns.
    if (r.width() < 1) r.setWidth(1);
    if (r.height() < 1) r.setHeight(1);
    return r;
}

}  // namespace

std::string DelayMsText(double ms) {
    char buf[48];
    if (!std::isfinite(ms)) return "-";
    // From 1000 on, %.4g could switch to an exponent: 12346 would read "1.235e+04 ms", while %.0f
    // gives "12346 ms".
    if (std::fabs(ms) >= 1000) {
        std::snprintf(buf, sizeof buf, "%.0f ms", ms);
    } else {
        std::snprintf(buf, sizeof buf, "%.4g ms", ms);
    }
    return buf;
}

TDelaySummary ShownSummary(const TDelayStats& stats) {
    TDelaySummary s = stats.Summary();
    // With a largest delay of 15.2 ms and a P99 counted as 16 ms, the P99 is shown as 15.2 ms, so
    // the p99 marker cannot stand to the right of the max marker.
    s.P50 = std::min(s.P50, s.Max);
    s.P99 = std::min(s.P99, s.Max);
    return s;
}

// ---- TDelayChart

TDelayChart::TDelayChart(const TDelayStats& stats, QWidget* parent)
    : QWidget(parent), FStats(stats) {
    // Qt does not clear the background for an opaque widget, so paintEvent has to fill the whole
    // rect itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 100);
}

QRect TDelayChart::PlotArea() const {
    return Area(*this);
}

TDelayChart::TView TDelayChart::View() const {
    // The x range spans all series of the timeline, so a lost probe that is older or newer than
    // every answer still widens it.
    const TPlotHistory& h = FStats.Timeline();
    TView v;
    bool any = false;
    for (std::size_t s = 0; s < h.SeriesCount(); ++s) {
        if (h.Size(s) == 0) continue;
        const double first = static_cast<double>(h.Time(s, h.Begin(s)));
        const double last = static_cast<double>(h.Time(s, h.End(s) - 1));
        v.X0 = any ? std::min(v.X0, first) : first;
        // Ranges leave their right end out, so one millisecond is added to keep the newest event
        // inside.
        v.X1 = any ? std::max(v.X1, last + 1) : last + 1;
        any = true;
    }
    if (!any) v.X0 = v.X1 - 1000;
    // Events from 5000 to 5200 give X1 = 5201 and a span of 201, so X0 moves back to 4201. The
    // newest event stays at the right edge, and the span that others divide by cannot be zero.
    if (v.X1 - v.X0 < 1000) v.X0 = v.X1 - 1000;  // at least a second
    const auto r = h.YRange(TDelayStats::kDelaySeries, TPlotAxis::Time, v.X0, v.X1);
    // The 10 % headroom keeps the slowest probe off the top edge. Without answers in range, or
    // with all delays zero, the top is 1, so that yOf has a positive divisor.
    v.YMax = r && r->Max > 0 ? r->Max * 1.1 : 1;
    return v;
}

double TDelayChart::XOf(TPlotTime time) const {
    const QRect area = PlotArea();
    const TView v = View();
    // Column c covers [X0 + c * step, X0 + (c + 1) * step); its centre.
    const double step = (v.X1 - v.X0) / area.width();
    // With 200 pixels for 1000 ms a column is 5 ms wide; a time 12 ms after X0 falls into column 2
    // and gives left + 2.5, which is where paintEvent draws it.
    return area.left() + std::floor((static_cast<double>(time) - v.X0) / step) + 0.5;
}

void TDelayChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ChartPaint::kBackground);
    const QRect area = PlotArea();
    const TView v = View();
    // The axis counts back from the right edge: a view from 4201 to 5201 is labelled from -1 to 0
    // seconds.
    ChartPaint::XTicks(p, area, (v.X0 - v.X1) / 1000, 0);
    ChartPaint::YTicks(p, area, 0, v.YMax);
    ChartPaint::Frame(p, area, QStringLiteral("s"));
    p.setPen(ChartPaint::kText);
    p.drawText(QPointF(area.left(), fontMetrics().ascent() + 2), tr("delay (ms) per probe"));

    const TPlotHistory& h = FStats.Timeline();
    const int width = area.width();
    const auto yOf = [&](double ms) {
        return area.bottom() + 1 - std::clamp(ms / v.YMax, 0.0, 1.0) * area.height();
    };
    p.save();
    // The clip reaches one pixel further right and down, because the time axis line, on which the
    // loss marks stand, lies at bottom() + 1.
    p.setClipRect(area.adjusted(0, 0, 1, 1));
    p.setRenderHint(QPainter::Antialiasing, true);
    // FColumns is filled twice in this paint, first with delays and then with losses, so the delay
    // dots must be drawn before the second Decimate call.
    h.Decimate(TDelayStats::kDelaySeries, TPlotAxis::Time, v.X0, v.X1, width, FColumns);
    // A probe is a small square; of the probes sharing a pixel column, the
    // quickest and the slowest are drawn.
    for (const TPlotColumn& c : FColumns) {
        const double px = area.left() + c.Column + 0.5;
        p.fillRect(QRectF(px - 1.5, yOf(c.Min) - 1.5, 3, 3), DelayColor());
        if (c.Max != c.Min) p.fillRect(QRectF(px - 1.5, yOf(c.Max) - 1.5, 3, 3), DelayColor());
    }
    // Lost probes: a red mark standing on the time axis.
    h.Decimate(TDelayStats::kLostSeries, TPlotAxis::Time, v.X0, v.X1, width, FColumns);
    p.setPen(QPen(LostColor(), 2));
    p.setBrush(LostColor());
    const double base = area.bottom() + 1;
    for (const TPlotColumn& c : FColumns) {
        const double px = area.left() + c.Column + 0.5;
        const QPointF tri[] = {{px, base - 7}, {px - 3.5, base}, {px + 3.5, base}};
        p.drawPolygon(tri, 3);
    }
    p.restore();
}

// ---- TDelayHistogramChart

TDelayHistogramChart::TDelayHistogramChart(const TDelayStats& stats, QWidget* parent)
    : QWidget(parent), FStats(stats) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 100);
}

QRect TDelayHistogramChart::PlotArea() const {
    return Area(*this);
}

std::vector<TDelayHistogramChart::TMarker> TDelayHistogramChart::Markers() const {
    std::vector<TMarker> markers;
    const TDelaySummary s = ShownSummary(FStats);
    // Without an answered probe there is no percentile to mark, so the list stays empty and the
    // paint draws no marker lines.
    if (s.Answered == 0) return markers;
    markers.push_back({"p50", s.P50, QColor(90, 210, 90)});
    markers.push_back({"p99", s.P99, QColor(255, 170, 40)});
    markers.push_back({"max", s.Max, QColor(255, 60, 60)});
    return markers;
}

TDelayHistogramChart::TRangeX TDelayHistogramChart::RangeX(const TDelayHistogram& h) const {
    // An empty histogram still gets a range of width 1, which keeps the division in XOf and
    // paintEvent defined.
    if (h.Edges.empty()) return {0, 1};
    // The maximum is exact; the buckets count rounded delays.
    return {h.Edges.front(), std::max(h.Edges.back(), FStats.Summary().Max)};
}

double TDelayHistogramChart::XOf(double ms) const {
    const QRect area = PlotArea();
    // This must use the same bucket count as paintEvent, or the returned pixel could differ from
    // the drawn one.
    const TRangeX r = RangeX(FStats.Histogram(kBuckets));
    return area.left() + (ms - r.X0) / (r.X1 - r.X0) * area.width();
}

void TDelayHistogramChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ChartPaint::kBackground);
    const QRect area = PlotArea();
    const TDelayHistogram h = FStats.Histogram(kBuckets);
    const TRangeX r = RangeX(h);
    // Starting at 1 rather than 0 keeps yMax at 1.1 or more, so an empty histogram does not divide
    // by zero.
    std::uint64_t most = 1;
    for (const auto c : h.Counts) most = std::max(most, c);
    const double yMax = static_cast<double>(most) * 1.1;
    ChartPaint::XTicks(p, area, r.X0, r.X1);
    ChartPaint::YTicks(p, area, 0, yMax);
    const QFontMetrics fm = fontMetrics();
    p.setPen(ChartPaint::kText);
    p.drawText(QPointF(area.left(), fm.ascent() + 2), tr("probes per delay (ms)"));

    const auto xOf = [&](double ms) {
        return area.left() + (ms - r.X0) / (r.X1 - r.X0) * area.width();
    };
    for (std::size_t i = 0; i < h.Counts.size(); ++i) {
        if (h.Counts[i] == 0) continue;
        const double x0 = xOf(h.Edges[i]);
        // Bar i reaches from Edges[i] to Edges[i + 1], so Edges must hold one entry more than
        // Counts.
        const double x1 = xOf(h.Edges[i + 1]);
        const double top =
            area.bottom() + 1 - static_cast<double>(h.Counts[i]) / yMax * area.height();
        // A bar leaves a pixel free on both sides but stays at least one pixel wide: edges at 50
        // and 60 fill 51 to 59, edges at 50 and 52 fill 51 to 52.
        p.fillRect(
            QRectF(QPointF(x0 + 1, top), QPointF(std::max(x0 + 2, x1 - 1), area.bottom() + 1)),
            TDelayChart::DelayColor());
    }
    ChartPaint::Frame(p, area, QString());
    // Markers, their names staggered so that close ones stay legible.
    int row = 0;
    for (const TMarker& m : Markers()) {
        const double px = std::floor(xOf(m.Value)) + 0.5;
        p.setPen(QPen(m.Color, 1));
        p.drawLine(QPointF(px, area.top()), QPointF(px, area.bottom()));
        const QString text = QString::fromStdString(m.Name + " " + DelayMsText(m.Value));
        const int tw = fm.horizontalAdvance(text);
        // The name stands right of its line unless it would reach the area's right edge; then it
        // goes to the left.
        const double tx = px + 3 + tw < area.right() ? px + 3 : px - 3 - tw;
        p.drawText(QPointF(tx, area.top() + 2 + fm.ascent() + row * fm.height()), text);
        row = (row + 1) % 3;
    }
}
