/*
 * Draws the lamp and keeps its accessible name in step: each setter stores its value and then
 * works out the name again from the colour, the state names and the caption.
 */
#include "app/Lamp.h"

#include <QPainter>

TLamp::TLamp(QColor color, QWidget* parent) : QWidget(parent), FColor(color) {}

void TLamp::SetColor(QColor c) {
    // An unchanged colour costs neither a repaint nor a new name.
    if (c == FColor) return;
    FColor = c;
    UpdateAccessibleName();
    update();
}

void TLamp::SetCaption(const QString& caption, QColor onColor) {
    FCaption = caption;
    FOnColor = onColor;
    UpdateAccessibleName();
}

void TLamp::SetStateNames(std::vector<std::pair<QColor, QString>> names) {
    FStateNames = std::move(names);
    UpdateAccessibleName();
}

void TLamp::UpdateAccessibleName() {
    for (const auto& [color, name] : FStateNames) {
        if (color == FColor) {
            setAccessibleName(name);
            return;
        }
    }
    if (FCaption.isEmpty()) return;
    setAccessibleName(FCaption + (IsOn() ? QStringLiteral(" on") : QStringLiteral(" off")));
}

QColor TLamp::EdgeColor() const {
    return palette().color(QPalette::WindowText);
}

void TLamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(EdgeColor(), 1));
    p.setBrush(FColor);
    // The pen is centred on the outline, so half a pixel is taken off each side: in a 10 pixel
    // lamp the ellipse runs from 0.5 to 9.5 and its edge fills 0 to 10 uncut.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
