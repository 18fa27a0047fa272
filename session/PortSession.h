// TPortSession: one open-able port and everything that flows through it: the
// TComPort, the one write path (a send queue with pacing and time-outs), the
// drain wait at the end of a send, auto-reconnect, and the fan-out of received
// bytes and port events to the parts that listen (TSessionConsumer). Plain
// C++; the window and kavlin-cli both drive their port through one of these.
//
// Threads. Every public member is called on one thread, the "owning thread"
// (the window's UI thread, or the thread running a TSessionLoop). Every
// callback (consumers, write and drain completions) runs on it too. The port's
// event thread and the session's own timer thread never call into the owner:
// they hand closures to the poster given at construction (the same kind of
// poster TComPort takes: the window passes one that queues to Qt's loop,
// kavlin-cli TSessionLoop::Poster()). Nothing the session does on the owning
// thread waits for the device: a write only queues bytes and takes what the
// device takes now; the rest goes out in later steps of at most
// TSendQueue::kStepBytes, each a posted closure, so the owner's loop runs
// between them.
//
// On a host. A session constructed with a TPortHost (serial/PortHost.h; the
// TSessionLoop that runs it) starts no thread: its port is a hosted TComPort
// (no event thread) and its timings (pacing, write time-outs, drain polls,
// reconnect checks) are deadlines of the host instead of a timer thread. The
// owning thread is then the host's; everything below holds the same.
//
// Receive path. TComPort's event thread stores what arrives and posts; on the
// owning thread the session takes each slice (at most
// TComPort::kRxDispatchLimit bytes) with Read and hands it to every consumer,
// in the order they subscribed. A chunk consumer gets the slice in one
// OnChunk; a consumer whose ByteByByte() was true at Subscribe gets the same
// bytes in one OnChunk per byte (the script sender's answer mode, which may
// write between two bytes). Splitting never changes the bytes or their order.
// Inside OnChunk a consumer may ask ChunkArrivals() when the chunk's bytes
// arrived: the port's stamps of the device reads they came from (serial/
// ComPort.h, TRxArrival), which do not depend on when the owner's loop got
// round to the chunk; the frame splitter measures its idle gaps with them.
//
// Order. Chunks and events are delivered in stream order, the order TComPort
// gives them (an event fires after every byte received before it): each item
// goes to every consumer before the next item goes to any. An item that
// arises while a callback runs (a Close, a write failure, a sent block) is
// queued and delivered when the item under way has reached every consumer, so
// a Closed never cuts into a chunk. Sent bytes reach OnSent in the order they
// went out, between the received items of that moment.
//
// What a callback may do: write, break, start a file, ask for a drain, close,
// open, change settings, subscribe (the new consumer gets the next item, not
// the one under way) and unsubscribe any consumer, itself included (an
// unsubscribed consumer gets no further call, not even the rest of the bytes
// of a byte-by-byte delivery). It must not destroy the session. An exception
// from a callback does not keep the item from the other consumers (a
// byte-by-byte consumer that throws gets no more bytes of that item); once
// the item has reached every consumer the first exception propagates to the
// owner's loop (its caller sees it), and the items not yet delivered go out
// at the loop's next turn.
//
// Write path. Every write goes through the session's TSendQueue (see
// terminal/SendQueue.h): foreground writes whole and in the order made, at
// most one file send in the background, pacing for paced writes, and the
// time-out of a write unit (1000 ms + 100 ms per byte from its first
// attempt). A failing or timed-out write stops the queue: the running file
// ends as failed, the queued writes are dropped, and every consumer gets one
// SendFailed event whose TSendFailure says how many bytes of the failing
// write went out (FailureMessage gives the user's text). A write on a closed
// port throws EComPort (kind IO) and queues nothing. Closing the port ends
// the queue: the file as cancelled (a close by the user) or failed (a loss),
// queued writes dropped.
//
// Drain. WhenDrained(done) calls done(true) once the queue is empty and the
// device's own output buffer has run empty (TComPort::OutputPending, asked
// every kDrainPollMs: the driver's output queue, a network port's bytes not
// yet acknowledged, a pseudo-terminal pair's bytes its other program has not
// read; a port that cannot tell drains when the queue is empty), or
// done(false) when the queue failed or the port closed first. kavlin-cli's
// send ends there, so nothing it wrote is dropped by the close.
//
// Reconnect (off by default; the policy of serial/Reconnect.h). When the port
// closes because the device vanished or a read failed, consumers get Closed,
// then Waiting, then the Error that closed it; the session looks for the
// device under the same name every TReconnect::kCheckIntervalMs (at once
// after Hint(), the owner's hot-plug signal from a TPortWatcher), reopens it
// with the same settings, and consumers get Opened, then Back. Close(),
// EndWaiting() and SetReconnect(false) end the wait (WaitEnded). A failed try
// is silent; the next check tries again. Connect on a device that is not there
// (yet): after Open threw kind Missing, WaitForDevice() waits for it the same
// way (Waiting; Opened, then Back, once it is there); WaitAfterLoss() tells
// the two waits apart. A Closed that a Waiting follows, and an Opened that a
// Back follows, say so in their Reconnect field, so a consumer knows at the
// first event what the next one will be.
//
// Failure and close. Open throws EComPort as TComPort::Open does (the port
// stays closed). A failure the event thread finds reaches consumers as an
// Error event (after Closed when it closed the port). The destructor closes
// the port without events; closures still posted then do nothing.
//
// The port. Port() gives the TComPort for settings, output lines, modem
// lines and the peer path. Its On* handlers belong to the session (do not
// set them), and its Read, Write and TryWrite are the session's (do not call
// them): the bytes would be lost to the consumers or overtake the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/ComPort.h"
#include "serial/PortHost.h"
#include "serial/Reconnect.h"
#include "session/SessionConsumer.h"
#include "terminal/SendQueue.h"

class TSessionWaker;

struct TSessionClocks {
    // Steady milliseconds from any origin (the queue's pacing and time-outs,
    // reconnect checks). Default: std::chrono::steady_clock.
    std::function<std::uint64_t()> SteadyMs;
    // The stamp of received chunks and events. Default: local time of day
    // (LocalTimeOfDayMs, base/TimeOfDay.h).
    std::function<TSessionTime()> TimeOfDay;
};

class TPortSession {
  public:
    // Bytes waiting in the device's own output buffer, or nullopt when the
    // device cannot tell (then the drain ends when the queue is empty).
    using TOutputProbe = std::function<std::optional<std::size_t>()>;

    static constexpr std::uint64_t kDrainPollMs = 10;
    // A device that frees room without saying so (a pseudo-terminal) is
    // tried again this often while the queue waits for it.
    static constexpr std::uint64_t kWritableRetryMs = 50;

    explicit TPortSession(TPoster poster, const TComSettings& settings = {},
                          TSessionClocks clocks = {});
    // On a host (see the top); the host must outlive the session.
    explicit TPortSession(TPortHost& host, const TComSettings& settings = {},
                          TSessionClocks clocks = {});
    // Either of the two: on host when it is not null (poster then hands
    // closures to that host), else with threads of its own.
    TPortSession(TPoster poster, TPortHost* host, const TComSettings& settings,
                 TSessionClocks clocks = {});
    ~TPortSession();
    TPortSession(const TPortSession&) = delete;
    TPortSession& operator=(const TPortSession&) = delete;

    TComPort& Port() { return FPort; }
    const TComPort& Port() const { return FPort; }

    // ---- open and close
    void Open();   // no-op when open; throws EComPort (see TComPort::Open)
    void Close();  // no-op when closed; ends a reconnect wait; see TComPort::Close
    bool Connected() const { return FPort.Connected(); }

    // ---- reconnect
    void SetReconnect(bool on);  // off also ends a wait
    bool Reconnect() const { return FReconnect.Enabled(); }
    bool Waiting() const { return FReconnect.Waiting(); }
    void EndWaiting();
    void Hint();  // devices may have come or gone: check at once while waiting
    // Open threw kind Missing: with reconnect on, wait for the device as
    // after a loss (a Waiting event) and answer true; else false (nothing happens).
    bool WaitForDevice();
    // Whether the wait under way (or the last one) began with a loss, not
    // with a device missing at Connect.
    bool WaitAfterLoss() const { return FReconnect.WaitAfterLoss(); }

    // ---- consumers (not owned; each must outlive its subscription)
    void Subscribe(TSessionConsumer* consumer);  // again: ignored
    void Unsubscribe(TSessionConsumer* consumer);
    // During an OnChunk: when the bytes of the received item under way
    // arrived (offsets into the whole item; a byte-by-byte consumer's one-byte
    // chunks lie inside it). Empty at any other time.
    const std::vector<TRxArrival>& ChunkArrivals() const;

    // ---- the write path
    // Queues bytes; done runs once they all went out (maybe before Write returns).
    void Write(std::string bytes, bool paced = false, std::function<void()> done = {});
    // A break of ms milliseconds, in turn with the writes; done at its end.
    void SendBreak(unsigned ms, std::function<void()> done = {});
    // For a writer that must never wait (a link-test probe): with nothing
    // queued, the bytes the device takes now (maybe 0; the rest is not sent,
    // what went out reaches OnSent); with writes queued, the bytes join the
    // queue whole and the answer is their size. Throws like Write when closed.
    std::size_t WriteNow(std::string_view bytes);
    // Starts a file send (false when one runs; throws like Write when the
    // port is closed); call FileSourceReady when a source that said Wait has more.
    bool StartFile(TFileBlocks blocks);
    void FileSourceReady() { Kick(); }
    void CancelFile();
    void SetPacing(const TPacing& pacing) { FQueue.SetPacing(pacing); }
    const TSendQueue& Queue() const { return FQueue; }
    // done(true) once everything written has left the device; see the top.
    void WhenDrained(std::function<void(bool drained)> done);
    // Test seam: how the device's output buffer is read instead of
    // TComPort::OutputPending (an empty probe: the port's own answer).
    void SetOutputProbe(TOutputProbe probe) { FProbe = std::move(probe); }

  private:
    struct TEntry {
        TSessionConsumer* Consumer;
        bool ByteByByte;
        bool Removed = false;
    };
    struct TItem {
        enum class TKind { Rx, Sent, Event } Kind;
        std::string Bytes;
        TSessionTime Time = 0;
        std::optional<TSessionEvent> Event;
        std::vector<TRxArrival> Arrivals;  // Rx: the port's read stamps
    };

    void Emit(TItem item);
    void Flush();
    void Deliver(const TItem& item);
    void EmitEvent(TSessionEvent e);
    TSessionEvent MakeEvent(TSessionEvent::TKind kind) const;

    void RxChar(std::size_t count);
    void AfterOpen();
    void AfterClose();
    void Kick();  // a step of the queue now (or after the one under way)
    void Step();
    void Wake();  // the timer thread's call: steps, drains and reconnect checks due
    void Rearm();
    void CheckDrains();
    void ReconnectCheck();
    std::uint64_t Now() const { return FClocks.SteadyMs(); }

    TPoster FPoster;
    TSessionClocks FClocks;
    std::shared_ptr<bool> FAlive;
    std::vector<TEntry> FEntries;
    std::deque<TItem> FPending;
    int FDepth = 0;                                      // deliveries under way
    const std::vector<TRxArrival>* FArrivals = nullptr;  // of the Rx item under way
    bool FFlushPosted = false;

    TSendQueue FQueue;
    bool FStepping = false;
    bool FStepAgain = false;
    bool FStepPosted = false;
    bool FWatchingWritable = false;  // the port was last asked to watch for room
    std::optional<std::uint64_t> FStepAt;
    std::vector<std::function<void(bool)>> FDrains;
    std::optional<std::uint64_t> FDrainAt;
    std::optional<std::uint64_t> FReconnectAt;
    TOutputProbe FProbe;

    TReconnect FReconnect;
    std::unique_ptr<TSessionWaker> FWaker;  // none on a host
    TPortHost* FHost = nullptr;
    std::uint64_t FHostDue = 0;               // on a host: the deadline of Wake
    std::optional<std::uint64_t> FHostDueAt;  // its time on the session's clock
    TComPort FPort;                           // last: destroyed first, without events
};
