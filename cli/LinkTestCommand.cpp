// kavlin-cli linktest: the window's link test on the shared session, with
// live figures, limits and a JSON summary.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/Commands.h"
#include "cli/DelayFacts.h"
#include "linktest/LinkSession.h"
#include "linktest/TickCount.h"
#include "plot/LatencyTimer.h"

namespace {

using namespace std::chrono_literals;

// The figures of one moment, as the summary and the live line show them.
struct TFigures {
    TLinkProbe::TStats Stats;
    TDelaySpread Spread;
    double LossPercent = 0;  // the window's rounded rate
    std::optional<long long> AvgDelay;
};

TFigures Collect(TLinkSession& session) {
    TFigures f;
    f.Stats = session.Figures('.');
    f.Spread = session.Spread();
    if (f.Stats.ErrorText) f.LossPercent = std::stod(f.Stats.ErrorText->substr(0));
    if (f.Stats.In > 0 && f.Stats.DelayText != "N/A") f.AvgDelay = std::stoll(f.Stats.DelayText);
    return f;
}

std::string LiveLine(const TFigures& f) {
    return "Out " + f.Stats.OutText + "  In " + f.Stats.InText + "  Lost " + f.Stats.LostText +
           "  Error " + f.Stats.ErrorText.value_or("-") + "  Delay " +
           (f.AvgDelay ? f.Stats.DelayText : std::string("N/A"));
}

// Every received chunk to the link test's recogniser.
class TLinkConsumer : public TSessionConsumer {
  public:
    explicit TLinkConsumer(TLinkSession& session) : FSession(session) {}
    void OnChunk(std::string_view bytes, TSessionTime) override { FSession.Feed(bytes); }

  private:
    TLinkSession& FSession;
};

}  // namespace

int RunLinkTest(const TCliPortOptions& portOptions, const TLinkTestOptions& o) {
    TComSettings settings;
    try {
        settings = ResolvePortSettings(portOptions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }
    TCliRun run(settings, {}, TCliRun::TPortIo::OnLoop);
    // Probes never wait for a held line: one it does not take counts as lost.
    TLinkSession session(TLinkPort{[&] { return run.Session.Connected(); },
                                   [&](std::string_view s) {
                                       const std::size_t n = run.Session.WriteNow(s);
                                       run.ByteCount += n;
                                       return n;
                                   },
                                   TickCount});
    session.OnHeld = [&](bool held) {
        const TFlowFlags& f = run.Port().Settings().Flow;
        std::fprintf(
            stderr, "--- %s\n",
            held ? SendingHeldText(f.XonXoffOut || f.OutCTSFlow).c_str() : kSendingResumedText);
    };

    // Live figures go where the summary does not: stderr with --json.
    FILE* live = o.Json ? stderr : stdout;
    const bool tty = isatty(fileno(live)) != 0;
    const auto liveEvery = tty ? 200ms : 1000ms;
    auto lastLive = TSessionLoop::Clock::now();
    bool liveShown = false;

    std::string error;
    TLinkConsumer answers(session);
    run.Session.Subscribe(&answers);
    // A port error ends the run; its text comes after the figures.
    run.OnPortError = [&](const std::string& message) {
        error = message;
        run.Finish(kExitError);
    };

    bool sending = true;
    TSessionLoop::TId timer = 0;
    // After the last probe the answers still on their way get a grace time.
    const auto grace = std::max<std::chrono::milliseconds>(
        {1000ms, std::chrono::milliseconds(2 * o.IntervalMs),
         std::chrono::milliseconds(o.MaxDelayMs.value_or(0) + o.IntervalMs)});
    TSessionLoop::Clock::time_point graceEnd;
    // Polls for the last answers (bounded: the grace time ends it).
    std::function<void()> checkAnswers = [&] {
        const TLinkProbe::TStats s = session.Probe().Tick('.');
        if (s.In >= s.Out || TSessionLoop::Clock::now() >= graceEnd) {
            run.Finish(kExitOk);
        } else {
            run.Loop.AddDeadline(TSessionLoop::Clock::now() + 10ms, checkAnswers);
        }
    };
    auto endSending = [&] {
        if (!sending) return;
        sending = false;
        run.Loop.Remove(timer);
        graceEnd = TSessionLoop::Clock::now() + grace;
        checkAnswers();
    };
    run.OnTimeUp = endSending;  // Ctrl+C: the figures so far, no grace

    if (!run.Open()) {
        if (o.Json) {
            std::printf("%s\n", nlohmann::ordered_json{{"port", settings.Port},
                                                       {"error", "cannot open port"},
                                                       {"passed", false}}
                                    .dump()
                                    .c_str());
        }
        return kExitError;
    }
    // A USB adapter's latency timer bounds the delays: said before the figures.
    if (const std::string latency = LatencyTimerText(settings.Port); !latency.empty()) {
        std::fprintf(live, "%s\n", latency.c_str());
    }
    session.Start();
    timer = run.Loop.AddTimer(std::chrono::milliseconds(o.IntervalMs), [&] {
        const TFigures f = Collect(session);
        const auto now = TSessionLoop::Clock::now();
        if (now - lastLive >= liveEvery) {
            lastLive = now;
            if (tty) {
                std::fprintf(live, "\r\033[K%s", LiveLine(f).c_str());
            } else {
                std::fprintf(live, "%s\n", LiveLine(f).c_str());
            }
            std::fflush(live);
            liveShown = true;
        }
        try {
            session.SendProbe();
        } catch (const EComPort& e) {
            if (!EndsRun(e) || run.StopRequested()) return;  // a stop ends the run anyway
            error = e.what();
            run.Finish(kExitError);
            return;
        }
        if (o.Count && session.ProbesSent() >= *o.Count) endSending();
    });
    // Probes go out on the timer from the first interval on, as in the window.
    const int status = run.Run(o.Seconds.value_or(0));
    session.Stop();

    const TFigures f = Collect(session);
    // The last live line shows the final figures (in text mode the summary
    // below starts with them).
    if (tty && liveShown) {
        if (o.Json) {
            std::fprintf(live, "\r\033[K%s\n", LiveLine(f).c_str());
        } else {
            std::fprintf(live, "\n");
        }
    } else if (o.Json && liveShown) {
        std::fprintf(live, "%s\n", LiveLine(f).c_str());
    }
    std::fflush(live);
    if (status == kExitError) {
        if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
    }
    const bool lossOk = f.Stats.Out > 0 && f.LossPercent <= o.MaxLossPercent;
    const bool delayOk =
        !o.MaxDelayMs || (f.Spread.Count > 0 && f.Spread.Max <= static_cast<int>(*o.MaxDelayMs));
    const bool passed = status != kExitError && lossOk && delayOk;
    const TDelayFacts facts = DelayFactsOf(settings.Port, session.Delays());
    if (const std::string warning = facts.Warning(); !warning.empty()) {
        std::fprintf(stderr, "--- %s\n", warning.c_str());
    }

    if (o.Json) {
        using json = nlohmann::ordered_json;  // keys in the order documented
        const bool any = f.Spread.Count > 0;
        json j = {
            {"port", settings.Port},
            {"interval_ms", o.IntervalMs},
            {"out", f.Stats.Out},
            {"in", f.Stats.In},
            {"lost", f.Stats.Out - f.Stats.In},
            {"loss_percent", f.LossPercent},
            {"delay_ms_avg", f.AvgDelay ? json(*f.AvgDelay) : json(nullptr)},
            {"delay_ms_max", any ? json(f.Spread.Max) : json(nullptr)},
            {"delay_ms_p50", any ? json(f.Spread.P50) : json(nullptr)},
            {"delay_ms_p99", any ? json(f.Spread.P99) : json(nullptr)},
            {"jitter_ms", any ? json(std::round(f.Spread.Jitter * 100) / 100) : json(nullptr)},
            {"passed", passed}};
        AddDelayFacts(j, facts);
        if (status == kExitError) j["error"] = error.empty() ? "port error" : error;
        std::printf("%s\n", j.dump().c_str());
    } else {
        std::printf("%s\n", LiveLine(f).c_str());
        if (f.Spread.Count > 0) {
            std::printf("Delay max %d ms  p50 %d ms  p99 %d ms  jitter %.2f ms\n", f.Spread.Max,
                        f.Spread.P50, f.Spread.P99, f.Spread.Jitter);
        }
        std::printf("%s\n", passed ? "PASSED" : "FAILED");
    }
    std::fflush(stdout);
    if (run.Interrupted()) return status;
    if (status == kExitError) return kExitError;
    return passed ? kExitOk : kExitLimits;
}
