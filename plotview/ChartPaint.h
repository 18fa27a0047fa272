// What the plot widgets draw alike: their colours and the ticked axes of a
// chart's drawing area. Helpers for plotview's widgets, called from their
// paint events (UI thread).
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

class QPainter;

namespace ChartPaint {

inline const QColor kBackground{16, 16, 16};
inline const QColor kGrid{48, 48, 48};
inline const QColor kText{170, 170, 170};
inline const QColor kFrame{96, 96, 96};
inline const QColor kDim{90, 90, 90};

// Grid lines and tick texts along x: the area's left edge stands for lo, its
// right edge for hi (the texts' values). Ticks are round (PlotTicks), about
// one per 90 pixels.
void XTicks(QPainter& p, const QRect& area, double lo, double hi);
// The same along y: the bottom edge stands for lo, the top for hi; the
// texts go right-aligned left of the area.
void YTicks(QPainter& p, const QRect& area, double lo, double hi);
// The frame round the area and a caption in its lower right corner.
void Frame(QPainter& p, const QRect& area, const QString& caption);
// Room left of the area for the y texts, and below it for the x texts.
int LeftMargin(const QPainter& p);
int BottomMargin(const QPainter& p);

}  // namespace ChartPaint
