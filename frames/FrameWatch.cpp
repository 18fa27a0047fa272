/*
 * Cuts received bytes into frames, checks and decodes them, sends the replies the rules call for
 * and hands records to the owner's callbacks. Bytes go from Feed through Deliver to Record, which
 * calls Answer and so SendDue; Tick and Flush join at Deliver with frames ended by time or by
 * force. Rearm asks the owner, through WakeAt, for the next Tick. A failure in OnFrame, OnReply or
 * OnNotice is held in FFailure and thrown once the work of Feed, Tick or Flush is done.
 */
#include "frames/FrameWatch.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>

#include "base/TimeOfDay.h"
#include "session/PortSession.h"

using std::chrono::nanoseconds;

namespace {

// Feed mixes this clock with the arrivals' SteadyNs, so a clock given in its place must count on
// the same scale.
nanoseconds SteadyNow() {
    return std::chrono::duration_cast<nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

void AddNumber(std::string& s, std::uint64_t v) {
    AppendDecimal(s, v);
}

void AddCounted(std::string& s, std::size_t n, const char* one, const char* many) {
    AddNumber(s, n);
    s += n == 1 ? one : many;
}

// DurationText appended.
void AddDuration(std::string& s, nanoseconds d) {
    // Rounds to tenths of a millisecond, halves up: 1,250,000 ns becomes 13 tenths, "1.3 ms". A
    // negative duration counts as 0.
    const std::int64_t tenths = (std::max<std::int64_t>(d.count(), 0) + 50'000) / 100'000;
    AddNumber(s, static_cast<std::uint64_t>(tenths / 10));
    s += '.';
    s += static_cast<char>('0' + tenths % 10);
    s += " ms";
}

// The decoder of a token, or nullopt for none ("") and for Modbus (the
// watch pairs its frames itself); throws EFramer for an unknown token.
std::optional<TFrameDecoder> DecoderOf(const std::string& token) {
    if (token.empty() || token == "modbus") return std::nullopt;
    std::optional<TFrameDecoder> d = DecoderFor(token);
    if (!d) {
        throw EFramer("decoder \"" + token + "\" is not one of modbus, nmea, slip, cobs, hex");
    }
    return d;
}

// The framer's settings for a setup: lines when framing is off, Modbus ends
// with the Modbus decoder in idle-gap mode.
TFramerSettings FramerSettingsOf(const TFrameWatchSetup& setup) {
    TFramerSettings s = setup.Framing;
    if (s.Mode == TFrameMode::Off) {
        s.Mode = TFrameMode::Delimiter;
        s.Delimiter.assign(1, '\n');
    }
    // Set from mode and decoder on every call, whatever the setup holds in this field.
    s.ModbusEnds = s.Mode == TFrameMode::IdleGap && setup.Decoder == "modbus";
    return s;
}

}  // namespace

TLineTiming LineTimingOf(const TComSettings& settings) {
    TLineTiming line;
    if (settings.BaudRate == "Custom") {
        line.Baud =
            settings.CustomBaudRate > 0 ? static_cast<std::uint32_t>(settings.CustomBaudRate) : 0;
    } else {
        const std::string& b = settings.BaudRate;
        std::uint32_t baud = 0;
        // The whole text must be a number: "9600x" gives 0, as does an empty or overflowing one.
        const auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), baud);
        line.Baud = ec == std::errc() && end == b.data() + b.size() ? baud : 0;
    }
    const std::string& d = settings.DataBits;
    // Only a single digit from 5 to 8 is taken; anything else counts as 8 data bits.
    line.DataBits = d.size() == 1 && d[0] >= '5' && d[0] <= '8' ? d[0] - '0' : 8;
    line.Parity = CompareTextNoCase(settings.Parity, "None") != 0;
    // Counted in half bits to keep 1.5 whole: 3 for "1.5", 4 for "2", and 2, one stop bit, for
    // anything else.
    line.HalfStopBits = settings.StopBits == "1.5" ? 3 : settings.StopBits == "2" ? 4 : 2;
    return line;
}

// FReplies is built from FSetup, not from the moved-out parameter, so FSetup must be declared
// before it. A decoder token that is not known makes the constructor throw EFramer.
TFrameWatch::TFrameWatch(TFrameWatchSetup setup, TClock now)
    : FSetup(std::move(setup)),
      FNow(now ? std::move(now) : TClock(SteadyNow)),
      FReplies(FSetup.Replies) {
    FLines = FSetup.Framing.Mode == TFrameMode::Off;
    FFramer.emplace(FramerSettingsOf(FSetup));
    FDecoder = DecoderOf(FSetup.Decoder);
    if (FSetup.Decoder == "modbus") FPairing.emplace();
}

// Only unsubscribes: a frame still under way is dropped, and no callback runs during destruction.
TFrameWatch::~TFrameWatch() {
    if (FSession) FSession->Unsubscribe(this);
}

// The old session's last frame is flushed before the new one is taken on. Null only detaches; the
// same session again does nothing, so its frame under way goes on.
void TFrameWatch::Attach(TPortSession* session) {
    if (FSession == session) return;
    Detach();
    FSession = session;
    if (!FSession) return;
    FSession->Subscribe(this);
    SetLine(LineTimingOf(FSession->Port().Settings()));
}

void TFrameWatch::Detach() {
    if (!FSession) return;
    // Flushed while FSession is still set, so that a reply to the last frame can still be written
    // to the session.
    Flush();
    FSession->Unsubscribe(this);
    FSession = nullptr;
}

void TFrameWatch::Configure(TFrameWatchSetup setup) {
    // Everything that can fail first, so a refused setup changes nothing.
    TFramer framer(FramerSettingsOf(setup));
    std::optional<TFrameDecoder> decoder = DecoderOf(setup.Decoder);
    // Ends the frame under way with the old framer, decoder and rules, so it has to run before any
    // of them is replaced.
    Flush();
    // The reply engine is built anew below, so its on/off state is carried over by hand.
    const bool on = FReplies.Enabled();
    FSetup = std::move(setup);
    FLines = FSetup.Framing.Mode == TFrameMode::Off;
    FFramer.emplace(std::move(framer));
    FDecoder = std::move(decoder);
    FPairing.reset();
    if (FSetup.Decoder == "modbus") FPairing.emplace();
    FReplies = TReplyEngine(FSetup.Replies);
    FReplies.Enable(on);
    // These requests belong to the replaced engine, whose replies will not come.
    FWaiting.clear();
    Rearm();
}

void TFrameWatch::SetLine(const TLineTiming& line) {
    // Opening the port with unchanged settings ends here and does not break the frame under way.
    if (line == FSetup.Framing.Line) return;
    TFrameWatchSetup next = FSetup;
    next.Framing.Line = line;
    std::optional<TFramer> framer;
    try {
        // Built before the flush: if the framer refuses the timing, the old framer, its frame
        // under way and the setup stay untouched.
        framer.emplace(FramerSettingsOf(next));
    } catch (const EFramer& e) {
        Notice(std::string("Frames: ") + e.what() + "; the line timing stays as it was");
        return;
    }
    Flush();
    FSetup.Framing.Line = line;
    FFramer = std::move(framer);
    Rearm();
}

void TFrameWatch::SetRepliesOn(bool on) {
    FReplies.Enable(on);
    if (!on) FWaiting.clear();
    // Switching the replies can change the next due time, so the timer is looked at again.
    Rearm();
}

void TFrameWatch::OnChunk(std::string_view bytes, TSessionTime time) {
    if (FSession) {
        Feed(bytes, time, FSession->ChunkArrivals());
    } else {
        Feed(bytes, time, {});
    }
}

void TFrameWatch::OnEvent(const TSessionEvent& event) {
    using K = TSessionEvent::TKind;
    switch (event.Kind) {
        case K::Opened:
            // The settings may have changed since the session was attached, so the line timing is
            // read again at each opening.
            if (FSession) SetLine(LineTimingOf(FSession->Port().Settings()));
            break;
        case K::Closed:
        case K::RxGap:  // bytes were lost: the frame under way cannot go on
            Flush();
            break;
        default:
            break;
    }
}

// Splits a chunk at the arrivals, each giving the time of the bytes up to its End. Without
// arrivals the whole chunk counts as having come now.
void TFrameWatch::Feed(std::string_view bytes, TSessionTime time,
                       std::span<const TRxArrival> arrivals) {
    FBytes += bytes.size();
    std::vector<TFrame> out;
    const nanoseconds c = CharTime(FFramer->Settings().Line);
    std::size_t from = 0;
    // A read goes to the framer in slices, each at the arrival of its last
    // byte by the framer's own rule (bytes of a read back to back at the
    // character time), which gives the same frames as the whole read; so the
    // frames of a slice are recorded and their memory given back before the
    // next slice's are made, instead of thousands of small frames of a long
    // read all made first.
    constexpr std::size_t kSlice = 256;
    const auto piece = [&](std::size_t end, nanoseconds at) {
        while (from < end) {
            const std::size_t to = std::min(end, from + kSlice);
            // Read before the framer gets the slice, since the slice may end that frame.
            const bool under = FFramer->PendingBytes() > 0;
            // The slice's last byte is dated back from the arrival of the piece's last byte. For a
            // piece of 600 bytes the slices end at 256, 512 and 600 and get at - 344c, at - 88c
            // and at.
            FFramer->Feed(bytes.substr(from, to - from),
                          at - c * static_cast<std::int64_t>(end - to), out);
            from = to;
            // The frame under way from here on began in this chunk when
            // nothing was under way before or a frame ended meanwhile.
            const bool continues = under && out.empty();
            // Deliver empties out, so continues is worked out above it. It also needs the old
            // FStartTime for the first frame, so the new one is stored only afterwards.
            Deliver(out, time, under);
            if (FFramer->PendingBytes() > 0 && !continues) FStartTime = time;
        }
    };
    for (const TRxArrival& a : arrivals) {
        // End is held within the chunk, and an arrival that ends at or before from adds nothing.
        piece(std::min(a.End, bytes.size()), nanoseconds{a.SteadyNs});
    }
    // Bytes after the last arrival take its time; when the arrivals covered the whole chunk, this
    // does nothing.
    piece(bytes.size(), arrivals.empty() ? FNow() : nanoseconds{arrivals.back().SteadyNs});
    // Rearm goes before Rethrow so that the timer is set even when a callback has failed.
    Rearm();
    Rethrow();
}

void TFrameWatch::Tick() {
    // Without this, Rearm would take a deadline equal to the spent one as already asked for, and
    // no further Tick would come.
    FAsked.reset();  // the owner's timer is spent
    const nanoseconds now = FNow();
    // Bytes the port holds may continue the frame: their chunk comes first
    // and asks for the next Tick itself. Until then only a reply's time is
    // asked for (asking for the gap's end, which has passed, would call
    // this again before the chunk could come).
    if (FSession && FSession->Port().InputCount() > 0) {
        SendDue(now);
        ShowReplies();
        if (const std::optional<nanoseconds> due = FReplies.NextDue()) {
            FAsked = due;
            if (WakeAt) Call([&] { WakeAt(*due); });
        }
        Rethrow();
        return;
    }
    TickAt(now);
}

void TFrameWatch::TickAt(nanoseconds now) {
    std::vector<TFrame> out;
    FFramer->Tick(now, out);
    // Silence ended this frame, so it began in an earlier chunk and carries that chunk's time.
    Deliver(out, FStartTime, true);
    // Comes after Deliver, so a reply to the frame just ended can go out in this same call.
    SendDue(now);
    ShowReplies();
    Rearm();
    Rethrow();
}

void TFrameWatch::Flush() {
    std::vector<TFrame> out;
    FFramer->Flush(out);
    Deliver(out, FStartTime, true);
    Rearm();
    Rethrow();
}

std::optional<nanoseconds> TFrameWatch::NextWake() const {
    // The earlier of two deadlines counts: the end of the framer's idle gap and the next reply's
    // due time.
    std::optional<nanoseconds> next = FFramer->IdleEnd();
    if (const std::optional<nanoseconds> due = FReplies.NextDue()) {
        next = next ? std::min(*next, *due) : *due;
    }
    return next;
}

void TFrameWatch::Deliver(std::vector<TFrame>& frames, TSessionTime time, bool startedEarlier) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Only the first frame of a batch can have begun before this chunk; the ones after it
        // start where another ended.
        Record(frames[i], i == 0 && startedEarlier ? FStartTime : time);
    }
    frames.clear();
}

void TFrameWatch::Call(const std::function<void()>& callback) {
    // A callback that throws keeps nothing from the rest: the first failure
    // goes on once the call under way is through (Rethrow).
    try {
        callback();
    } catch (...) {
        if (!FFailure) FFailure = std::current_exception();
    }
}

void TFrameWatch::Rethrow() {
    if (!FFailure) return;
    std::exception_ptr failure = std::move(FFailure);
    // Cleared before throwing, or the next call would throw the same failure again.
    FFailure = nullptr;
    std::rethrow_exception(failure);
}

void TFrameWatch::Record(TFrame& frame, TSessionTime time) {
    TFrameRecord r;
    r.Number = ++FFrames;
    r.Time = time;
    r.First = frame.First;
    r.Last = frame.Last;
    r.Flags = frame.Flags;
    // With framing off, lines end at '\n', so a '\r' before it would be left in the payload. It is
    // removed there for the check, the rules and the payload decoders; Raw keeps it.
    if (FLines && !frame.Payload.empty() && frame.Payload.back() == '\r') {
        frame.Payload.pop_back();
    }
    const bool whole = (frame.Flags & (kFrameCut | kFrameContinued)) == 0;
    // Only the first piece is cut without being continued, so an overlong frame gives one notice
    // however many pieces it makes.
    if ((frame.Flags & kFrameCut) && !(frame.Flags & kFrameContinued)) {
        const std::string max = std::to_string(FFramer->Settings().MaxLength);
        Notice("A frame longer than " + max + " bytes without an end: it is shown in pieces of " +
               max + " bytes");
    }
    // A piece is neither checked, decoded nor answered, because a check or a protocol needs the
    // whole frame.
    if (!whole) {
        ++FPieces;
    } else {
        if (FSetup.Check) {
            r.Check = VerifyCheck(*FSetup.Check, frame.Payload);
            if (!r.Check->Good) r.Good = false;
        }
        if (FPairing) {
            // The pairing gets every whole frame in order, and the replies sent from SendDue too,
            // so that it can match a response to the request before it.
            const TModbusExchange e = FPairing->Feed(frame.Raw, frame.First, frame.Last);
            TFrameDecoded& d = r.Decoded.emplace();
            d.Good = ModbusGood(e.Pdu);
            AppendModbusSummary(d.Summary, e.Pdu);
            if (e.Response) {
                r.ResponseTime = e.ResponseTime;
                r.Asked = e.Asked;
                d.Summary += ", ";
                AddDuration(d.Summary, e.ResponseTime);
                d.Summary += " after the request";
            }
        } else if (FDecoder) {
            // Only the summary and Good are kept; FrameFields makes the fields again from the
            // bytes when they are wanted.
            TDecoded d = (*FDecoder)(frame);
            r.Decoded = TFrameDecoded{std::move(d.Summary), d.Good};
        }
        if (r.Decoded && !r.Decoded->Good) r.Good = false;
    }
    // Counted once, even when both the check and the decoder found the frame bad.
    if (!r.Good) ++FBad;
    // Moved only now, because the check, the pairing and the decoder above read these strings.
    r.Raw = std::move(frame.Raw);
    r.Payload = std::move(frame.Payload);
    // The answer goes out before the frame is shown (showing takes time);
    // its record follows the frame's.
    if (whole && !(r.Flags & kFrameUnfinished)) Answer(r);
    if (OnFrame) Call([&] { OnFrame(r); });
    // Replies written by Answer were held back in FShown, so their records come after the frame's.
    ShowReplies();
}

void TFrameWatch::Answer(const TFrameRecord& request) {
    if (!FReplies.Enabled()) return;
    const nanoseconds now = FNow();
    const TReplyDecision d = FReplies.OnFrame(request.Payload, now, request.Number);
    // Stored before SendDue runs, which looks the request up here for its times.
    if (d.Answered) FWaiting.push_back({request.Number, request.Time, request.Last});
    if (!d.Message.empty()) {
        FWaiting.clear();
        Notice(d.Message);
    }
    // A reply due now is written before the request is shown.
    if (d.Answered) SendDue(now);
}

// Writes the replies due by now and queues their records; the caller shows them later through
// ShowReplies.
void TFrameWatch::SendDue(nanoseconds now) {
    if (!FReplies.NextDue() || *FReplies.NextDue() > now) return;
    for (TReply& reply : FReplies.TakeDue(now)) {
        TReplyRecord r;
        r.Request = reply.Request;
        r.Rule = reply.Rule;
        const auto it = std::find_if(FWaiting.begin(), FWaiting.end(),
                                     [&](const TWaiting& w) { return w.Request == reply.Request; });
        // Stands in when the request is no longer in the waiting list: the delay is then counted
        // from now, and the time of day from 0.
        TWaiting request{reply.Request, 0, now};
        if (it != FWaiting.end()) {
            request = *it;
            FWaiting.erase(it);
        }
        try {
            if (FSession) {
                FSession->Write(reply.Bytes);
            } else if (Write) {
                Write(reply.Bytes);
            }
        } catch (const std::exception& e) {
            // A failed write costs only this reply: it is not counted or shown, and the loop goes
            // on with the next.
            Notice(std::string("Reply not sent: ") + e.what());
            continue;
        }
        ++FSent;
        r.At = FNow();
        // The request's Last can lie after the clock's reading, so the delay is kept from going
        // below zero.
        r.After = std::max(nanoseconds{0}, r.At - request.Last);
        // The request's time plus the delay in whole milliseconds, cut off: 1000 and 12.7 ms give
        // 1012.
        r.Time =
            request.Time + std::chrono::duration_cast<std::chrono::milliseconds>(r.After).count();
        if (FPairing) {
            // The pairing must see the watch's own reply as well, or the request would still look
            // unanswered to it.
            r.Decoded = DescribeModbus(FPairing->Feed(reply.Bytes, r.At, r.At).Pdu);
        } else if (FDecoder) {
            TFrame f;
            f.Raw = reply.Bytes;
            f.Payload = reply.Bytes;
            r.Decoded = (*FDecoder)(f);
        }
        // Moved last, since the pairing and the decoder read the bytes above.
        r.Bytes = std::move(reply.Bytes);
        FShown.push_back(std::move(r));
    }
}

void TFrameWatch::ShowReplies() {
    std::vector<TReplyRecord> shown;
    // Swapped out first, so a callback that leads to more replies fills a new list and not the one
    // being walked.
    shown.swap(FShown);
    for (const TReplyRecord& r : shown) {
        if (OnReply) Call([&] { OnReply(r); });
    }
}

void TFrameWatch::Rearm() {
    const std::optional<nanoseconds> next = NextWake();
    if (!next) {
        // A wake already asked for is not called off, so a Tick may still come with nothing due.
        FAsked.reset();
        return;
    }
    // The same deadline is asked for only once, however many chunks arrive before it.
    if (next == FAsked) return;
    FAsked = next;
    if (WakeAt) WakeAt(*next);
}

void TFrameWatch::Notice(const std::string& text) {
    if (OnNotice) Call([&] { OnNotice(text); });
}

std::string DurationText(nanoseconds d) {
    std::string s;
    AddDuration(s, d);
    return s;
}

// decoder must be the one the frame was read with, since the fields are decoded afresh from the
// stored bytes. An unknown or empty token gives no fields.
TDecodedFields FrameFields(const TFrameRecord& f, std::string_view decoder) {
    if (!f.Decoded) return {};
    if (decoder == "modbus") {
        // What the request asked for comes from the record, because the live pairing has long
        // moved on to other frames.
        const std::optional<TModbusAsked> asked =
            f.ResponseTime ? std::optional<TModbusAsked>(f.Asked) : std::nullopt;
        TDecodedFields fields = ModbusFields(ReadPairedModbus(f.Raw, asked));
        if (f.ResponseTime) fields.emplace_back("Response time", DurationText(*f.ResponseTime));
        return fields;
    }
    const std::optional<TFrameDecoder> d = DecoderFor(decoder);
    if (!d) return {};
    TFrame frame;
    frame.Raw = f.Raw;
    frame.Payload = f.Payload;
    frame.Flags = f.Flags;
    frame.First = f.First;
    frame.Last = f.Last;
    return (*d)(frame).Fields;
}

std::string FrameLineText(const TFrameRecord& f) {
    std::string line;
    AppendFrameLineText(line, f);
    return line;
}

void AppendFrameLineText(std::string& line, const TFrameRecord& f) {
    // Room for the time, the length, the bytes, the marks and the summary at once.
    line.reserve(line.size() + 96 + 3 * f.Raw.size() + (f.Decoded ? f.Decoded->Summary.size() : 0));
    line += TimeOfDayText(f.Time);
    line += "  ";
    AddCounted(line, f.Raw.size(), " byte", " bytes");
    line += "  ";
    AppendHexText(line, f.Raw);
    if (f.Flags & kFrameContinued) line += " (continued)";
    if (f.Flags & kFrameCut) line += " (cut: the frame goes on)";
    if (f.Flags & kFrameUnfinished) line += " (unfinished)";
    // A frame that was neither checked nor decoded gets no verdict at all.
    if (f.Check || f.Decoded) line += f.Good ? "  ok" : "  BAD";
    if (f.Decoded) {
        line += "  ";
        line += f.Decoded->Summary;
    }
}

std::string ReplyLineText(const TReplyRecord& r) {
    std::string line = TimeOfDayText(r.Time);
    line += "  sent ";
    AddCounted(line, r.Bytes.size(), " byte", " bytes");
    line += "  ";
    AppendHexText(line, r.Bytes);
    line += "  ";
    // Rules count from 0 inside and from 1 in the text, so Rule 0 reads "rule 1"; a negative one
    // means the register table answered.
    if (r.Rule >= 0) {
        line += "rule ";
        AddNumber(line, static_cast<std::uint64_t>(r.Rule) + 1);
    } else {
        line += "register table";
    }
    line += ", ";
    AddDuration(line, r.After);
    line += " after the request";
    if (r.Decoded) {
        line += "  ";
        line += r.Decoded->Summary;
    }
    return line;
}
