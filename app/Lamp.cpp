#include "app/Lamp.h"

#include <QPainter>

TLamp::TLamp(QColor color, QWidget* parent) : QWidget(parent), FColor(color) {}

void TLamp::SetColor(QColor c) {
    if (c == FColor) return;
    FColor = c;
    update();
}

void TLamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(FColor);
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
