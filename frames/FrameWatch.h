// TFrameWatch: the frame view of a port session. One consumer that cuts what
// arrives into frames (frames/Framer.h), verifies the chosen check on each
// (frames/Checks.h), reads it with the chosen decoder (frames/Decoded.h;
// Modbus RTU requests paired with their responses and the response time),
// and, while replies are on, answers matching frames through the session's
// one write path (frames/Replies.h: rules, the Modbus register table, the
// stop at more than 50 replies a second). The window's frame panel and
// kavlin-cli (`capture --frames`, `reply`) both sit on it, so a frame reads
// the same in both (FrameLineText).
//
// Who calls it, all on the session's owning thread:
//   TFrameWatch watch(setup);            throws EFramer for framing it cannot run
//   watch.OnFrame = ...;                 every frame, in stream order
//   watch.OnReply = ...;                 every reply written
//   watch.OnNotice = ...;                what the user must be told, in words
//   watch.WakeAt = ...;                  the owner's one-shot timer (see Time)
//   watch.Attach(&session);              subscribes; replies go out through it
//   ... session.Open(), the owner's loop runs ...
//   watch.Tick();                        when the WakeAt time has come
//   watch.Detach();                      unsubscribes and flushes the frame under way
// Without a session (tests, benchmarks) Feed, TickAt and Flush drive it, and
// replies go to Write when that is set.
//
// Time. The framer measures idle gaps between the bytes' arrival times as
// the port stamped its reads (TPortSession::ChunkArrivals): bytes of one read
// are taken as back to back at the line's character rate, ending at the
// read's stamp. So a frame does not depend on how late the owner's loop got
// round to a chunk, nor on how the session cut the stream. Times are the
// steady clock (std::chrono::steady_clock, nanoseconds since its epoch); the
// watch's own clock (the constructor's `now`, the steady clock by default)
// must be the same clock. A frame under way ends at an idle gap only when a
// later byte or a Tick shows the gap: the watch asks for a Tick through
// WakeAt(at) whenever it needs one (the gap's end, a reply's delay); the
// owner keeps one timer, each call replacing the time asked before, and calls
// Tick() at or after it. Tick does nothing to the frame while the port holds
// bytes not yet delivered (they may continue it; their chunk comes next and
// asks for the next Tick), so a frame is never ended by the clock while bytes
// already read continue it.
//
// Frames. With framing off the watch cuts lines instead (a frame ends after
// LF; its payload drops the CR LF or LF), so rules can match lines; the
// window shows its own lines then and may ignore the records. A frame's
// record carries its bytes, its flags, the chosen check's result and the
// decoder's summary. Good is false when the check failed or the decoder found
// the frame broken (a bad CRC or checksum, a layout that does not fit, a bad
// SLIP/COBS encoding); such frames count in Bad(). The decoder never changes
// the bytes. The decoder's fields (a tooltip's) are not made for every
// frame: FrameFields makes them from the record when they are wanted. With
// the Modbus decoder in idle-gap mode, frames also end as soon as they make
// a whole Modbus RTU frame (TFramerSettings::ModbusEnds), so the register
// table answers without waiting for the gap.
//
// Bounds. A frame longer than the framing's MaxLength (64 KiB unless set)
// comes in pieces of that size (flags kFrameCut, then kFrameContinued); the
// pieces are neither checked, decoded nor answered, and the first of each
// long frame gives one notice ("A frame longer than 65536 bytes without an
// end: it is shown in pieces of 65536 bytes"). A 64 MiB stream without a gap
// costs one piece of memory.
//
// Replies. Off at start (SetRepliesOn). Each whole frame's payload goes to
// the reply engine: the rules in order (first match answers, each counts its
// matches), then the register table. A reply due now is written at once,
// one with a delay at its time (through WakeAt). A write that fails (the
// port closed) is a notice "Reply not sent: ..." and the replies go on.
// Replies that stop at the rate limit give the engine's one message as a
// notice. An answer written through the session comes back in OnReply with
// how long after its request's last byte it was written.
//
// Failure: the constructor and Configure throw EFramer (framing settings it
// cannot run, a decoder it does not know); nothing else throws for any bytes.
// A callback that throws keeps nothing from the rest: the call under way
// goes through (every frame counted and given) and then the first failure
// propagates to its caller (the session hands it to the owner's loop).
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frames/Checks.h"
#include "frames/Decoded.h"
#include "frames/Framer.h"
#include "frames/Modbus.h"
#include "frames/Replies.h"
#include "serial/ComSettings.h"
#include "session/SessionConsumer.h"

class TPortSession;

// The character timing of a port's line settings (an unknown rate: 0).
TLineTiming LineTimingOf(const TComSettings& settings);

struct TFrameWatchSetup {
    TFramerSettings Framing;          // Off: lines (see the top); Line: the port's timing
    std::optional<TCheckKind> Check;  // verified on every whole frame's payload
    std::string Decoder;  // "" none, or a DecoderFor token: modbus, nmea, slip, cobs, hex
    TReplySetup Replies;  // rules and the register table (off until SetRepliesOn)
};

// The chosen decoder's reading of a frame, as its record carries it: the
// summary in words and whether the frame follows the protocol (TDecoded
// without the fields; FrameFields gives them).
struct TFrameDecoded {
    std::string Summary;
    bool Good = true;
};

struct TFrameRecord {
    std::uint64_t Number = 0;  // 1, 2, ... from the start
    // The session's stamp of the chunk that brought the frame's first byte
    // (local time of day in ms, as the receive view stamps its lines).
    TSessionTime Time = 0;
    std::chrono::nanoseconds First{0};  // arrival of its first and last byte (steady)
    std::chrono::nanoseconds Last{0};
    std::string Raw;      // as received
    std::string Payload;  // without delimiter or stuffing (TFrame::Payload); lines: no CR LF
    unsigned Flags = 0;   // kFrame* of frames/Framer.h
    std::optional<TCheckResult> Check;     // the chosen check; none on pieces of a cut frame
    std::optional<TFrameDecoded> Decoded;  // the chosen decoder; none on pieces of a cut frame
    // Modbus: this frame answered the request before it, this long after
    // that request's last byte; Asked is what that request asked (the
    // response's fields need it).
    std::optional<std::chrono::nanoseconds> ResponseTime;
    TModbusAsked Asked;
    bool Good = true;
};

struct TReplyRecord {
    TSessionTime Time = 0;           // the stamp of the chunk that completed the request
    std::chrono::nanoseconds At{0};  // when it was written (steady)
    std::string Bytes;
    int Rule = -1;                      // the rule's index, -1: the register table
    std::uint64_t Request = 0;          // the number of the frame it answers
    std::chrono::nanoseconds After{0};  // At minus the request's last byte's arrival
    std::optional<TDecoded> Decoded;    // the answer read by the chosen decoder
};

class TFrameWatch : public TSessionConsumer {
  public:
    using TClock = std::function<std::chrono::nanoseconds()>;

    explicit TFrameWatch(TFrameWatchSetup setup, TClock now = {});
    ~TFrameWatch() override;
    TFrameWatch(const TFrameWatch&) = delete;
    TFrameWatch& operator=(const TFrameWatch&) = delete;

    std::function<void(const TFrameRecord&)> OnFrame;
    std::function<void(const TReplyRecord&)> OnReply;
    std::function<void(const std::string&)> OnNotice;
    std::function<void(std::chrono::nanoseconds at)> WakeAt;
    // Where replies go without a session (with one: the session's Write).
    std::function<void(const std::string& bytes)> Write;

    // Subscribes to the session (nullptr: none), takes its line timing now
    // and at every Opened, and writes replies through it. The session must
    // outlive the attachment.
    void Attach(TPortSession* session);
    void Detach();

    // New framing, check or decoder (the frame under way is flushed first);
    // the reply rules are replaced, their on/off state stays.
    void Configure(TFrameWatchSetup setup);
    const TFrameWatchSetup& Setup() const { return FSetup; }
    // New line timing (the frame under way is flushed first when it changes).
    void SetLine(const TLineTiming& line);

    void SetRepliesOn(bool on);
    bool RepliesOn() const { return FReplies.Enabled(); }
    const TReplyEngine& Replies() const { return FReplies; }

    // ---- TSessionConsumer
    void OnChunk(std::string_view bytes, TSessionTime time) override;
    void OnEvent(const TSessionEvent& event) override;

    // ---- driving it by hand
    // bytes with the times of their reads (offsets into bytes, the last one
    // ending at its size); without any, the bytes count as one read now.
    void Feed(std::string_view bytes, TSessionTime time, std::span<const TRxArrival> arrivals);
    void Tick();  // TickAt(now), unless the port holds bytes not delivered yet
    void TickAt(std::chrono::nanoseconds now);
    void Flush();  // the frame under way ends here (unfinished)
    // When the watch wants a Tick next, if at all.
    std::optional<std::chrono::nanoseconds> NextWake() const;

    // ---- counters from the start
    std::uint64_t Frames() const { return FFrames; }
    std::uint64_t Bad() const { return FBad; }
    std::uint64_t Pieces() const { return FPieces; }  // pieces of cut frames
    std::uint64_t RepliesSent() const { return FSent; }
    std::uint64_t Bytes() const { return FBytes; }

  private:
    void Build();
    void Deliver(std::vector<TFrame>& frames, TSessionTime time, bool startedEarlier);
    void Record(TFrame& frame, TSessionTime time);
    void Answer(const TFrameRecord& request);
    void SendDue(std::chrono::nanoseconds now);
    void ShowReplies();
    void Rearm();
    void Notice(const std::string& text);
    void Call(const std::function<void()>& callback);
    void Rethrow();

    TFrameWatchSetup FSetup;
    TClock FNow;
    TPortSession* FSession = nullptr;
    std::optional<TFramer> FFramer;
    bool FLines = false;  // framing off: lines
    std::optional<TFrameDecoder> FDecoder;
    std::optional<TModbusPairing> FPairing;
    TReplyEngine FReplies;
    TSessionTime FStartTime = 0;                     // the chunk stamp of the frame under way
    std::optional<std::chrono::nanoseconds> FAsked;  // the last WakeAt time
    // Replies waiting for their delay: the request each answers.
    struct TWaiting {
        std::uint64_t Request;
        TSessionTime Time;
        std::chrono::nanoseconds Last;
    };
    std::vector<TWaiting> FWaiting;
    std::vector<TReplyRecord> FShown;  // written, not yet given to OnReply
    std::exception_ptr FFailure;       // the first callback failure of a call
    std::uint64_t FFrames = 0;
    std::uint64_t FBad = 0;
    std::uint64_t FPieces = 0;
    std::uint64_t FSent = 0;
    std::uint64_t FBytes = 0;
};

// The decoder's fields of a frame (for its tooltip): the same as the
// decoder gave when the watch read it (TDecoded::Fields; a Modbus response
// also "Response time"), made again from the record; `decoder` is the
// setup's Decoder then. None for a record without a reading.
TDecodedFields FrameFields(const TFrameRecord& frame, std::string_view decoder);

// One frame as a line of text, the same in the window and kavlin-cli:
//   "12:34:56.789  8 bytes  01 03 00 10 00 02 C5 CE  ok  Unit 1: read holding registers 16..17 (2)"
// time of day, length, the bytes in hex, "ok" or "BAD" when a check or a
// decoder was chosen, the decoder's summary (a Modbus response with
// ", 3.6 ms after the request"); pieces of a cut frame say "(cut: the frame
// goes on)" or "(continued)", a frame ended by a flush "(unfinished)". No
// line end. The second form appends it to out (a list of many frames keeps
// one buffer for their lines).
std::string FrameLineText(const TFrameRecord& frame);
void AppendFrameLineText(std::string& out, const TFrameRecord& frame);
// A reply as a line: "12:34:56.790  sent 9 bytes  01 03 04 ...  rule 1
// (or: register table), 0.2 ms after the request  Unit 1: holding registers 10, 11".
std::string ReplyLineText(const TReplyRecord& reply);
// Milliseconds with one decimal: "3.6 ms", "0.2 ms", "1250.0 ms".
std::string DurationText(std::chrono::nanoseconds d);
