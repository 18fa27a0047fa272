// TLinkSession: one running link test over a port, without any window.
//
// The window, the benchmark and kavlin-cli all run the link test through this
// class; they differ only in who calls it. Everything is called on one thread
// (the thread that owns the port). The owner calls, in this order:
//   Start()                      when the test begins;
//   Feed(bytes)                  with every received chunk (ignored while stopped);
//   Figures(decimalPoint)        at every statistics tick, then shows the figures;
//   SendProbe()                  right after, on the same tick (writes one probe);
//   Stop()                       when the test ends; the figures stay readable.
// The millisecond tick comes from the clock in TLinkPort, read when a chunk is
// fed and right after a probe's write returned, so tests can set it.
//
// Failure: SendProbe lets an exception from TLinkPort::Write through (nothing
// is counted as sent for that probe); the session stays running, as the
// window's timer does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "linktest/LinkProbe.h"

// What the session needs of the port. All three must be set.
struct TLinkPort {
    std::function<bool()> Connected;
    std::function<void(const std::string&)> Write;  // may throw
    std::function<std::uint32_t()> Clock;           // the millisecond tick
};

// The delay distribution of every answered probe since the start (the window
// shows only the average of each letter's latest delay). Bounded memory: one
// counter per distinct delay value.
struct TDelaySpread {
    std::uint64_t Count = 0;
    std::int32_t Max = 0;
    std::int32_t P50 = 0;  // nearest rank
    std::int32_t P99 = 0;
    double Jitter = 0;  // mean absolute difference of consecutive delays; 0 below two
};

class TLinkSession {
  public:
    explicit TLinkSession(TLinkPort port);

    void Start();  // the probe's start, and the spread emptied
    void Stop();
    bool Running() const { return FProbe.Running(); }

    // One received chunk, each byte taken at one reading of the clock.
    void Feed(std::string_view bytes);
    // The statistics tick's figures (TLinkProbe::Tick).
    TLinkProbe::TStats Figures(char decimalPoint) { return FProbe.Tick(decimalPoint); }
    // The tick's probe: written when the port is connected and the test runs;
    // returns true when one went out.
    bool SendProbe();

    // Probes written since the start (also counts past the 32-bit figures).
    std::uint64_t ProbesSent() const { return FProbesSent; }
    TDelaySpread Spread() const;

    TLinkProbe& Probe() { return FProbe; }
    const TLinkProbe& Probe() const { return FProbe; }

  private:
    TLinkPort FPort;
    TLinkProbe FProbe;
    std::uint64_t FProbesSent = 0;
    std::map<std::int32_t, std::uint64_t> FDelays;  // delay -> how many probes
    std::optional<std::int32_t> FLastDelay;
    double FJitterSum = 0;
    std::uint64_t FJitterCount = 0;
};
