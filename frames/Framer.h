// TFramer: cuts a received byte stream into frames, by one of five rules
// (the `[Frames] Mode` setting): an idle gap on the line, a delimiter byte
// sequence, SLIP (RFC 1055), COBS with a zero delimiter, or a fixed length.
// Mode off gives no frames (the view keeps its lines).
//
// Who calls it: the owner of the receive path (the port session's subscriber
// in the window, kavlin-cli capture, tests, the benchmark), on one thread:
//   Feed(chunk, at, out)   with every received chunk and the time the port
//                          reported it (a steady clock, any origin);
//   Tick(now, out)         now and then without data (ends a frame after an
//                          idle gap when nothing more comes);
//   Flush(out)             at the end (port closed): the unfinished frame.
// Frames come out appended to `out`, in stream order.
//
// Time of a byte. The port reports chunks, not bytes. A chunk of n bytes given
// at time T is taken as having arrived back to back at the line's character
// rate, ending at T: byte i (0-based) arrived at T - (n-1-i) * c, where c is
// the character time of the line settings (0 when the baud rate is unknown).
// The silence before a byte is its arrival time minus c minus the arrival
// time of the byte before it. An idle-gap frame ends before a byte whose
// silence is at least the gap, and at a Tick whose `now` is at least the gap
// after the last byte's arrival. Bytes within a chunk are back to back, so
// only a chunk's first byte can start a frame. So the frames do not depend on
// how the stream was split: splitting a chunk into pieces, each given at the
// arrival time of its own last byte by the rule above, gives the same frames
// (fuzz/FramerFuzz.cpp checks this). Ticks must not run ahead of the data: a
// tick's `now` is at most the start (arrival minus c) of the next byte fed.
//
// Modbus RTU ends (ModbusEnds, idle-gap mode only): a frame also ends as
// soon as its bytes make a whole Modbus RTU frame, as a Modbus slave reads
// one: the length its function code and byte count give (requests and
// responses of functions 01..06, 0F and 10, exceptions) with a good
// CRC-16/MODBUS in its last two bytes; the next byte starts a new frame.
// So an answer need not wait for the idle gap. Frames of other functions, or
// whose CRC does not fit, end at the gap as before. (A longer frame whose
// first bytes happen to make a whole Modbus frame, one chance in 65536 per
// possible length, is cut there.) The end is decided byte by byte, so any
// chunking gives the same frames here too.
//
// Bounds: no frame holds more than MaxLength raw bytes. A frame that reaches
// it is given with flag kFrameCut and the next frame carries
// kFrameContinued, so a 64 MiB stream without a gap costs MaxLength of memory.
// Decoders (SLIP, COBS, the delimiter match) keep their state across a cut.
// (A delimiter cut in two ends the frame after the cut; the cut piece's
// payload keeps the delimiter's first bytes then.)
//
// Failure: the constructor throws EFramer for settings it cannot run (gap
// zero, empty delimiter, fixed length 0 or above MaxLength, MaxLength 0, an
// "auto" gap without a baud rate); ParseFramerSettings throws EFramer naming
// the bad text. Feed, Tick and Flush never throw for any bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

enum class TFrameMode { Off, IdleGap, Delimiter, Slip, Cobs, FixedLength };

// The line settings the character time comes from.
struct TLineTiming {
    std::uint32_t Baud = 0;  // 0: unknown
    int DataBits = 8;        // 5..8
    bool Parity = false;     // a parity bit (odd, even, mark, space)
    int HalfStopBits = 2;    // stop bits times two: 2, 3 (1.5) or 4
    bool operator==(const TLineTiming&) const = default;
};

// Start bit + data bits + parity + stop bits at the baud rate (0 when the
// baud rate is 0), in whole nanoseconds, rounded down.
std::chrono::nanoseconds CharTime(const TLineTiming& line) noexcept;
// Modbus RTU's frame gap: 3.5 character times; above 19200 baud a fixed
// 1.75 ms. Zero when the baud rate is 0.
std::chrono::nanoseconds ModbusGap(const TLineTiming& line) noexcept;

struct TFramerSettings {
    TFrameMode Mode = TFrameMode::Off;
    // IdleGap: the silence that ends a frame; nullopt = "auto" (ModbusGap).
    std::optional<std::chrono::nanoseconds> Gap;
    std::string Delimiter;        // Delimiter: the bytes that end a frame
    std::size_t FixedLength = 0;  // FixedLength: bytes per frame
    std::size_t MaxLength = 65536;
    TLineTiming Line;
    bool ModbusEnds = false;  // IdleGap: end at a whole Modbus RTU frame (see the top)
};

class EFramer : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The mode as text, for settings and the command line (`--frames`):
//   "off" | "gap:auto" | "gap:MS" (milliseconds, decimals allowed, > 0) |
//   "delim:HEX" (bytes as hex, spaces optional: "0D 0A", "0d0a") |
//   "slip" | "cobs" | "fixed:N"
// Words are case-insensitive. Fills Mode, Gap, Delimiter and FixedLength of a
// copy of `base` (line timing and MaxLength stay). Throws EFramer:
//   frame mode "xyz" is not one of off, gap:auto, gap:MS, delim:HEX, slip, cobs, fixed:N
std::string FrameModeText(const TFramerSettings& s);
TFramerSettings ParseFramerSettings(std::string_view text, TFramerSettings base = {});

// Frame flags (bits of TFrame::Flags).
inline constexpr unsigned kFrameCut = 1;          // reached MaxLength; the rest follows
inline constexpr unsigned kFrameContinued = 2;    // the rest of a cut frame
inline constexpr unsigned kFrameBadEncoding = 4;  // SLIP escape or COBS code broken
inline constexpr unsigned kFrameUnfinished = 8;   // ended by Flush, not by its rule

struct TFrame {
    std::string Raw;      // the bytes as received, including delimiters/END/zero
    std::string Payload;  // SLIP/COBS: decoded; delimiter: Raw without it; else Raw
    unsigned Flags = 0;
    std::chrono::nanoseconds First{0};  // arrival of the first byte
    std::chrono::nanoseconds Last{0};   // arrival of the last byte
};

class TFramer {
  public:
    explicit TFramer(TFramerSettings settings);

    void Feed(std::string_view chunk, std::chrono::nanoseconds at, std::vector<TFrame>& out);
    void Tick(std::chrono::nanoseconds now, std::vector<TFrame>& out);
    void Flush(std::vector<TFrame>& out);

    const TFramerSettings& Settings() const { return FSettings; }
    std::chrono::nanoseconds Gap() const { return FGap; }  // IdleGap: the gap in use
    // IdleGap: the time from which a Tick ends the frame under way (its last
    // byte's arrival plus the gap); nullopt when no bytes wait or in other modes.
    std::optional<std::chrono::nanoseconds> IdleEnd() const;
    std::size_t PendingBytes() const { return FFrame.Raw.size(); }
    // SLIP/COBS: delimiters that ended an empty frame (not given as frames).
    std::uint64_t EmptyFrames() const { return FEmpty; }

  private:
    void Emit(unsigned flags, std::vector<TFrame>& out);
    void Append(std::string_view bytes, std::chrono::nanoseconds firstAt);
    void FeedDelimited(std::string_view chunk, std::chrono::nanoseconds at,
                       std::vector<TFrame>& out);
    void FeedSlip(std::string_view chunk, std::chrono::nanoseconds at, std::vector<TFrame>& out);
    void FeedCobs(std::string_view chunk, std::chrono::nanoseconds at, std::vector<TFrame>& out);

    TFramerSettings FSettings;
    std::chrono::nanoseconds FChar{0};
    std::chrono::nanoseconds FGap{0};
    std::vector<std::uint8_t> FMatch;  // delimiter automaton: state*256+byte -> state
    std::size_t FState = 0;            // delimiter bytes matched
    TFrame FFrame;
    bool FContinues = false;
    bool FHaveLast = false;
    std::chrono::nanoseconds FLastAt{0};
    // SLIP: an ESC waits for its partner. COBS: bytes left in the block, and
    // whether a zero is owed before the next block.
    bool FEscape = false;
    unsigned FCobsLeft = 0;
    bool FCobsZero = false;
    bool FBad = false;
    std::uint16_t FModbusCrc = 0xFFFF;  // ModbusEnds: the CRC-16/MODBUS of FFrame.Raw
    std::uint64_t FEmpty = 0;
};
