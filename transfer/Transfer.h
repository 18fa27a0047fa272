// TTransfer: the common face of the file-transfer protocol models (XMODEM,
// XMODEM-1K, YMODEM, ZMODEM; sending and receiving).
//
// A model is sans-I/O: it never reads, writes or sleeps. One owner thread
// (a window's port session, kavlin-cli, a test) drives it:
//   Start(now)             once, before anything else;
//   Receive(bytes, now)    with every chunk that arrived from the far end
//                          (any split gives the same result);
//   Tick(now)              often (every 10..100 ms, whenever the owner has
//                          room to write, and at the time ReleaseDue gives
//                          while output is held back): time-outs, retries
//                          and the next data to stream are decided here;
//   TakeOutput()           after each of the above: the bytes to write to
//                          the far end, in order, all of them;
//   TakeEvents()           the events since the last call, in order;
//   Cancel(now)            to stop from our side: the cancel sequence goes
//                          out (CAN x8, BS x8) and the model fails with
//                          "Cancelled by us.".
// `now` is a millisecond tick that may wrap at 32 bits (only differences are
// used). The model is done when Finished() or Failed(); then it ignores input
// (a cancel held back by a turnaround still leaves through Tick).
//
// Failure is never silent: every way a transfer stops early ends in one
// Failed event whose text says why ("Failed after 10 retries at block 57:
// no answer.", "Cancelled by the far end.", "No space left on device."), and
// the model sends the cancel sequence to the far end when it is the one
// that stops. A receiver keeps what it got as "<name>.part" (TTransferSink).
//
// Sending a file as fast as the link takes it: TakeOutput never holds more
// than about one window of data (ZMODEM streams; X/YMODEM wait for each
// block's answer), so the owner may write everything it takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/TransferFile.h"

enum class ETransferEvent {
    Started,        // the far end answered; Text names the protocol and variant
    FileOpened,     // File: name, size and time of the file now carried
    BlockSent,      // Block: its number (X/YMODEM) or the data offset after it (ZMODEM)
    BlockReceived,  // as BlockSent
    Retry,          // Block, Text: the reason ("bad CRC", "no answer", "NAK", ...)
    Note,           // Text: something the user should know (a name changed)
    Question,       // File: a received file whose name is taken in the folder (the sink
                    // asks, EExistingFile::Ask); Text says what is in the way. The
                    // transfer waits for Answer.
    FileClosed,     // File; Text: "" when complete, else why it was kept as .part
    Finished,       // every file went through
    Failed,         // Text: why; always the last event
};

struct TTransferEventData {
    ETransferEvent Kind;
    std::uint64_t Block = 0;
    std::string Text;
    TFileInfo File;
};

const char* TransferEventName(ETransferEvent kind);

// End figures: how much went through and how many blocks had to be sent again.
struct TTransferFigures {
    std::uint64_t FileBytes = 0;      // bytes of file content delivered / acknowledged
    std::uint64_t Blocks = 0;         // data blocks (subpackets for ZMODEM) sent or received
    std::uint64_t RetriedBlocks = 0;  // blocks sent again / asked for again
    std::uint32_t Files = 0;          // files completed
    std::uint32_t StartMs = 0;
    std::uint32_t EndMs = 0;  // the last Receive/Tick
    double ElapsedSeconds() const { return static_cast<std::int32_t>(EndMs - StartMs) / 1000.0; }
    // File bytes per second over the whole run; 0 before any time passed.
    double Goodput() const;
};

// The end figures as one line for the user: "2 files, 1048576 bytes in
// 9.4 s (goodput 108.9 KiB/s), 12 blocks retried."
std::string FiguresText(const TTransferFigures& figures);

// Spoils outgoing data blocks for tests of the far end and of the links:
// every Drop-th block is not sent, every Corrupt-th has one byte changed, and
// every block is held back DelayMs before it goes out. 0 switches one off.
// Every sender applies it (X/YMODEM: blocks, block 0 included; ZMODEM: data
// subpackets sent for the first time, a dropped one losing a byte from its
// middle). The far end's retries show in the figures (RetriedBlocks, Goodput).
struct TFaultPlan {
    std::uint32_t Drop = 0;
    std::uint32_t Corrupt = 0;
    std::uint32_t DelayMs = 0;
    bool Any() const { return Drop || Corrupt || DelayMs; }
};

// Turnaround: lrzsz's rx and rb empty their input (tcflush) right after
// every answer they write, ACK as well as NAK and 'C' (write(ACK) followed by
// ioctl(TCFLSH, TCIFLUSH), block after block). On a line the answer's own
// way across covers that; over a pseudo-terminal or a local socket a block
// sent back at once may arrive before the flush and be lost, which costs the
// receiver's time-out (6 s for rb). So the X/YMODEM senders hold what they
// send in answer to received bytes kSenderTurnaroundMs after those bytes came
// (TakeOutput gives it once a Tick at or after that time released it; see
// ReleaseDue). 2 ms costs about 2 % of a 115200-baud line with 1024-byte
// blocks, 15 % with 128-byte ones.
inline constexpr std::uint32_t kSenderTurnaroundMs = 2;

// Reads "drop:N,corrupt:N,delay:MS" (any of the three, in any order; "" is
// no faults). Returns "" and sets plan, or an error naming the bad part:
// "Unknown fault \"x\" (drop, corrupt or delay).", "drop needs a whole
// number from 1 to 1000000, not \"0\".", "delay given twice.".
std::string ParseFaultPlan(std::string_view text, TFaultPlan& plan);
// The plan as ParseFaultPlan reads it: "drop:3,delay:20" (the faults set, in
// that order); "" for none.
std::string FaultPlanText(const TFaultPlan& plan);

// A Question's text: "File \"f\" exists in the folder." or "A partial file
// \"f.part\" from an earlier transfer is in the folder."
std::string TakenText(const std::string& name, ETaken taken);

// Timing and patience; the defaults follow the protocols' usual values.
struct TTransferLimits {
    std::uint32_t StartTimeoutMs = 60000;  // waiting for the far end to begin
    std::uint32_t BlockTimeoutMs = 10000;  // waiting for one answer or block
    std::uint32_t RetryLimit = 10;         // failures of one block in a row
    std::uint32_t ByteGapMs = 1000;        // silence inside a block or frame
    // A receiver waiting for the owner's Answer to a Question: below the 60 s
    // lrzsz's senders wait for an answer to a file's header. Then the name
    // is not overwritten: ZMODEM skips the file, YMODEM keeps both.
    std::uint32_t AnswerTimeoutMs = 50000;
};

class TTransfer {
  public:
    virtual ~TTransfer() = default;

    virtual void Start(std::uint32_t now) = 0;
    void Receive(std::string_view bytes, std::uint32_t now);
    void Tick(std::uint32_t now);
    void Cancel(std::uint32_t now);
    // The owner's answer to a Question (a received name is taken): Replace,
    // Rename (keep both: the new file gets "name.1"), or Refuse (skip it:
    // ZMODEM refuses it with ZSKIP; YMODEM, which cannot refuse a file,
    // receives it and keeps nothing). Ignored while no question is open.
    void Answer(EExistingFile answer, std::uint32_t now);
    // A Question is open: the receiver waits for Answer.
    virtual bool Asking() const { return false; }

    std::string TakeOutput();
    std::vector<TTransferEventData> TakeEvents();
    // Bytes waiting in TakeOutput, and those held back (the fault plan's
    // delay, a sender's turnaround; the owner may call Tick again when it is
    // small).
    std::size_t PendingOutput() const;
    // When held-back output is due: true with `at` set while some waits. The
    // owner Ticks at that time (or soon after) to release it; a ticker that
    // runs every 10 ms would add up to that much to every block.
    bool ReleaseDue(std::uint32_t& at) const;

    bool Finished() const { return FState == EState::Finished; }
    bool Failed() const { return FState == EState::Failed; }
    bool Done() const { return FState != EState::Running; }
    const std::string& FailureText() const { return FFailure; }
    TTransferFigures Figures() const { return FFigures; }

    // Spoils outgoing data blocks (senders only; ignored by receivers).
    void SetFaults(const TFaultPlan& plan) { FFaults = plan; }

    // The cancel sequence the models send: eight CAN, then eight backspaces
    // to wipe them from a terminal that shows them.
    static const std::string& CancelSequence();

  protected:
    virtual void OnReceive(std::string_view bytes, std::uint32_t now) = 0;
    virtual void OnTick(std::uint32_t now) = 0;
    virtual void OnAnswer(EExistingFile answer, std::uint32_t now) {
        (void)answer;
        (void)now;
    }
    // Called once when the transfer fails, before the Failed event: a
    // receiver closes its open file as partial here.
    virtual void OnFailed(const std::string& why) { (void)why; }

    // Bytes to the far end, after any block held back; held too while a
    // turnaround is set and they answer received bytes (sent from OnReceive).
    void Send(std::string_view bytes);
    // What is sent from OnReceive waits this long after the bytes came (0: no
    // hold; see kSenderTurnaroundMs). Set by a model's constructor.
    void SetTurnaround(std::uint32_t ms) { FTurnaroundMs = ms; }
    // A data block on its way out, through the fault plan; `protect` bytes at
    // the front (headers) are never corrupted. A dropped block is left out
    // whole, or (wholeDrop false, for streams whose blocks carry no number)
    // loses a byte from its middle, as on a line. A block with `counted`
    // false (a streamed block sent again) is held back but never spoiled and
    // not counted: a stream sent again after a fault would otherwise meet
    // the same fault in step each time.
    void SendBlock(std::string block, std::uint32_t now, std::size_t protect = 3,
                   bool wholeDrop = true, bool counted = true);
    void Emit(ETransferEvent kind, std::uint64_t block = 0, std::string text = {},
              TFileInfo file = {});
    void Finish(std::uint32_t now);
    // Stops with text; sends the cancel sequence when cancelFarEnd.
    void Fail(std::string text, bool cancelFarEnd, std::uint32_t now);
    void Begin(std::uint32_t now);

    TTransferFigures FFigures;
    TTransferLimits FLimits;

  private:
    enum class EState { Idle, Running, Finished, Failed };
    void ReleaseDelayed(std::uint32_t now);
    // Holds bytes until due, after everything held before them.
    void Hold(std::uint32_t due, std::string bytes);
    // The hold of output made now: the turnaround while in OnReceive, else 0.
    std::uint32_t TurnaroundNow() const { return FInReceive ? FTurnaroundMs : 0; }

    EState FState = EState::Idle;
    std::string FOut;
    std::vector<TTransferEventData> FEvents;
    std::string FFailure;
    TFaultPlan FFaults;
    std::uint64_t FFaultCount = 0;
    struct THeld {
        std::uint32_t Due;
        std::string Bytes;
    };
    std::vector<THeld> FHeld;
    std::uint32_t FTurnaroundMs = 0;
    bool FInReceive = false;
    std::uint32_t FReceivedAt = 0;
};

// Elapsed milliseconds between two ticks of a wrapping 32-bit clock.
inline std::uint32_t TicksSince(std::uint32_t then, std::uint32_t now) {
    return now - then;
}
