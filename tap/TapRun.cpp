/*
 * Runs a tap between the caller's open session A and a second session, B, that it opens itself.
 * Start checks the choice, opens B, then hangs callbacks on the tap's timeline; these feed closed
 * bursts and notes to the view, the capture and, when set, the log callback. Tick drives the tap
 * and refreshes the line still growing. Stop, called directly or posted after a loss without
 * reconnect, ends the tap and lets B drain before it closes; the tap object and the capture stay
 * until the next Start.
 */
#include "tap/TapRun.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

// Only spaces are trimmed, and text with nothing else gives nullopt. "1.5" gives 1500, and the
// smallest value let through, 0.001, gives 1.
std::optional<std::uint64_t> ParseTapGapMs(const std::string& text) {
    std::size_t from = text.find_first_not_of(' ');
    if (from == std::string::npos) return std::nullopt;
    const std::size_t to = text.find_last_not_of(' ');
    const std::string t = text.substr(from, to - from + 1);
    // Digits with at most one point: no signs, exponents or words.
    bool digit = false, point = false, ok = true;
    for (const char c : t) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            ok = false;
        }
    }
    // Bad syntax becomes -1, which fails the range test below, so malformed and out-of-range text
    // share one message. A lone "." is refused because it has no digit.
    double ms = ok && digit ? std::strtod(t.c_str(), nullptr) : -1;
    if (ms < 0.001 || ms > 60000) {
        throw std::runtime_error("The gap \"" + t +
                                 "\" is not a number of milliseconds from 0.001 to 60000; "
                                 "leave it empty for 3.5 character times at the line's rate.");
    }
    return static_cast<std::uint64_t>(std::llround(ms * 1000));
}

std::string TapCountText(const TTapCounters& c, TTapDir dir) {
    const int d = static_cast<int>(dir);
    return std::to_string(c.Bytes[d]) + (c.Bytes[d] == 1 ? " byte, " : " bytes, ") +
           std::to_string(c.Bursts[d]) + (c.Bursts[d] == 1 ? " burst" : " bursts");
}

std::string TapLongestText(const TTapCounters& c) {
    // A turnaround needs a burst each way; until both counts are above zero the stored 0 is no
    // measurement.
    const bool any = c.Bursts[0] > 0 && c.Bursts[1] > 0;
    return "Longest turnaround: " +
           (any ? TurnaroundText(c.LongestTurnaroundUs).substr(1) : std::string("none yet"));
}

TTapRun::TTapRun(TPortSession& a, TPoster poster, TTap::TClockUs clock)
    : FA(a), FPoster(std::move(poster)), FClock(std::move(clock)) {
    FView.OpenLineShown = [] { return true; };
}

// The tap is destroyed by hand because FView and FCapture, declared after it, would otherwise go
// first while its callbacks still point at them.
TTapRun::~TTapRun() {
    *FAlive = false;
    FTap.reset();  // unsubscribes from both sessions while they are there
}

const TTapCounters& TTapRun::Counters() const {
    static const TTapCounters kNone;
    return FTap ? FTap->Timeline().Counters() : kNone;
}

// The gap, the names and the opening of B are dealt with before any member changes, so a refusal
// there leaves the previous run's counters, view and capture as they were.
void TTapRun::Start(const TChoice& choice) {
    if (FRunning) return;
    const std::optional<std::uint64_t> gap = ParseTapGapMs(choice.GapMs);
    if (choice.SideB.empty()) {
        throw std::runtime_error(
            "Name side B: a device, tcp://HOST:PORT, rfc2217://HOST:PORT or pty://PATH (a "
            "pseudo-terminal the host program opens instead of the device).");
    }
    if (!FA.Connected()) throw std::runtime_error("Side A, the window's port, is not open.");
    if (choice.SideB == FA.Port().Settings().Port) {
        throw std::runtime_error("Side B (" + choice.SideB +
                                 ") is the window's own port, side A: name the host's port.");
    }
    TComSettings s = FA.Port().Settings();
    s.Port = choice.SideB;
    auto b = std::make_shared<TPortSession>(FPoster, s);
    try {
        b->Open();
    } catch (const EComPort& e) {
        throw std::runtime_error("Side B (" + choice.SideB + "): " + e.what());
    }
    b->SetReconnect(choice.Reconnect);

    // The old tap goes before FB is replaced, since it was built on a reference to that session.
    FTap.reset();
    FB = std::move(b);
    FChoice = choice;
    FCapture.Clear();
    FView.Reset();
    FTap = std::make_unique<TTap>(FA, *FB, FClock);
    if (gap) FTap->SetGapUs(*gap);
    FTap->SetBreakMs(choice.BreakMs);
    FTap->Timeline().OnBurst = [this](const TTapBurst& burst) {
        FView.Burst(burst);
        FCapture.Burst(burst);
        if (OnLogLine) OnLogLine(FView.LogBurst(burst));
    };
    FTap->Timeline().OnNote = [this](const TTapNote& note) {
        FView.Note(note);
        FCapture.Note(note);
        if (OnLogLine) OnLogLine(FView.LogNote(note));
        if (note.Kind == TTapNote::TKind::Settings && OnSettingsChanged) OnSettingsChanged();
    };
    FTap->OnSideLost = [this](char side, const EComPort& e) {
        if (OnSideLost) OnSideLost(side, e.what());
        const TPortSession& lost = side == 'A' ? FA : *FB;
        if (lost.Reconnect()) return;  // it is waited for
        // Not from inside the session's own callback: the next turn of the loop.
        FPoster([this, alive = FAlive] {
            // The object may be gone by the time this runs. The copied flag outlives it, so it is
            // tested before any use of this.
            if (*alive) StopForLoss();
        });
    };
    FRunning = true;
    FEnded.clear();
    FTap->Start();
}

// Goes straight to the view and the log, past the timeline, so these lines are not kept in the
// capture.
void TTapRun::Say(const std::string& text) {
    TTapNote n;
    n.Kind = TTapNote::TKind::Info;
    n.TimeUs =
        FClock ? FClock()
               : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
    n.Text = text;
    FView.Note(n);
    if (OnLogLine) OnLogLine(FView.LogNote(n));
}

void TTapRun::Stop() {
    if (!FRunning) return;
    FRunning = false;
    // Bytes travelling from B to A are the ones A did not get. With 1 held for A and none for B
    // the line reads "the tap stopped; 1 byte for A not passed on".
    const std::size_t forA = FTap->Held(TTapDir::BtoA), forB = FTap->Held(TTapDir::AtoB);
    FTap->Stop();
    const auto left = [](std::size_t n, char side) {
        return std::to_string(n) + (n == 1 ? " byte" : " bytes") + " for " + side +
               " not passed on";
    };
    std::string text = "the tap stopped";
    if (forA) text += "; " + left(forA, 'A');
    if (forB) text += "; " + left(forB, 'B');
    Say(text);
    FEnded = "Stopped";
    // B closes once what it was given has gone out (a drain never waits on this thread).
    std::weak_ptr<TPortSession> weak = FB;
    // Holds B weakly: if a later Start has replaced FB and the session is gone by then, lock()
    // yields null and nothing is left to close. Otherwise b keeps it alive through Close.
    const auto close = [weak](bool) {
        if (const std::shared_ptr<TPortSession> b = weak.lock()) {
            try {
                b->Close();
            } catch (const EComPort&) {
                // Closing a port that is gone cannot fail in a way that matters here.
            }
        }
    };
    if (FB->Connected()) {
        FB->WhenDrained(close);
    } else {
        close(false);  // also ends a wait for it
    }
}

void TTapRun::StopForLoss() {
    if (!FRunning) return;
    Stop();
    // Stop has just set "Stopped"; the reason replaces it before OnStopped runs, so a listener
    // that reads StatusText gets the reason.
    FEnded = "Stopped: a side is gone (with Reconnect on it is waited for)";
    if (OnStopped) OnStopped();
}

void TTapRun::Tick() {
    if (!FRunning) return;
    // The tap ticks first, so a burst closed by that tick is no longer shown as the open line; the
    // view is then given null.
    FTap->Tick();
    FView.Open(FTap->Timeline().Open());
}

// Reaches side B alone; the loss handler asks FA for A's own setting.
void TTapRun::SetReconnect(bool on) {
    FChoice.Reconnect = on;
    if (FB) FB->SetReconnect(on);
}

void TTapRun::SaveCapture(const std::string& path) const {
    FCapture.Save(path, FA.Port().Settings().Port + " <-> " + FChoice.SideB);
}

std::string TTapRun::StatusText() const {
    if (!FRunning) return FEnded.empty() ? "Not running" : FEnded;
    std::string text =
        "Tapping " + FA.Port().Settings().Port + " (A) and " + FChoice.SideB + " (B)";
    if (const std::string peer = PeerPath(); !peer.empty()) text += "; the host opens " + peer;
    return text;
}

std::string TTapRun::PeerPath() const {
    return FB ? FB->Port().PeerPath() : std::string();
}
