// TSendQueue: everything the window writes to its port, in order, without the
// UI thread ever waiting for the device.
//
// Threading: plain C++, no threads of its own; all members are called on one
// thread (the window's UI thread). The clock is an input: every call that
// looks at time takes `now` in milliseconds from any steady origin.
//
// Jobs:
//  - foreground writes (typed keys, macros, probes, script lines, echo, a
//    break): they go out whole, one after the other, in the order added;
//  - one background file send, fed block by block from a TFileBlocks source.
//    Foreground writes added while a file is going out go out between two
//    blocks: the block being written is finished first, then every waiting
//    foreground write, then the next block.
// Paced jobs (macros, script lines, files) go out one byte per write with the
// pacing delays after each byte; unpaced ones in as few writes as the device
// takes.
//
// Driving: the owner calls Step(now) when it added a job, when the port may
// take bytes again, when the block source has more, and at the time Step
// asked for. Step writes with TPort::TryWrite, which never waits, and does a
// bounded amount of work (kStepBytes) per call; its TWait says what to wait
// for next.
//
// Failure contract: a write unit (a whole job, a file block, or one paced
// byte) that is not all taken within WriteTimeoutMs(its size) of its first
// attempt has timed out. A time-out or a TryWrite/SendBreak that throws
// stops everything: the running file ends as failed, the queued foreground
// writes are dropped (not sent, their Done not called), and OnFailed reports
// it once. The failing job's Done is not called either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Optional delays for devices that cannot take data at full speed.
struct TPacing {
    unsigned CharDelayMs = 0;  // after every byte
    unsigned LineDelayMs = 0;  // added after a line end: LF, or CR not followed by LF
    bool Active() const { return CharDelayMs != 0 || LineDelayMs != 0; }
};

// The pause after byte i of data under pacing (a CR at the end of data ends a line).
unsigned PaceDelayAfter(const TPacing& pacing, std::string_view data, std::size_t i);

// The time a write of n bytes may take: 1000 ms + 100 ms per byte.
constexpr std::uint64_t WriteTimeoutMs(std::size_t n) {
    return 1000 + 100 * static_cast<std::uint64_t>(n);
}

// Where the next file block comes from (see TFileReader). Take never waits.
struct TFileBlocks {
    enum class TState { Block, Wait, End, Error };
    // Block: block holds the next bytes. Wait: none yet (the source wakes the
    // owner later). End: the file is at its end. Error: error holds the message.
    std::function<TState(std::string& block, std::string& error)> Take;
};

// How a file send ended.
struct TFileEnd {
    enum class TKind { Done, Cancelled, Failed, ReadError } Kind;
    std::uint64_t Bytes;  // bytes of the file handed to the device
    std::string Error;    // ReadError: the message
};

// A stop of the whole queue on a failing write.
struct TSendFailure {
    bool TimedOut = false;
    std::string Error;                       // what the port raised (not for a time-out)
    std::size_t Written = 0;                 // bytes of the failing write that went out
    std::size_t Size = 0;                    // bytes of the failing write
    bool InFile = false;                     // the failing write was a file block
    std::optional<std::uint64_t> FileBytes;  // a file was going out: its bytes handed over
    std::size_t Dropped = 0;                 // queued writes not sent
};

// The message shown for a failure, e.g. "Write time-out: 3 of 5 bytes went
// out." / "Send File stopped: 20480 bytes of the file went out."
std::string FailureMessage(const TSendFailure& f);

// The progress line under the output view: "12288 of 32768 bytes, 960 bytes/s,
// 0:21 left", or just "12288 bytes" for a file of unknown size. The rate and
// time left appear once half a second has passed.
std::string ProgressText(std::uint64_t sent, std::optional<std::uint64_t> total,
                         std::uint64_t elapsedMs);

class TSendQueue {
  public:
    struct TPort {
        // Writes what the device takes now (maybe 0); throws std::exception on failure.
        std::function<std::size_t(const char* p, std::size_t n)> TryWrite;
        // Sends a break of ms milliseconds; throws std::exception when it cannot.
        std::function<void(unsigned ms)> SendBreak;
    };
    // What Step wants before it is called again.
    struct TWait {
        bool Again = false;     // more to do now: call Step again soon (after other events)
        bool Writable = false;  // call when the port can take bytes
        std::optional<std::uint64_t> At;  // call at this time (pacing, a time-out)
        // Neither: idle, or waiting for the file source to wake the owner.
    };
    static constexpr std::size_t kStepBytes = std::size_t{16} * 1024;

    explicit TSendQueue(TPort port) : FPort(std::move(port)) {}

    void SetPacing(const TPacing& p) { FPacing = p; }
    const TPacing& Pacing() const { return FPacing; }

    // Adds a foreground write; done runs once all of it went out.
    void Add(std::string bytes, bool paced, std::function<void()> done = {});
    // Adds a break of ms milliseconds; done runs once it is over (nothing
    // goes out during it).
    void AddBreak(unsigned ms, std::function<void()> done = {});
    // Starts a file send (false when one is already running).
    bool StartFile(TFileBlocks blocks, std::uint64_t now);
    // The file send stops after the block being written (ends as Cancelled).
    void CancelFile();
    // Ends everything at once (the port closes): the file ends as fileEnd
    // (Cancelled, or Failed when the device went away), queued writes are
    // dropped. Returns how many foreground writes were dropped.
    std::size_t Stop(TFileEnd::TKind fileEnd = TFileEnd::TKind::Cancelled);

    TWait Step(std::uint64_t now);

    bool Idle() const { return !FCur && FFore.empty() && !FFile; }
    bool FileRunning() const { return FFile.has_value(); }
    std::uint64_t FileBytes() const { return FFile ? FFile->Sent : 0; }
    std::uint64_t FileStart() const { return FFile ? FFile->Start : 0; }

    std::function<void(const TFileEnd&)> OnFileEnd;
    std::function<void(const TSendFailure&)> OnFailed;

  private:
    struct TJob {
        std::string Bytes;
        bool Paced = false;
        bool InFile = false;
        std::optional<unsigned> BreakMs;
        std::function<void()> Done;
        std::size_t Pos = 0;
        std::size_t UnitEnd = 0;                 // end of the write unit under way
        std::optional<std::uint64_t> UnitStart;  // first attempt of that unit
    };
    struct TFile {
        TFileBlocks Blocks;
        std::uint64_t Start = 0;
        std::uint64_t Sent = 0;
        bool Cancelled = false;
    };
    void EndFile(TFileEnd::TKind kind, std::string error = {});
    void Fail(bool timedOut, std::string error);

    TPort FPort;
    TPacing FPacing;
    std::deque<TJob> FFore;
    std::optional<TJob> FCur;
    std::optional<TFile> FFile;
    std::uint64_t FNotBefore = 0;
};
