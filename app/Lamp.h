// A lamp: a filled circle in one colour. For assistive technology it tells
// its state as text, its caption and "on" or "off" (e.g. "CTS on"), since its
// colour alone says nothing to a screen reader; the lamp is on while it shows
// its on colour.
#pragma once

#include <QColor>
#include <QWidget>

class TLamp : public QWidget {
  public:
    explicit TLamp(QColor color, QWidget* parent = nullptr);
    QColor Color() const { return FColor; }
    void SetColor(QColor c);
    // Names the lamp and the colour that means on; sets the accessible name.
    void SetCaption(const QString& caption, QColor onColor);
    bool IsOn() const { return FColor == FOnColor; }

    static QColor Lime() { return QColor(0, 255, 0); }
    static QColor Red() { return QColor(255, 0, 0); }
    static QColor Dark() { return QColor(96, 0, 0); }  // a signal lamp that is off

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    void UpdateAccessibleName();
    QColor FColor;
    QColor FOnColor;
    QString FCaption;
};
