// A timer with an enabled flag and an interval kept apart: it ticks while
// enabled and the interval is above 0 (an interval of 0 never fires).
// Setting the interval it already has changes nothing; another interval
// restarts the period.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

class TTimer : public QObject {
  public:
    TTimer(std::uint32_t interval, bool enabled, std::function<void()> onTimer, QObject* parent);

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool on);
    std::uint32_t Interval() const { return FInterval; }
    void SetInterval(std::uint32_t ms);

  private:
    void Update();
    QTimer FTimer;
    std::uint32_t FInterval;
    bool FEnabled;
};
