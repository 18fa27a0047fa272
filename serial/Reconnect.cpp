/*
 * Tracks whether a port is being waited for and paces the checks for its device. Closed and
 * Missing start a wait, CheckDue spaces the looks, and Opened ends it; the caller supplies the
 * times, which must not run backwards because the differences are unsigned.
 */
#include "serial/Reconnect.h"

#include "base/TimeOfDay.h"

void TReconnect::SetEnabled(bool on) {
    FEnabled = on;
    if (!on) FWaiting = false;
}

bool TReconnect::Closed(TCloseReason reason, std::uint64_t now) {
    if (!FEnabled || reason == TCloseReason::User) {
        FWaiting = false;
        return false;
    }
    FWaiting = true;
    // A hint from before the loss is dropped, so the first check waits a full interval.
    FHinted = false;
    FAfterLoss = true;
    FLostAt = now;
    FLastCheck = now;
    return true;
}

bool TReconnect::Missing(std::uint64_t now) {
    if (!FEnabled) return false;
    FWaiting = true;
    FHinted = false;
    FAfterLoss = false;
    FLostAt = now;
    FLastCheck = now;
    return true;
}

bool TReconnect::CheckDue(std::uint64_t now) {
    if (!FWaiting) return false;
    // After a loss at 1000, 1249 is too early and 1250 is due; a hint at 1100 allows a check then,
    // and the next at 1350.
    if (!FHinted && now - FLastCheck < kCheckIntervalMs) return false;
    FHinted = false;
    FLastCheck = now;
    return true;
}

bool TReconnect::Opened() {
    const bool was = FWaiting;
    FWaiting = false;
    return was;
}

std::string ClockText(std::int64_t msOfDay) {
    return TimeOfDayText(msOfDay < 0 ? 0 : msOfDay);
}

std::string PortLostText(std::int64_t msOfDay, const std::string& reason) {
    std::string text = "port lost " + ClockText(msOfDay);
    if (!reason.empty()) text += " (" + reason + ")";
    return text;
}

std::string PortBackText(std::int64_t msOfDay) {
    return "port back " + ClockText(msOfDay);
}

std::string PortWaitText(const std::string& device) {
    return "waiting for " + device;
}

std::string PortFoundText(std::int64_t msOfDay) {
    return "port found " + ClockText(msOfDay);
}
