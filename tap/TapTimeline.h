// TTapTimeline: both directions of a tap on one timeline. Bytes come in as
// chunks with their direction and time (microseconds from any origin the
// owner picks; kavlin-cli and the capture file use microseconds since the
// Unix epoch) and leave as bursts: a burst is a run of bytes in one
// direction, ended by the first byte of the other direction or by an idle
// gap longer than the gap setting. A burst that follows a burst of the other
// direction carries its turnaround time: its first byte's time minus the last
// byte's time of the burst before it.
//
// Plain C++, no clock of its own: Add and Tick take the time, so results do
// not depend on how a stream was split into chunks, nor on when Tick runs
// (Tick only lets a quiet burst close before the next byte shows it closed).
// A chunk is stamped as one: every byte of it has the chunk's time.
//
// Consumers. OnBurst gets every closed burst once, in order; OnNote every
// note (a gap, a side gone or back, a line change, a settings change) at its
// place between the bursts (a note closes the open burst first). The open
// burst is readable (Open()) so that a view can show the line being
// received. A burst longer than kPieceBytes is handed out in pieces of that
// size (Piece > 0 on the later ones) so a flood never grows one buffer
// without end; the pieces count as one burst and only the first carries the
// turnaround.
//
// Counters per direction (bytes, bursts) and the longest turnaround are kept
// from the start (or Reset()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Which way bytes went: from side A (the device) to side B (the host), or back.
enum class TTapDir { AtoB = 0, BtoA = 1 };

// The modem lines as seen on side A (the device's port): its inputs and the
// outputs the tap sets on it. Capture files carry these with each burst.
struct TTapLines {
    bool CTS = false;
    bool DSR = false;
    bool DCD = false;
    bool Ring = false;
    bool RTS = false;
    bool DTR = false;
    bool operator==(const TTapLines&) const = default;
};

struct TTapBurst {
    TTapDir Dir = TTapDir::AtoB;
    std::uint64_t StartUs = 0;  // time of its first byte
    std::uint64_t EndUs = 0;    // time of its last byte (of this piece)
    std::string Bytes;
    // Start minus the end of the burst before, when that went the other way.
    std::optional<std::uint64_t> TurnaroundUs;
    TTapLines Lines;           // on side A at its first byte
    std::uint64_t Number = 0;  // 1, 2, ... over both directions
    std::size_t Piece = 0;     // 0: the first piece of the burst
};

struct TTapNote {
    enum class TKind {
        Gap,       // Lost bytes of Dir were not passed on (the far side was too slow or gone)
        RxGap,     // a side's own receive store overflowed: Lost bytes dropped there
        Gone,      // a side vanished (Text: the port's error)
        Back,      // a side is open again after a loss
        Lines,     // the lines on side A changed
        Settings,  // line settings changed (Text says which and where)
        Break,     // a break was received on the side of Dir
        Info,      // anything else worth a line (what a side cannot carry)
    };
    TKind Kind = TKind::Info;
    std::uint64_t TimeUs = 0;
    TTapDir Dir = TTapDir::AtoB;  // Gap, RxGap, Break: the direction; Gone, Back: AtoB = side A
    std::uint64_t Lost = 0;
    TTapLines Lines;
    std::string Text;
};

struct TTapCounters {
    std::uint64_t Bytes[2] = {0, 0};   // by TTapDir
    std::uint64_t Bursts[2] = {0, 0};  // by TTapDir
    std::uint64_t LongestTurnaroundUs = 0;
    bool operator==(const TTapCounters&) const = default;
};

class TTapTimeline {
  public:
    static constexpr std::size_t kPieceBytes = 64u << 10;
    // The default gap: 3.5 character times at the rate, a character being
    // bitsPerChar bits (start, data, parity, stop; 10 for 8N1).
    static std::uint64_t DefaultGapUs(unsigned baud, double bitsPerChar = 10);

    explicit TTapTimeline(std::uint64_t gapUs = DefaultGapUs(115200)) : FGapUs(gapUs) {}

    // A pause longer than this (microseconds, at least 1) ends a burst.
    void SetGapUs(std::uint64_t us) { FGapUs = us ? us : 1; }
    std::uint64_t GapUs() const { return FGapUs; }

    // Bytes seen in one direction at time us (times never go backwards; an
    // earlier one is taken as equal to the last). Empty chunks are ignored.
    void Add(TTapDir dir, std::string_view bytes, std::uint64_t us, const TTapLines& lines = {});
    // Closes the open burst when it has been quiet for longer than the gap at us.
    void Tick(std::uint64_t us);
    // A note at us: closes the open burst, then OnNote.
    void Note(TTapNote note);
    // Closes the open burst (at the end of a run).
    void Flush();
    // Forgets the counters and the last direction (the open burst is flushed first).
    void Reset();

    const TTapBurst* Open() const { return FOpen ? &FBurst : nullptr; }
    const TTapCounters& Counters() const { return FCounters; }

    std::function<void(const TTapBurst&)> OnBurst;
    std::function<void(const TTapNote&)> OnNote;

  private:
    void Close();

    std::uint64_t FGapUs;
    bool FOpen = false;
    TTapBurst FBurst;
    std::uint64_t FLastUs = 0;  // latest time seen
    // The direction and end of the last burst closed (for turnarounds).
    std::optional<TTapDir> FLastDir;
    std::uint64_t FLastEndUs = 0;
    std::uint64_t FNumber = 0;
    TTapCounters FCounters;
};

// ---- text of the timeline (what kavlin-cli tap prints; a view may use it)

struct TTapTextOptions {
    bool Hex = false;         // bytes as "41 42 0D" instead of text
    bool Timestamps = false;  // each line starts with hh:mm:ss.uuuuuu
    // Added to a time before it is shown as a time of day (the local zone's
    // offset from UTC for epoch times; 0 in tests).
    std::int64_t ZoneOffsetUs = 0;
};

// "+3.2 ms" (one decimal from 1 ms on), "+850 us" below a millisecond.
std::string TurnaroundText(std::uint64_t us);
// "hh:mm:ss.uuuuuu" of us (+ offset) taken modulo a day.
std::string TimeOfDayUsText(std::uint64_t us, std::int64_t offsetUs = 0);
// The direction mark: "A>" or "<B".
const char* DirMark(TTapDir dir);
// Bytes as one line of text: printable ASCII as is, a backslash as "\\",
// anything else as "\xHH" (so the line is plain ASCII and reads back exactly).
std::string EscapedText(std::string_view bytes);

// One line per burst (or piece), without the line end:
//   [hh:mm:ss.uuuuuu ]A> [+3.2 ms ]payload
// a later piece of a burst has no turnaround and no time.
std::string BurstLine(const TTapBurst& burst, const TTapTextOptions& o);
// The same, appended to out (a caller that keeps out between lines allocates once).
void AppendBurstLine(std::string& out, const TTapBurst& burst, const TTapTextOptions& o);
// One line per note: "[hh:mm:ss.uuuuuu ]-- text".
std::string NoteLine(const TTapNote& note, const TTapTextOptions& o);
// The closing summary: counters per direction and the longest turnaround.
std::string CountersText(const TTapCounters& c);
