// TComPort: one serial port: a termios device, or (by the name's scheme) one
// of the other kinds of port behind serial/PortBackend.h.
//
// Threading. All public members are called on one thread, the "UI thread".
// While open the port runs an event thread of its own; it reads whatever
// arrives into a receive store at once (so nothing is lost while the UI thread
// is busy, up to the store's limit) and hands events to the UI thread through
// the poster given at construction. A network port (tcp://, rfc2217://)
// instead stops reading while the store is full, so TCP makes the server wait
// and nothing is dropped; it reads on once the UI thread has taken bytes.
// Events reach the UI thread one at a time, in the order they happened, and
// are dropped if they arrive after the port was closed (or the TComPort
// destroyed).
//
// Hosted ports. A port constructed with a TPortHost (serial/PortHost.h)
// whose thread is the UI thread starts no thread at all: the host watches the
// descriptor, the same steps as the event thread's run in the watch's
// callback (read, hang-up, room to write; the modem lines every
// kLinePollInterval and the end of a break from deadlines; no TIOCMIWAIT
// wait, line pulses are still caught by the driver's counters), and the first
// delivery step runs right there, without a post. Everything said here about
// order, slices, failures and closing holds the same; only the reading waits
// while the UI thread is busy (see the host's header for when that suits), and
// a hosted port, like a network port, reads no more than its receive store
// has room for: what does not fit waits in the driver instead of being dropped.
//
// Order of bytes and events. Every event the event thread finds (line change,
// ring, receive gap, failure) has a place in the byte stream: it fires once
// every byte received before it has been offered through OnRxChar, and Read
// never hands out a byte received after an event that has not fired yet. So a
// failure closes the port only after the bytes before it were delivered, and
// OnRxGap fires exactly at the gap.
//
// Bounded work per event. OnRxChar offers at most kRxDispatchLimit bytes; while
// more are held the port posts itself again, so the UI thread returns to its
// event loop (repaints, clicks) between slices of a flood.
//
// Failures throw EComPort (serial/ComError.h); its kind, never its text, says what went
// wrong. A failed open leaves the port closed; every other failure says in its
// comment which state remains.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "serial/ComError.h"
#include "serial/ComSettings.h"
#include "serial/PortBackend.h"

class TPortBackend;
class TPortHost;
class TSysCalls;

// Why the port closed last (valid in OnAfterClose and after it).
enum class TCloseReason {
    User,   // Close(), a port change, the destructor
    Gone,   // the device vanished
    Error,  // a read failed otherwise
};

// Modem input lines.
struct TModemLines {
    bool CTS = false;
    bool DSR = false;
    bool Ring = false;
    bool RLSD = false;
    bool operator==(const TModemLines&) const = default;
};

// When received bytes arrived: the event thread stamps every read of the
// device with the steady clock (std::chrono::steady_clock, in nanoseconds)
// as it stores the bytes. In a Read's answer, the bytes from the previous
// entry's End (or 0) up to End came in one read at SteadyNs.
struct TRxArrival {
    std::size_t End = 0;
    std::int64_t SteadyNs = 0;
    bool operator==(const TRxArrival&) const = default;
};

// Runs a closure later on the UI thread. Must be callable from any thread and
// must not wait for the UI thread (the port's event thread calls it).
using TPoster = std::function<void(std::function<void()>)>;

class TComPort {
  public:
    // host: nullptr for a port with an event thread of its own; else the
    // host that runs its input and output (see the top; it must outlive the
    // port, and its thread is the UI thread).
    explicit TComPort(TPoster poster, TPortHost* host = nullptr);
    ~TComPort();  // closes without firing events
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // Settings. Changing BaudRate/CustomBaudRate/DataBits/StopBits/Parity/Flow
    // while open applies them at once (kind Settings, "SetCommState function
    // failed", on refusal; the port stays open and the value stays for the
    // next open). Changing Port while open closes and reopens on the new name.
    const TComSettings& Settings() const { return FSettings; }
    void SetSettings(const TComSettings& s);  // applies like the setters below
    void SetPort(const std::string& name);
    void SetBaudRate(const std::string& name);
    void SetFlowControl(const std::string& preset);  // "Custom" leaves the flags

    // Open: no-op when open. Exclusive use among serial programs (flock on the
    // device, and the UUCP lock file /var/lock/LCK..name, honoured and
    // written), non-blocking, no controlling tty; no exclusive mode is left on
    // the terminal. On success fires OnAfterOpen (synchronously), then reads
    // the modem lines into OnLinesChanged (a failed read there posts OnError
    // and leaves the lamps and the port as they are). Throws EComPort on
    // failure (kinds Open, Busy, Missing, Permission, Settings), with a hint
    // for the user where one helps; the port stays closed.
    void Open();
    // Close: no-op when closed. Fires OnLinesChanged(all dark), stops the
    // event thread, discards queued bytes, closes the device, then fires
    // OnAfterClose (LastCloseReason() User). Throws EComPort("PurgeComm
    // function failed", kind IO) if the flush fails (the port then stays
    // open); a device that has gone away closes regardless.
    void Close();
    bool Connected() const { return FOpen; }
    TCloseReason LastCloseReason() const { return FCloseReason; }

    // Number of received bytes held now.
    std::size_t InputCount() const;
    // Takes at most n held bytes (fewer when an event not yet fired lies
    // within them); never waits.
    std::string Read(std::size_t n);
    // The same, and when the bytes taken arrived (appended to arrivals, one
    // entry per read of the device they came from, the last one ending at
    // the answer's size). Bytes that came in one read share its time, also
    // across two Reads. The stamp is taken under the store's lock, so once
    // InputCount() said 0, every byte still to come gets a later stamp than
    // a clock read before that call. A flood of tiny reads that the owner
    // does not take keeps at most kRxArrivalLimit stamps: beyond that a read
    // joins the stamp before it and takes its time.
    std::string Read(std::size_t n, std::vector<TRxArrival>& arrivals);
    // In place: at most n held bytes as one run without copying (valid until
    // the next Read, Skip or Close), and dropping n bytes from the front
    // (n at most what Peek returned). Same limits as Read.
    std::string_view Peek(std::size_t n) const;
    void Skip(std::size_t n);

    // Writes all bytes or until the write time-out (1000 ms + 100 ms per byte)
    // has passed. Throws EComPort on failure (also when the port is closed):
    // kind Timeout when the time-out passed with bytes left, kind IO or Gone
    // when the device refused; Written() tells how many bytes went out.
    void Write(const std::string& data);
    void Write(const char* data, std::size_t n);
    // A flag another thread may set (a stop request) to end a waiting Write
    // early: once it is true, Write gives up within about 100 ms with kind IO
    // and code ECANCELED, Written() the bytes out so far. nullptr: none. The
    // flag must outlive the port or be unset first.
    void SetWriteCancel(const std::atomic<bool>* flag) { FWriteCancel = flag; }
    // Never waits: the number of bytes the device took now (0 when its buffer
    // is full). Throws EComPort like Write (never kind Timeout).
    std::size_t TryWrite(const char* data, std::size_t n);
    // Bytes written that have not left the port yet (the driver's output
    // queue, a network port's unacknowledged bytes, ...; see each backend's
    // header), or nullopt when the port cannot tell or is closed. Never waits.
    std::optional<std::size_t> OutputPending() const;
    // The driver's counters (TIOCGICOUNT: line changes and, with
    // ReceiveErrors, frame, parity, overrun and break counts since the
    // driver loaded), or nullopt when the port is closed or has none. Never waits.
    std::optional<TLineCounts> Counts() const;
    // While on, the event thread watches the device and posts OnWritable once
    // when it can take bytes; each call with on = true asks for one more event.
    void WatchWritable(bool on);

    // Sends a break of about ms milliseconds; returns at once (the event
    // thread ends the break). Throws EComPort kind IO (ComMsg::Break) when the
    // device cannot send one or the port is closed.
    void SendBreak(unsigned ms);
    // False when the open port can never send a break (a pseudo-terminal
    // pair, a plain TCP port: SendBreak throws there), or when closed.
    bool CanSendBreaks() const;

    // Breaks received. Off (the default), a break on the line reads as the
    // driver gives it in raw mode: a NUL byte on most UARTs, nothing on a
    // pseudo-terminal or network port. On, a port that can tell a break from
    // data (CanReportBreaks: a termios device, which then marks its input
    // with PARMRK, serial/BreakMarks.h) fires OnBreak at the break's place in
    // the byte stream and adds no byte for it; every other byte reads as
    // before, 0xFF included. The choice holds for later opens; on an open
    // port the event thread switches once it has read what was waiting (a
    // mark cut by the switch is still read as a mark).
    void SetReportBreaks(bool on);
    bool ReportBreaks() const { return FReportBreaks; }
    // The open port can report breaks (false when closed).
    bool CanReportBreaks() const;

    // Output lines. The device is asked only when the wanted state differs
    // from the one last applied (both are applied at open). A device without
    // modem lines (e.g. a pseudo-terminal) ignores these silently; otherwise
    // failure throws "EscapeCommFunction function failed" (kind IO) and the
    // next call tries again.
    void SetDTR(bool on);
    void SetRTS(bool on);
    // Current input lines (all false when closed or when the device has none).
    TModemLines ModemLines();
    // True when the open device answers modem-line requests.
    bool HasModemLines() const { return FHasModemLines; }

    // Events, all fired on the UI thread.
    std::function<void()> OnAfterOpen;
    std::function<void()> OnAfterClose;
    std::function<void(std::size_t count)> OnRxChar;         // 0 < count <= kRxDispatchLimit
    std::function<void(const TModemLines&)> OnLinesChanged;  // CTS/DSR/RLSD changes, dark at close
    std::function<void()> OnRing;                            // ring indicator went on
    std::function<void()> OnBreak;  // a break was received here (with SetReportBreaks)
    // The receive store was full: lost bytes were dropped at this place of the
    // stream. Followed at once by OnError(kind Overflow) saying the same.
    std::function<void(std::uint64_t lost)> OnRxGap;
    // The device can take bytes again (after WatchWritable(true)).
    std::function<void()> OnWritable;
    // A failure found by the event thread: device gone (kind Gone), read
    // error (kind IO) or a network port's server that took no data (kind
    // Timeout, "WriteFile function failed"): the port has already been closed
    // (with OnAfterClose) when this fires; receive overflow (kind Overflow)
    // and a failed line read (kind IO): the port stays open. Fired once per
    // failure.
    std::function<void(const EComPort&)> OnError;

    // Room of the receive store; bytes beyond it are dropped and reported (a
    // network port waits instead).
    static constexpr std::size_t kRxBufferLimit = 64u << 20;
    // Most bytes one OnRxChar offers.
    static constexpr std::size_t kRxDispatchLimit = 64u << 10;
    // How often the modem lines are looked at (also between TIOCMIWAIT wake-ups).
    static constexpr unsigned kLinePollMs = 20;
    // Most read stamps held for bytes not taken yet (see Read).
    static constexpr std::size_t kRxArrivalLimit = 65536;
    // Sets the room of the receive store from the next open on (tests use a small one).
    void SetRxBufferLimit(std::size_t bytes) { FRxLimit = bytes; }

    // What another program opens to talk to this port while it is open (a
    // pty:// pair: "/dev/pts/N", or "LINK -> /dev/pts/N"), else empty.
    std::string PeerPath() const;
    // The baud rate the open port runs at as its driver reports it (which
    // may differ from the rate asked for where the hardware cannot make that
    // one exactly), or -1 when closed or where the port cannot tell
    // (network and loop-back ports).
    long LineSpeed() const;

    // Counts the calls of Write on an open port (for tests that check block sizes).
    std::size_t WriteCallCount() const { return FWriteCalls; }
    // Counts the requests that set an output line (DTR, RTS) since construction.
    std::size_t LineCallCount() const { return FLineCalls; }
    // Test seam: the system calls the port makes, from the next open on
    // (nullptr: the real ones).
    void SetSysCalls(std::shared_ptr<TSysCalls> calls) { FSysCalls = std::move(calls); }

    // The device path a port name opens: a path is used as is, "COMn" is
    // /dev/ttyS(n-1), any other name is looked up under /dev.
    static std::string DevicePath(const std::string& name);

  private:
    struct TShared;
    class TEventThread;  // the event thread's steps (ComPort.cpp)
    static void EventLoop(std::shared_ptr<TShared> shared);
    static void LineWaitLoop(const std::shared_ptr<TShared>& shared);  // the thread holds the copy
    static void PostPump(const std::shared_ptr<TShared>& shared);
    void Pump();  // one bounded step of event delivery on the UI thread
    void StartEventThread(const std::shared_ptr<TShared>& shared);
    void StartHosted(const std::shared_ptr<TShared>& shared);
    void HostedReady(short revents);  // the host's call: the steps, then delivery
    void HostedRearm();               // what the host watches and when it calls next
    void StopEventThread() noexcept;
    void ApplyInitialLines();
    void SetOutputLine(int bit, bool on);
    void Shutdown() noexcept;  // closes the device without events or checks
    void HandleFailure(int code);
    std::string PortName() const;
    std::string ReadStamped(std::size_t n, std::vector<TRxArrival>* arrivals);

    TPoster FPoster;
    TComSettings FSettings;
    bool FOpen = false;
    bool FHasModemLines = false;
    bool FReportBreaks = false;
    TCloseReason FCloseReason = TCloseReason::User;
    int FAppliedDTR = -1;  // line state last applied (0/1); -1: not known
    int FAppliedRTS = -1;
    std::size_t FWriteCalls = 0;
    std::size_t FLineCalls = 0;
    std::size_t FRxLimit = kRxBufferLimit;
    std::shared_ptr<TSysCalls> FSysCalls;
    const std::atomic<bool>* FWriteCancel = nullptr;
    std::shared_ptr<TPortBackend> FBackend;
    std::shared_ptr<TShared>
        FShared;  // receive store, events and flags shared with the event thread
    std::thread FThread;
    std::thread FLineThread;     // waits for line changes where the driver can (TIOCMIWAIT)
    TPortHost* FHost = nullptr;  // hosted: runs the steps instead of FThread
    std::unique_ptr<TEventThread> FSteps;  // hosted: the event thread's steps, run by FHost
    std::uint64_t FWatchId = 0, FDueId = 0;
    short FWatchEvents = 0;
    std::optional<std::chrono::steady_clock::time_point> FDueAt;
    std::uint64_t FGeneration = 0;  // bumped at every open and close; stale events are dropped
    std::shared_ptr<bool> FAlive;   // false once destroyed; guards posted closures
};
