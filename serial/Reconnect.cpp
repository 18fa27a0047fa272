/*
 * Tracks whether a port is being waited for and words the status lines. Closed or Missing starts a
 * wait, CheckDue paces the looks for the device while it lasts, and Opened ends it and reports
 * whether there was one.
 */
#include "serial/Reconnect.h"

#include <cstdio>

void TReconnect::SetEnabled(bool on) {
    FEnabled = on;
    if (!on) FWaiting = false;
}

bool TReconnect::Closed(TCloseReason reason, std::uint64_t now) {
    // Also ends a wait that was already running.
    if (!FEnabled || reason == TCloseReason::User) {
        FWaiting = false;
        return false;
    }
    FWaiting = true;
    FHinted = false;
    FAfterLoss = true;
    FLostAt = now;
    // Counts the loss as a check, so the first look comes one interval later unless a hint
    // arrives.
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
    // Lost at 1000, the check is refused at 1249 and due at 1250. The subtraction is unsigned, so
    // now must not run backwards.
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
    if (msOfDay < 0) msOfDay = 0;
    char text[16];
    // 43384120 gives "12:03:04.120"; the % 24 wraps 86400000 to "00:00:00.000".
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d",
                  static_cast<int>(msOfDay / 3600000 % 24), static_cast<int>(msOfDay / 60000 % 60),
                  static_cast<int>(msOfDay / 1000 % 60), static_cast<int>(msOfDay % 1000));
    return text;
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
