/*
 * Drives a QTimer from two separate settings; the constructor and both setters leave starting and
 * stopping to Update.
 */
#include "app/TTimer.h"

#include <climits>

TTimer::TTimer(std::uint32_t interval, bool enabled, std::function<void()> onTimer, QObject* parent)
    : QObject(parent), FInterval(interval), FEnabled(enabled) {
    FTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, this, std::move(onTimer));
    Update();
}

void TTimer::SetEnabled(bool on) {
    if (on == FEnabled) return;
    FEnabled = on;
    Update();
}

void TTimer::SetInterval(std::uint32_t ms) {
    if (ms == FInterval) return;
    FInterval = ms;
    // Stopping first makes Update start a fresh period even when the clamped value is unchanged,
    // as from 3,000,000,000 to 4,000,000,000 ms.
    FTimer.stop();
    Update();
}

void TTimer::Update() {
    if (FEnabled && FInterval > 0) {
        // QTimer takes an int; longer intervals run at the longest it can.
        const int ms =
            FInterval > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(FInterval);
        // A timer already running at this interval keeps its current period.
        if (!FTimer.isActive() || FTimer.interval() != ms) FTimer.start(ms);
    } else {
        FTimer.stop();
    }
}
