// What a TPortSession hands to the parts that listen to its port: every
// received chunk and every port event, in the order they happened on the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serial/ComPort.h"
#include "terminal/SendQueue.h"

// Milliseconds since local midnight (as the receive view and the log use).
using TSessionTime = std::int64_t;

struct TSessionEvent {
    enum class TKind {
        Opened,      // the port is open (also after a reconnect; Back follows then)
        Closed,      // the port closed: Reason says why
        Lines,       // CTS/DSR/RLSD changed (all dark at close): Lines
        Ring,        // the ring indicator went on
        RxGap,       // the receive store was full: Lost bytes were dropped here
        Error,       // a port failure the event thread found: Error (see TComPort::OnError)
        Waiting,     // reconnect took over after a loss: the session looks for the device
        Back,        // the lost port is open again (right after its Opened)
        WaitEnded,   // the wait ended without the port (Disconnect, reconnect switched off)
        SendFailed,  // a write failed or timed out; the queue was emptied: Failure
        FileEnd,     // a file send ended: File
        Break,       // a break was received here (only while the port reports breaks)
    };
    TKind Kind = TKind::Opened;
    TSessionTime Time = 0;  // when the session saw it (local time of day, ms)
    TCloseReason Reason = TCloseReason::User;
    TModemLines Lines;
    std::uint64_t Lost = 0;
    std::optional<EComPort> Error;
    std::optional<TSendFailure> Failure;
    std::optional<TFileEnd> File;
    // Closed: the session waits for the device (a Waiting follows). Opened:
    // the port came back from a wait (a Back follows).
    bool Reconnect = false;
};

// A listener of a session. Callbacks run on the session's owning thread, one at
// a time; see session/PortSession.h for what a callback may do.
class TSessionConsumer {
  public:
    virtual ~TSessionConsumer() = default;
    // Received bytes (never empty), with the time the session took them. A
    // chunk consumer gets each chunk whole; a byte-by-byte consumer gets the
    // same bytes one call per byte.
    virtual void OnChunk(std::string_view bytes, TSessionTime time) = 0;
    virtual void OnEvent(const TSessionEvent& event) { (void)event; }
    // Bytes the device took from the write path, in the order they went out.
    virtual void OnSent(std::string_view bytes, TSessionTime time) {
        (void)bytes;
        (void)time;
    }
    // Asked once, at Subscribe.
    virtual bool ByteByByte() const { return false; }
};
