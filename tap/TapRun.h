// TTapRun: the tap as the window runs it. Side A is the window's own port
// session; side B is a session this opens at Start on the port named there
// (a device, tcp://, rfc2217://, pty://PATH), with A's line settings (the
// tap then lets B follow the host where B reports its settings, see
// tap/Tap.h). What the tap sees goes three ways: the view's lines (View(),
// tap/TapView.h), the text log's lines (OnLogLine), and the capture kept for
// "Save capture..." (Capture(), SaveCapture). The counters per direction and
// the longest turnaround are the timeline's (Counters()).
//
// Start throws std::runtime_error when it cannot run, with the text to show:
// a gap that is not a number of milliseconds (ParseTapGapMs), or side B that
// cannot be opened ("Side B (name): " and the port's words); nothing runs
// then. Side A must be open.
//
// Loss. A side that vanishes is said once (a "--- X is gone: ..." line, and
// OnSideLost). With reconnect on for that side (A: the window's session; B:
// SetReconnect, which the window follows from its "Reconnect" box) the side
// comes back and then gets what the other side sent meanwhile. Without, the
// tap stops by itself (OnStopped) and its last line says how many bytes for
// the lost side were not passed on.
//
// The tap counts what A sends as the host's bytes: while Running(), nothing
// else may write to A (the window refuses its own writes then).
//
// Threads: everything on the sessions' owning thread. The poster is the one
// the sessions use; a stop that a session's callback causes runs from it.
// Tick() is the owner's call every 10-50 ms while running: it closes quiet
// bursts and shows the growing one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "session/PortSession.h"
#include "tap/Tap.h"
#include "tap/TapPcap.h"
#include "tap/TapView.h"

// The panel's figures: "1234 bytes, 12 bursts" for a direction, and
// "Longest turnaround: 3.2 ms" ("none yet" before the first).
std::string TapCountText(const TTapCounters& c, TTapDir dir);
std::string TapLongestText(const TTapCounters& c);

// The gap setting's text: "" for 3.5 character times at the line's rate
// (nullopt), else milliseconds, 0.001 to 60000 (decimals with a point); the
// gap in microseconds. Throws std::runtime_error saying what is wrong.
std::optional<std::uint64_t> ParseTapGapMs(const std::string& text);

class TTapRun {
  public:
    struct TChoice {
        std::string SideB;
        std::string GapMs;  // as ParseTapGapMs reads it
        bool Reconnect = false;
        unsigned BreakMs = 250;  // a break passed on lasts this long
    };

    TTapRun(TPortSession& a, TPoster poster, TTap::TClockUs clock = {});
    ~TTapRun();
    TTapRun(const TTapRun&) = delete;
    TTapRun& operator=(const TTapRun&) = delete;

    void Start(const TChoice& choice);
    // Stops the tap; B closes once what it was given has gone out. The
    // counters and the capture stay until the next Start.
    void Stop();
    bool Running() const { return FRunning; }
    void Tick();
    void SetReconnect(bool on);

    TTapView& View() { return FView; }
    // Zeros before the first Start.
    const TTapCounters& Counters() const;
    const TTapCapture& Capture() const { return FCapture; }
    // Writes the capture as pcapng (throws as TTapCapture::Save does).
    void SaveCapture(const std::string& path) const;
    // What the host opens when B is a pty:// pair ("/dev/pts/N" or "LINK -> /dev/pts/N"), else "".
    std::string PeerPath() const;
    // One line for the panel: "Not running", or what is tapped (and what the
    // host opens for a pty:// side), or how the last run ended.
    std::string StatusText() const;
    const std::string& SideBName() const { return FChoice.SideB; }
    TPortSession* SideB() { return FB.get(); }
    TTap* Tap() { return FTap.get(); }

    std::function<void(const std::string& line)> OnLogLine;
    std::function<void(char side, const std::string& message)> OnSideLost;
    std::function<void()> OnStopped;          // stopped by itself: a side was lost for good
    std::function<void()> OnSettingsChanged;  // the host changed A's line settings

  private:
    void StopForLoss();
    void Say(const std::string& text);

    TPortSession& FA;
    TPoster FPoster;
    TTap::TClockUs FClock;
    TChoice FChoice;
    std::shared_ptr<TPortSession> FB;  // shared: a drain that closes it may outlive a Start
    std::unique_ptr<TTap> FTap;        // goes before FB
    TTapView FView;
    TTapCapture FCapture;
    bool FRunning = false;
    std::string FEnded;  // how the last run ended, while stopped
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};
