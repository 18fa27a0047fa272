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
// A held line. A probe is written without waiting: the port takes what it can
// now. A probe the port does not take at all (the far end holds the line by
// flow control) is not sent later: it counts as sent and, since no answer
// comes, as lost; the test goes on. The rest of a probe the port took only in
// part goes out first on the next ticks (the probes meanwhile count as lost),
// so the far end never sees a broken probe followed by a whole one. OnHeld
// tells when the line starts holding probes back and when it takes them again.
//
// Failure: SendProbe lets an exception from TLinkPort::Write through (nothing
// is counted as sent for that probe); the session stays running, as the
// window's timer does.
#pragma once

#include <array>
#include <cstddef>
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
    // Writes what the port takes now, never waiting, and returns how many
    // bytes that was (0 while the line is held). May throw on a failure.
    std::function<std::size_t(std::string_view)> Write;
    std::function<std::uint32_t()> Clock;  // the millisecond tick
};

// The marked-line texts of a hold (without the "--- " mark): "sending held:
// flow control" ("sending held: the port takes no bytes" for a port without
// output flow control) and "sending resumed".
std::string SendingHeldText(bool outputFlowControl);
inline constexpr const char* kSendingResumedText = "sending resumed";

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
    // The tick's probe: made when the port is connected and the test runs;
    // returns true when one was made (it counts as sent, also when the held
    // line did not take it).
    bool SendProbe();
    // The line holds probes back now (from a probe not taken whole until one is).
    bool Held() const { return FHeld; }
    // Called with true when the line starts holding probes back, with false
    // when it takes them again (not at Start or Stop).
    std::function<void(bool held)> OnHeld;
    // Called in Feed for every answered probe, with its delay (ms).
    std::function<void(std::int32_t delayMs)> OnAnswer;
    // Called in SendProbe once for every probe counted lost: a probe is lost
    // when its letter comes round again (25 probes later) without an answer.
    // ageMs is how long ago that probe was written, so a chart can mark the
    // loss where the probe went out, not where it was found. Probes still
    // waiting when the test stops are not called lost.
    std::function<void(std::uint32_t ageMs)> OnLost;

    // Probes written since the start (also counts past the 32-bit figures).
    std::uint64_t ProbesSent() const { return FProbesSent; }
    TDelaySpread Spread() const;
    // Every answered probe's delay (ms) since the start, with how many had it.
    const std::map<std::int32_t, std::uint64_t>& Delays() const { return FDelays; }

    TLinkProbe& Probe() { return FProbe; }
    const TLinkProbe& Probe() const { return FProbe; }

  private:
    void CountLost();

    TLinkPort FPort;
    TLinkProbe FProbe;
    std::uint64_t FProbesSent = 0;
    std::string FRest;  // the part of a probe the port has not taken yet
    bool FHeld = false;
    std::array<std::int32_t, 26> FLostCalled{};     // per letter: probes OnLost has been called for
    std::map<std::int32_t, std::uint64_t> FDelays;  // delay -> how many probes
    std::optional<std::int32_t> FLastDelay;
    double FJitterSum = 0;
    std::uint64_t FJitterCount = 0;
};
