// What one port's link test came to, as the rack reports show it.
//
// A plain record the command fills once a port's run has ended (or could not
// start); the report writers (report/JUnitReport.h, report/TapReport.h,
// report/MetricsReport.h) only read it. No clocks are read here: the start
// time and the duration are taken by the caller and handed in, so a report of
// a given run is the same text every time.
//
// A port's outcome, in this order of precedence:
//   - Error not empty: the port could not be opened, or the run broke off
//     (device gone, write failed). Reported as an error, not a failure; the
//     figures are shown only when Opened is true.
//   - LimitsMissed not empty: the run completed, a limit was not met.
//   - otherwise passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One limit a port did not meet.
struct TLimitMiss {
    std::string Figure;              // what was measured: "loss", "delay max"
    std::string Option;              // the option that set it, e.g. "--max-loss"
    double Allowed = 0;              // the limit, in Unit
    std::optional<double> Measured;  // the port's figure; none when there was none
                                     // (no probe sent, no answer to time)
    std::string Unit;                // "%" or "ms"
    bool operator==(const TLimitMiss&) const = default;
};

// "loss 2.5 % above --max-loss 1 %", "delay max 120 ms above --max-delay 100 ms",
// "delay max not measured; --max-delay 100 ms not met". Numbers as
// ReportNumber prints them.
std::string LimitMissText(const TLimitMiss& miss);

// The receive error counts the driver keeps for the port (TIOCGICOUNT), taken
// at the end of the run minus those at its start. Absent where the driver
// has no counters (pseudo-terminals, USB ACM modems, network ports).
struct TPortErrorCounts {
    std::uint64_t Frame = 0;
    std::uint64_t Parity = 0;
    std::uint64_t Overrun = 0;     // UART FIFO overrun
    std::uint64_t BufOverrun = 0;  // tty buffer overrun
    std::uint64_t Break = 0;
    bool operator==(const TPortErrorCounts&) const = default;
};

struct TPortResult {
    std::string Port;     // as the user named it, e.g. "/dev/ttyUSB0"; any bytes
    bool Opened = false;  // false: the figures below mean nothing
    std::string Error;    // why the port could not be opened or the run broke off; "" if none

    // The link test's figures (the same as `kavlin-cli linktest --json`).
    std::int64_t Out = 0;    // probes sent
    std::int64_t In = 0;     // probes answered
    double LossPercent = 0;  // the rounded rate the window shows; 0 when Out is 0
    // Delays of answered probes in ms; none when no probe was answered.
    std::optional<double> DelayAvgMs, DelayP50Ms, DelayP99Ms, DelayMaxMs, JitterMs;

    std::vector<TLimitMiss> LimitsMissed;
    std::optional<TPortErrorCounts> ErrorCounts;

    std::chrono::system_clock::time_point Started{};  // when the port's run began
    std::chrono::duration<double> Duration{0};        // how long it took

    std::int64_t Lost() const { return Out - In; }
    bool HasError() const { return !Error.empty(); }
    bool Passed() const { return !HasError() && LimitsMissed.empty(); }
    bool operator==(const TPortResult&) const = default;
};

// One run over several ports: what the reports put above the ports.
struct TRunInfo {
    std::string Name = "kavlin-cli linktest";         // the suite's name
    std::string HostName;                             // see LocalHostName()
    std::chrono::system_clock::time_point Started{};  // when the run began
    std::chrono::duration<double> Duration{0};
    // Settings common to all ports, shown as run properties (name, value),
    // e.g. {"interval_ms", "50"}. Order kept.
    std::vector<std::pair<std::string, std::string>> Settings;
};

// This machine's host name (gethostname), or "localhost" when it has none.
std::string LocalHostName();

// A number as the reports print it: C locale, the shortest text that reads
// back as the same double; integers without a fraction ("3", "2.5", "0.001").
// NaN gives "NaN", infinities "+Inf"/"-Inf" (the Prometheus spelling).
std::string ReportNumber(double v);

// Text made safe to show in any report: valid UTF-8 is kept; each control
// byte (below 0x20, and 0x7F) except those listed in keep, and each byte
// that is not part of valid UTF-8, becomes the four visible characters
// "\xNN" (upper-case hex). U+FFFE and U+FFFF (not allowed in XML) are shown
// the same way, byte by byte. The result is valid UTF-8.
std::string VisibleText(const std::string& s, const std::string& keep = "");
