// A lamp: a filled circle in one colour, edged in the palette's text colour
// (black on a light desktop, light on a dark one), so that a lamp whose
// colour is close to the background (lime on light grey, the dark red of an
// off signal on a dark window) still stands out. For assistive technology it tells
// its state as text, its caption and "on" or "off" (e.g. "CTS on"), since its
// colour alone says nothing to a screen reader; the lamp is on while it shows
// its on colour. A lamp with more than two states names each colour instead
// (SetStateNames: "Connected", "Not connected", "Waiting for the port").
#pragma once

#include <QColor>
#include <QWidget>
#include <utility>
#include <vector>

class TLamp : public QWidget {
  public:
    explicit TLamp(QColor color, QWidget* parent = nullptr);
    QColor Color() const { return FColor; }
    void SetColor(QColor c);
    // Names the lamp and the colour that means on; sets the accessible name.
    void SetCaption(const QString& caption, QColor onColor);
    bool IsOn() const { return FColor == FOnColor; }
    // The accessible name for each colour; a colour not named falls back to
    // the caption with "on" or "off".
    void SetStateNames(std::vector<std::pair<QColor, QString>> names);

    // The edge's colour: the palette's window text.
    QColor EdgeColor() const;

    static QColor Lime() { return QColor(0, 255, 0); }
    static QColor Red() { return QColor(255, 0, 0); }
    static QColor Dark() { return QColor(96, 0, 0); }       // a signal lamp that is off
    static QColor Yellow() { return QColor(255, 255, 0); }  // waiting for a lost port

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    void UpdateAccessibleName();
    QColor FColor;
    QColor FOnColor;
    QString FCaption;
    std::vector<std::pair<QColor, QString>> FStateNames;
};
