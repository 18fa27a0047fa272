// The port side of kavlin-cli: line options to settings, the port session and
// the loop it runs on, Ctrl+C, and the exit status a port error gives.
//
// Threading: everything runs on the main thread inside TCliRun::Loop; the
// port's event thread, the session's timer thread and the signal thread only
// post into it. Nothing on the main thread waits for the device: writes go
// through the session's queue.
// Exit statuses: 0 done (within limits), 1 outside the limits, 2 an error
// (usage, file, port), 130 stopped by Ctrl+C (143 by SIGTERM). Port errors
// are judged by their kind, never their text.
//
// Ctrl+C: the run ends within about a second wherever it waits (bytes still
// queued for a stalled device are dropped; output to a pipe nobody reads is
// given up, see WriteOut), prints "Cancelled after N bytes." to stderr (N:
// ByteCount) and returns 128 + the signal number.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/ComPort.h"
#include "session/PortSession.h"
#include "session/SessionLoop.h"

inline constexpr int kExitOk = 0;
inline constexpr int kExitLimits = 1;
inline constexpr int kExitError = 2;
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report Ctrl+C

// The port options every subcommand takes. Unset values keep those of the
// settings file, or the window's defaults without one.
struct TCliPortOptions {
    std::string Port;
    std::string SettingsFile;  // "" none: its [ComPort] section otherwise
    std::optional<std::string> Baud, DataBits, Parity, StopBits, Flow;
};

// The settings the options describe. Values are matched against the
// window's lists without regard to letter case; a baud rate not in the list
// is used as a custom rate. Throws std::runtime_error naming the option for
// a value the port cannot take, and the settings file's error for a broken file.
TComSettings ResolvePortSettings(const TCliPortOptions& options);

// True when a port error ends the run: everything but a receive overflow
// (bytes dropped, the port still open).
bool EndsRun(const EComPort& e);

// Blocks SIGINT and SIGTERM in the calling thread (call first in main, before
// any thread starts, so every later thread inherits the mask).
void BlockStopSignals();

// One subcommand's run: the loop, the port session on it, and the way it
// ends. A command subscribes its consumer to Session, opens, and runs:
//
//     TCliRun run(settings);
//     run.Session.Subscribe(&consumer);   // after the run's own error consumer
//     if (!run.Open()) return kExitError;
//     return run.Run(seconds);
//
// Port errors. The run subscribes a consumer of its own first: a failure the
// port found (the device vanished, a read failed) and a write that failed or
// timed out end the run through OnPortError with the port's text ("WriteFile
// function failed ...: Connection timed out ..." for a time-out); a receive
// overflow (bytes dropped, the port still open) is only printed to stderr.
class TCliRun {
  public:
    // Where the ports of a run read and write: a thread of their own each, so
    // nothing waits while the loop is busy (a capture written to a slow pipe),
    // or on Loop itself, with no thread per port (TPortHost, serial/PortHost.h:
    // a link test, whose callbacks never wait; many ports cost one thread).
    enum class TPortIo { OwnThread, OnLoop };
    // clocks: the session's clocks (the stamp of received chunks and events).
    explicit TCliRun(const TComSettings& settings, TSessionClocks clocks = {},
                     TPortIo io = TPortIo::OwnThread);
    ~TCliRun();
    TCliRun(const TCliRun&) = delete;
    TCliRun& operator=(const TCliRun&) = delete;

    TSessionLoop Loop;

  private:
    // Ends the run on the port's failures (see the top); subscribed first.
    class TErrors : public TSessionConsumer {
      public:
        TErrors(TCliRun& run, const TPortSession& session) : FRun(run), FSession(session) {}
        void OnChunk(std::string_view, TSessionTime) override {}
        void OnEvent(const TSessionEvent& event) override;
        const TPortSession& Session() const { return FSession; }
        std::string Prefix;  // before the port's text ("Side A (...): ")

      private:
        TCliRun& FRun;
        const TPortSession& FSession;
    };
    std::vector<std::unique_ptr<TErrors>> FErrors;  // Session's first

  public:
    TPortSession Session;
    TComPort& Port() { return Session.Port(); }
    // A further session on Loop for a command with more ports, placed as the
    // run's own (on the loop, or with threads of its own).
    std::unique_ptr<TPortSession> MakeSession(const TComSettings& settings);
    // A second session on Loop (a command with two ports): its port errors
    // end the run as Session's do. It must stay alive until Run returns; the
    // command opens and closes it. prefix goes before the port's text of
    // that session's errors (for Session too: WatchErrors(Session, prefix)).
    // While a session waits to reconnect, its loss does not end the run.
    void WatchErrors(TPortSession& session, std::string prefix = {});

    // Opens the port; on failure prints the port's error to stderr and returns false.
    bool Open();
    // Runs the loop until Finish/Fail, the time limit (seconds, <= 0: none)
    // or a stop signal, then closes the port. Returns the status set (0 when
    // the time ran out; 128 + the signal, after the cancel message, when
    // stopped).
    int Run(double seconds = 0);
    // Ends the run with a status.
    void Finish(int status);
    // Ends the run with a status once everything written has left the device
    // (TPortSession::WhenDrained: closing the port would drop what the driver
    // still holds). A port failure first ends it as a failure instead.
    // (A pseudo-terminal's close keeps what its other end has not read yet.)
    void FinishWhenDrained(int status);
    // Prints the error to stderr and ends the run with kExitError.
    void Fail(const std::string& message);
    bool Interrupted() const { return FInterrupted; }
    bool TimedOut() const { return FTimedOut; }
    // True from the moment a stop signal arrives (set by the signal thread).
    const std::atomic<bool>& StopRequested() const { return FStopRequested; }
    // Called when the time limit has passed (default: Finish(0)).
    std::function<void()> OnTimeUp;
    // Called once the loop has ended, before Run closes the port.
    std::function<void()> BeforeClose;
    // Called with the port's text when a port error ends the run (default: Fail).
    std::function<void(const std::string& message)> OnPortError;
    // Called with the port's text for a loss the session waits out (reconnect
    // on): the run goes on. Unset: such a loss is not reported.
    std::function<void(const std::string& message)> OnPortLost;
    // Called once when a stop signal arrives, before the port closes: a command
    // that must tell the far end (a file transfer's cancel) writes it here.
    // The run then ends once that has left the device (TPortSession::
    // WhenDrained), or after kStopFlushMs at the latest. Unset: the run ends at once.
    std::function<void()> OnStop;
    static constexpr unsigned kStopFlushMs = 1000;
    // The bytes the run moved, for the cancel message: each subcommand counts
    // what it sent (capture: what it received).
    std::uint64_t ByteCount = 0;

  private:
    friend void PostStopSignal(int signal);
    void Stop(int signal);

    TPortIo FIo;
    int FStatus = 0;
    bool FEnded = false;
    bool FInterrupted = false;
    bool FTimedOut = false;
    std::atomic<bool> FStopRequested{false};
    std::atomic<int> FSignal{0};
};

// The text a failed write of the session's queue ends a run with: the port's
// own error, or for a time-out the text a timed-out port write gives.
std::string SendFailureText(const TSendFailure& failure, const std::string& port);

// Writes all of text to fd (stdout, a file) unless the run is stopped: a
// reader that takes nothing then makes it give up (returns false, errno
// ECANCELED) instead of blocking the program. Other failures return false
// with errno set.
bool WriteOut(int fd, std::string_view text, const std::atomic<bool>& stop);
