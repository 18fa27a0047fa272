// A lamp: a filled circle in one colour.
#pragma once

#include <QColor>
#include <QWidget>

class TLamp : public QWidget {
  public:
    explicit TLamp(QColor color, QWidget* parent = nullptr);
    QColor Color() const { return FColor; }
    void SetColor(QColor c);

    static QColor Lime() { return QColor(0, 255, 0); }
    static QColor Red() { return QColor(255, 0, 0); }
    static QColor Dark() { return QColor(96, 0, 0); }       // a signal lamp that is off
    static QColor Yellow() { return QColor(255, 255, 0); }  // waiting for a lost port

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QColor FColor;
};
