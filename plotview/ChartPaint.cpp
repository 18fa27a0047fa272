/*
 * Draws the ticked axes, frame and caption that the charts share. XTicks and YTicks get their
 * values from PlotTicks and their texts from PlotTickText, and map a value to a pixel linearly.
 * Both divide by hi - lo inside the loop, which an empty or non-finite range does not reach
 * because PlotTicks then returns no ticks.
 */
#include "plotview/ChartPaint.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "plotview/PlotViewport.h"

namespace ChartPaint {

void XTicks(QPainter& p, const QRect& area, double lo, double hi) {
    const QFontMetrics fm = p.fontMetrics();
    const std::vector<double> ticks = PlotTicks(lo, hi, std::max(2, area.width() / 90));
    // A lone tick has no neighbour to measure a step from, so the whole range stands in; the step
    // matters just for how the text is formatted.
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : hi - lo;
    for (const double t : ticks) {
        const double px = area.left() + (t - lo) / (hi - lo) * area.width();
        p.setPen(kGrid);
        p.drawLine(QPointF(px, area.top()), QPointF(px, area.bottom()));
        p.setPen(kText);
        const QString text = QString::fromStdString(PlotTickText(t, step));
        p.drawText(QPointF(px - fm.horizontalAdvance(text) / 2.0, area.bottom() + 4 + fm.ascent()),
                   text);
    }
}

void YTicks(QPainter& p, const QRect& area, double lo, double hi) {
    const QFontMetrics fm = p.fontMetrics();
    const std::vector<double> ticks = PlotTicks(lo, hi, std::max(2, area.height() / 36));
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : hi - lo;
    for (const double v : ticks) {
        // QRect::bottom() is the last row inside the area, hence the + 1: with top 0 and height
        // 100, lo lands at y = 100 and hi at y = 0.
        const double py = area.bottom() + 1 - (v - lo) / (hi - lo) * area.height();
        p.setPen(kGrid);
        p.drawLine(QPointF(area.left(), py), QPointF(area.right(), py));
        p.setPen(kText);
        const QString text = QString::fromStdString(PlotTickText(v, step));
        p.drawText(
            QPointF(area.left() - 4 - fm.horizontalAdvance(text), py + fm.ascent() / 2.0 - 1),
            text);
    }
}

void Frame(QPainter& p, const QRect& area, const QString& caption) {
    p.setPen(kFrame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(area);
    p.setPen(kText);
    p.drawText(area.adjusted(0, 0, -4, -2), Qt::AlignRight | Qt::AlignBottom, caption);
}

int LeftMargin(const QPainter& p) {
    return p.fontMetrics().horizontalAdvance(QStringLiteral("-0000.000")) + 8;
}

int BottomMargin(const QPainter& p) {
    return p.fontMetrics().height() + 8;
}

}  // namespace ChartPaint
