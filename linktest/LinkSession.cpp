/*
 * Runs the probe test over a port's three callbacks and gathers loss and delay figures. SendProbe
 * advances one letter per call and writes its probe, while Feed passes received bytes to the probe
 * parser and picks up the delay when a letter completes. Both work on the same per-letter tables
 * in FProbe, so a loss shows only when a letter is about to be reused. Spread then works purely
 * from the counts Feed has stored.
 */
#include "linktest/LinkSession.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

TLinkSession::TLinkSession(TLinkPort port) : FPort(std::move(port)) {}

std::string SendingHeldText(bool outputFlowControl) {
    return outputFlowControl ? "sending held: flow control"
                             : "sending held: the port takes no bytes";
}

void TLinkSession::Start() {
    FProbe.Start();
    FProbesSent = 0;
    FRest.clear();
    FHeld = false;
    FLostCalled.fill(0);
    FDelays.clear();
    FLastDelay.reset();
    FJitterSum = 0;
    FJitterCount = 0;
}

void TLinkSession::Stop() {
    FProbe.Stop();
}

void TLinkSession::Feed(std::string_view bytes) {
    if (!FProbe.Running() || bytes.empty()) return;
    const std::uint32_t tick = FPort.Clock();
    for (char c : bytes) {
        // The state must be read before ParseTestChar, which moves on to state 7 with this byte.
        const auto b = static_cast<unsigned char>(c);
        // The letter of a probe is the byte taken in state 6.
        const bool letter = FProbe.ParseState() == 6 && b >= 'A' && b <= 'Z';
        FProbe.ParseTestChar(b, tick);
        // A sent tick of 0 means no sending time is known, so there is no delay to count.
        if (!letter || FProbe.SentTick(static_cast<char>(b)) == 0) continue;
        const std::int32_t d = FProbe.Delay(static_cast<char>(b));
        ++FDelays[d];
        if (FLastDelay) {
            // Subtracting as doubles avoids 32-bit overflow. Delays 10, 14, 11 add 4 and 3, giving
            // a jitter of 3.5.
            FJitterSum += std::abs(static_cast<double>(d) - static_cast<double>(*FLastDelay));
            ++FJitterCount;
        }
        FLastDelay = d;
        if (OnAnswer) OnAnswer(d);
    }
}

bool TLinkSession::SendProbe() {
    if (!FProbe.Running() || !FPort.Connected()) return false;
    if (!FRest.empty()) FRest.erase(0, FPort.Write(FRest));
    CountLost();
    const std::string probe = FProbe.NextProbe();
    std::size_t taken = 0;
    if (FRest.empty()) {
        taken = FPort.Write(probe);
        // Only a probe cut in the middle leaves a rest; one refused whole is dropped.
        if (taken > 0 && taken < probe.size()) FRest = probe.substr(taken);
    }
    FProbe.ProbeSent(FPort.Clock());  // one the line did not take counts as lost
    ++FProbesSent;
    const bool held = taken < probe.size();
    if (held != FHeld) {
        FHeld = held;
        if (OnHeld) OnHeld(held);
    }
    return true;
}

void TLinkSession::CountLost() {
    // The letter NextProbe is about to send (after "Y" comes "A").
    unsigned char next = static_cast<unsigned char>(FProbe.TestLetter() + 1);
    if (next < 'A' || next >= 'Z') next = 'A';
    const char letter = static_cast<char>(next);
    const std::int32_t unanswered = FProbe.SentCount(letter) - FProbe.RecvCount(letter);
    std::int32_t& called = FLostCalled[static_cast<std::size_t>(next - 'A')];
    // Without a listener the losses are still marked as called, so an OnLost set later does not
    // get the old ones.
    if (called >= unanswered || !OnLost) {
        called = std::max(called, unanswered);
        return;
    }
    // The letter's table holds the tick of its latest probe: the one lost now.
    const std::uint32_t sent = FProbe.SentTick(letter);
    const std::uint32_t age = sent != 0 ? FPort.Clock() - sent : 0;
    while (called < unanswered) {
        ++called;
        OnLost(age);
    }
}

TDelaySpread TLinkSession::Spread() const {
    TDelaySpread s;
    for (const auto& [d, n] : FDelays) s.Count += n;
    if (s.Count == 0) return s;
    s.Max = FDelays.rbegin()->first;
    // Nearest rank: the smallest delay with at least ceil(p * count) at or below it.
    const auto rank = [&](std::uint64_t percent) {
        // Adding 99 rounds the division up: for 5 delays the 50th percentile needs (250 + 99) /
        // 100 = 3, the third smallest.
        const std::uint64_t need = (percent * s.Count + 99) / 100;
        std::uint64_t seen = 0;
        for (const auto& [d, n] : FDelays) {
            seen += n;
            if (seen >= need) return d;
        }
        return s.Max;
    };
    s.P50 = rank(50);
    s.P99 = rank(99);
    s.Jitter = FJitterCount != 0 ? FJitterSum / static_cast<double>(FJitterCount) : 0.0;
    return s;
}
