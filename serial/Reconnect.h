// TReconnect: the auto-reconnect policy of one port, as a model.
//
// The window (or any owner of a TComPort) tells it what happened to the port
// and the time; it says what to do. It holds no port, no timer and no clock:
// times are milliseconds from any steady clock, handed in by the caller. All
// members are called on one thread.
//
// The policy, top to bottom:
//   1. Off (the default): a lost port stays closed and its error is shown as
//      before. Nothing below happens.
//   2. The port closes because the device vanished or a read failed (close
//      reason Gone or Error; never decided on message text): the owner shows
//      one "lost" line instead of an error box and waits.
//   3. While waiting, the owner looks for the same device (the same port
//      name: a path or a by-id name) at most every kCheckIntervalMs, and at
//      once after a hot-plug hint. When it is there it reopens the port with
//      the same settings; a failed try just waits for the next check.
//   4. The port is open again: one "back" line, waiting ends.
//   5. The user's Disconnect (or any close by the user) ends the waiting.
//   6. Connect on a device that is not there (yet): the owner waits for it as
//      after a loss (steps 3 to 5), with one "waiting for" line instead of
//      the error box; once it is open, one "found" line.
#pragma once

#include <cstdint>
#include <string>

#include "serial/ComPort.h"

class TReconnect {
  public:
    // Checks while waiting: at most four a second.
    static constexpr std::uint64_t kCheckIntervalMs = 250;

    void SetEnabled(bool on);  // off also ends a wait
    bool Enabled() const { return FEnabled; }
    bool Waiting() const { return FWaiting; }
    std::uint64_t LostAt() const { return FLostAt; }

    // The port closed for reason at now. True when the policy takes over
    // (enabled, and the device vanished or a read failed): no error box, the
    // owner shows the loss and waits.
    bool Closed(TCloseReason reason, std::uint64_t now);
    // Connect found no device at now. True when the policy takes over
    // (enabled): the owner shows the wait instead of the error and waits.
    bool Missing(std::uint64_t now);
    // Whether the wait began with a loss (else with a device missing at Connect).
    bool WaitAfterLoss() const { return FAfterLoss; }
    // The user ended it (Disconnect, a port change): waiting ends.
    void Stop() { FWaiting = false; }
    // A hot-plug event: the next CheckDue answers true.
    void Hint() { FHinted = true; }
    // While waiting: whether to look for the device now. Answers true at most
    // once per kCheckIntervalMs (or once after a hint) and counts that check.
    bool CheckDue(std::uint64_t now);
    // The port is open again. True when it was waiting (the owner shows "back").
    bool Opened();

  private:
    bool FEnabled = false;
    bool FWaiting = false;
    bool FHinted = false;
    bool FAfterLoss = false;
    std::uint64_t FLostAt = 0;
    std::uint64_t FLastCheck = 0;
};

// "HH:MM:SS.mmm" of a time of day given in milliseconds since midnight
// (base/TimeOfDay.h; a negative time reads as midnight).
std::string ClockText(std::int64_t msOfDay);
// The marked-line texts (without the "--- " mark): "port lost 12:03:04.120
// (Input/output error)" (no parenthesis when reason is empty) and "port back
// 12:03:09.871".
std::string PortLostText(std::int64_t msOfDay, const std::string& reason);
std::string PortBackText(std::int64_t msOfDay);
// For a device missing at Connect: "waiting for /dev/ttyUSB0" and "port found
// 12:03:09.871".
std::string PortWaitText(const std::string& device);
std::string PortFoundText(std::int64_t msOfDay);
