// TTap: sits between two port sessions, side A (the device's port) and side B
// (the host's: a second adapter, a network port, or a pty:// pair the host
// program opens instead of the device), passes everything on and puts both
// directions on one timeline (tap/TapTimeline.h).
//
// Bytes. Every chunk one side receives is written to the other side at once,
// unchanged and in order, through that session's write path, before the
// timeline sees it. The tap keeps the bytes it has handed on until the far
// session reports them sent (OnSent), so nothing is lost when the far side
// vanishes: what was not out yet waits, with whatever arrives meanwhile, and
// goes out once the side is back (with its session's reconnect on). Up to
// QueueLimit bytes (64 MiB, the receive limit of one port) wait per direction;
// beyond it bytes are dropped until a quarter of it is free again, and the
// timeline gets one Gap note for the run of dropped bytes at that place
// (before the next bytes that pass) with the count, as a single port marks an
// overflow of its receive store. A far side that stops taking bytes
// (its write time-out) keeps its bytes: the tap hands them on again.
//
// Modem lines, crosswise as a null-modem cable: A's CTS drives B's RTS, A's
// DSR drives B's DTR, and the same from B to A. A side without modem lines (a
// pseudo-terminal, a plain TCP port) can neither show nor give them; RING and
// DCD have no output line to drive on the far side. Start() says all of this
// once as Info notes.
//
// Line settings. Where side B reports the host's own settings (a pty:// side:
// the termios the host program set on its end of the pair), they are applied
// to side A when they change, so the device runs at what the host asked for;
// otherwise B takes A's settings at Start (a second adapter, tcp://,
// rfc2217://: Kavlin is the client of an RFC 2217 server, so the settings it
// sends are A's; no port here reports a host's SET-BAUDRATE). The line in use
// (Line()) sets the timeline's gap unless SetGapUs fixed it.
//
// BREAK. Where one side can tell a break it receives from data (a termios
// device other than a pseudo-terminal's slave, TComPort::SetReportBreaks)
// and the other can send one (a device, an RFC 2217 port), the tap asks the
// first to report breaks and sends each one out on the other (BreakMs long:
// the driver says only that a break came, not how long it was), in its
// place between the bytes; the timeline gets a Break note. Where not, the
// side reads a break as a raw line does (a device: a NUL byte, passed on as
// data) and Start() says which way cannot carry a break and why (a
// pseudo-terminal or plain TCP port can neither send nor report one). A side
// that refuses a break when it comes is said once, and breaks that way then
// stop.
//
// Loss. A side that vanishes is reported once (a Gone note and OnSideLost);
// with its session's reconnect on it comes back (a Back note); without, the
// owner decides (kavlin-cli ends with status 2). Whenever a side opens again
// (reconnected, or opened by the owner) the bytes waiting for it go out.
//
// Threads and ownership: everything on the sessions' owning thread. The tap
// must be the only writer of both sessions while it runs (it counts what
// they sent as its own). The sessions must outlive the tap; the tap does not
// open or close them. Tick() is the owner's periodic call (every 10-50 ms):
// it asks the host's settings and closes a quiet burst.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "serial/ComPort.h"
#include "session/PortSession.h"
#include "tap/HostTermios.h"
#include "tap/TapTimeline.h"

class TTap {
  public:
    // Microseconds since the Unix epoch (default: the system clock); tests give their own.
    using TClockUs = std::function<std::uint64_t()>;
    static constexpr std::size_t kQueueLimit = TComPort::kRxBufferLimit;

    TTap(TPortSession& a, TPortSession& b, TClockUs clock = {});
    ~TTap();
    TTap(const TTap&) = delete;
    TTap& operator=(const TTap&) = delete;

    // Subscribes to both sessions, sets the lines crosswise and the settings
    // (see the top). Call with both sessions open; Info notes say what cannot be carried.
    void Start();
    // Unsubscribes and flushes the timeline; bytes still waiting stay counted in Waiting().
    void Stop();
    void Tick();

    TTapTimeline& Timeline() { return FTimeline; }
    // Fixes the gap (microseconds) instead of 3.5 characters of the line in use.
    void SetGapUs(std::uint64_t us);
    // How long a break passed on lasts (milliseconds, default 250).
    void SetBreakMs(unsigned ms) { FBreakMs = ms ? ms : 1; }
    // Breaks received on the side of dir are passed on (decided at Start).
    bool PassesBreaks(TTapDir dir) const { return FBreakPass[static_cast<int>(dir)]; }
    void SetQueueLimit(std::size_t bytes) { FLimit = bytes; }
    // The line settings in use: the host's where reported, else A's.
    const TComSettings& Line() const { return FLine; }
    bool HostReportsSettings() const { return FHost.Active(); }

    // Bytes of a direction taken but not yet out on the far side.
    std::size_t Waiting(TTapDir dir) const;
    // Of those, the bytes waiting for the far side to open (not handed to it yet).
    std::size_t Held(TTapDir dir) const { return FDir[static_cast<int>(dir)].Held.Size; }
    // Bytes of a direction dropped because the queue was full.
    std::uint64_t Dropped(TTapDir dir) const { return FDir[static_cast<int>(dir)].DroppedTotal; }
    // The lines on side A now (inputs as last reported, outputs as last set).
    const TTapLines& LinesOnA() const { return FLinesA; }

    // A side vanished (side 'A' or 'B'), with the port's error; once per loss.
    std::function<void(char side, const EComPort& error)> OnSideLost;

  private:
    class TSide;
    // Bytes and breaks in order, taken from the front in pieces without
    // moving the rest. A break stays until its own end is reported.
    struct TStream {
        struct TPart {
            std::string Bytes;
            std::size_t Taken = 0;    // bytes of it already out
            std::uint64_t Break = 0;  // a break's number (then no bytes); 0: bytes
        };
        std::deque<TPart> Parts;
        std::size_t Size = 0;  // bytes not out yet
        bool Empty() const { return Parts.empty(); }
        void Append(std::string s);
        void AppendBreak(std::uint64_t number);
        // n bytes went out (breaks before them stay until BreakDone).
        void Consume(std::size_t n);
        void BreakDone(std::uint64_t number);
        void DropBreaks();
        // Everything, emptied here; then appends other's parts after these.
        TStream TakeAll();
        void AppendAll(TStream other);
    };
    struct TDirState {
        TStream InFlight;            // handed to the far session, not reported sent
        TStream Held;                // waiting for the far side to be open
        std::uint64_t Dropping = 0;  // dropped since the last byte that passed
        std::uint64_t DroppedTotal = 0;
    };

    void Received(int side, std::string_view bytes);
    void Sent(int side, std::string_view bytes);
    void Event(int side, const TSessionEvent& e);
    void Forward(TTapDir dir, std::string_view bytes);
    void WriteOut(TTapDir dir, std::string bytes);
    void PassBreak(TTapDir dir);
    void BreakReceived(int side);
    void BreakRefused(TTapDir dir, const std::string& why);
    bool Hand(TTapDir dir, TStream::TPart part);
    void HoldAll(TTapDir dir, TStream rest);
    void SendAll(TTapDir dir, TStream all);
    void Resend(TTapDir dir);
    void SetUpBreaks();
    void PassLines(int from, const TModemLines& lines);
    void CheckHost();
    void UseLine(const TComSettings& s);
    void Info(std::string text);
    TPortSession& Session(int side) { return side == 0 ? FA : FB; }
    std::uint64_t Now() const { return FClock(); }

    TPortSession& FA;
    TPortSession& FB;
    TClockUs FClock;
    std::unique_ptr<TSide> FSideA, FSideB;
    TTapTimeline FTimeline;
    TDirState FDir[2];  // by TTapDir: AtoB writes to B, BtoA writes to A
    std::size_t FLimit = kQueueLimit;
    bool FRunning = false;
    bool FLost[2] = {false, false};
    bool FGapFixed = false;
    TComSettings FLine;
    THostTermios FHost;
    TTapLines FLinesA;
    unsigned FBreakMs = 250;
    bool FBreakPass[2] = {false, false};       // by TTapDir
    bool FReportedBefore[2] = {false, false};  // each side's SetReportBreaks before Start
    std::uint64_t FBreakNumber = 0;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);  // for a break's end
};
