// The received-data view as a model: a list of byte-string lines plus the
// pending line FLineBuffer that the view tick brings into the last line.
//
// Threading: one thread (the window's UI thread) calls everything; the model
// knows nothing of the port. Clocks are inputs: every call that adds bytes
// takes the local wall-clock time `now` (milliseconds; the view shows its
// time of day), so tests set the time exactly. No call throws except on
// memory exhaustion.
//
// Besides received bytes the list can hold, each on lines of their own,
// bytes the program sent (AddSent), marked event lines (AddEvent, e.g.
// "--- CTS on"), whole lines of text made elsewhere (AddLine: a received
// frame, an automatic reply) and one notice at the top once the history
// limit dropped the oldest lines. Every line carries its kind and the time of its first byte
// (kept only while SetKeepTimes(true); else kNoTime). Times and kinds are not
// part of a line's bytes: the wrap rule and the raw bytes are as without them.
//
// ANSI colours (SetAnsiColors, off by default): while on, received bytes
// shown as text go through an ANSI parser (terminal/AnsiText.h) first. Its
// escape sequences are left out of the lines (so nothing of them is shown,
// wrapped, searched or copied) and its SGR sequences set the style of the
// bytes after them: each line carries style marks, the columns where its
// style changes (StyleMarks). Marks belong to their line: a line that starts
// in a colour has a mark at column 0, so lines dropped off the front take
// nothing from the lines after them. A sequence split across chunks is held
// until its end arrives, so lines and marks are the same however the stream
// was split (a lone ESC waits for the byte after it). Sent bytes and event
// lines carry no marks. Off, nothing is parsed and no marks are made: the
// lines, and the memory they take, are as without the feature.
//
// Storage is compact (text lines packed in large blocks with a small index;
// a hex line, always made from one byte, is held as that byte; kinds and
// times as runs; style marks only where a line has them), so appending or
// replacing the last line costs the same however many lines are held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/AnsiText.h"

enum class TRxLineKind : std::uint8_t {
    Received,  // bytes from the device
    Sent,      // bytes the program wrote
    Event,     // a marked event line ("--- CTS on")
    Notice,    // the history-limit notice at the top
    // A tap's lines (AddTapLine), timed in microseconds: bytes from side A
    // (the device), from side B (the host), and the tap's notes.
    TapFromA,
    TapFromB,
    TapNote,
    Frame,     // a received frame as one line of text (AddLine)
    BadFrame,  // a received frame whose check or layout failed (AddLine)
    Reply,     // an automatic reply that went out, as one line of text (AddLine)
};

// Local wall-clock time in milliseconds (any day epoch: the view uses only the
// time of day, taken modulo 24 h).
using TRxTime = std::int64_t;
inline constexpr TRxTime kNoTime = std::numeric_limits<TRxTime>::min();

// Where a line's style changes: its bytes from column Col (a byte index into
// the line as held) up to the next mark have Style. Bytes before a line's
// first mark have the default style.
struct TRxStyleMark {
    std::uint32_t Col = 0;
    TAnsiStyle Style;
    bool operator==(const TRxStyleMark&) const = default;
};

class TRxView {
  public:
    TRxView();  // one empty line, empty pending line, FPrevRxChar 0
    ~TRxView();
    TRxView(const TRxView&) = delete;
    TRxView& operator=(const TRxView&) = delete;

    // One received byte. showHex/showControlChars are the two check boxes,
    // viewWidth the view's outer width in pixels (wrap at (width - 30) / 7).
    // now: arrival time (used only while times are kept).
    void ShowRxChar(unsigned char b, bool showHex, bool showControlChars, int viewWidth,
                    TRxTime now = kNoTime);

    // A chunk of received bytes that arrived together: the same lines as
    // ShowRxChar for each byte in turn, at a fraction of the cost (runs of
    // bytes that start no line are taken at once). The one difference: the
    // forced tick runs at most once per call and later ones in the same call
    // only flush, since the rest of the window's tick has nothing new to do
    // while no time passes.
    void ShowRx(std::string_view bytes, bool showHex, bool showControlChars, int viewWidth,
                TRxTime now = kNoTime);

    // Bytes the program wrote, shown by the same rules as received bytes but
    // on lines of kind Sent: a change between received and sent bytes starts
    // a new line. PrevRxChar() is not changed.
    void AddSent(std::string_view bytes, bool showHex, bool showControlChars, int viewWidth,
                 TRxTime now);

    // A marked event line "--- " + text after everything shown so far (the
    // pending line is flushed first); the next bytes start a new line.
    void AddEvent(std::string_view text, TRxTime now);

    // ANSI colours for the received bytes from now on (see the top of this
    // file). Switching on starts from the default style. Bytes of a sequence
    // held when it is switched off are shown as text with the next bytes;
    // lines shown before keep their marks.
    void SetAnsiColors(bool on);
    bool AnsiColors() const { return FAnsi; }
    // The style marks of line i in column order (out is replaced; empty when
    // the whole line has the default style).
    void StyleMarks(std::size_t i, std::vector<TRxStyleMark>& out) const;
    // The marks of the pending line.
    const std::vector<TRxStyleMark>& LineBufferMarks() const { return FMarks; }
    // A whole line of a tap (tap/TapView.h) after everything shown so far,
    // of kind TapFromA, TapFromB or TapNote; its time is in microseconds of
    // the local day (kept while times are; kNoTime for none). open: the line
    // may still grow; the next AddTapLine replaces it, unless another line
    // came after it meanwhile (TapLineOpen() is then false). The next bytes
    // start a new line.
    void AddTapLine(TRxLineKind kind, std::string_view text, TRxTime timeUs, bool open);
    bool TapLineOpen() const { return FTapOpen; }
    // Some tap line was added since the last Clear (the view's time column
    // is then wide enough for microseconds).
    bool HoldsTapLines() const { return FTapLines; }
    // A whole line of text after everything shown so far (the pending line
    // is flushed first, without the forced tick; an empty last line takes
    // it), e.g. a frame; kind is Frame, BadFrame or Reply. The next bytes
    // start a new line. Returns its LineNumber.
    std::uint64_t AddLine(std::string_view text, TRxLineKind kind, TRxTime now);
    // A number for line i that stays with the line while older lines are
    // dropped and is never given to another line of this model, also after a
    // Clear (kNoLineNumber for the history notice).
    std::uint64_t LineNumber(std::size_t i) const;
    static constexpr std::uint64_t kNoLineNumber = std::numeric_limits<std::uint64_t>::max();

    // Keep the time of each line from now on (off: lines get kNoTime; a hex
    // capture then costs about one byte per line).
    void SetKeepTimes(bool on) { FKeepTimes = on; }
    bool KeepTimes() const { return FKeepTimes; }

    // Most bytes of memory the line list may hold (default 1 GiB). Past it
    // the oldest lines are dropped in blocks (the newest line never) and line
    // 0 becomes one Notice line saying how many were dropped. Takes effect
    // for lines added from now on.
    void SetHistoryLimit(std::size_t bytes);
    std::size_t HistoryLimit() const { return FLimit; }
    std::uint64_t DroppedLines() const;
    static constexpr std::size_t kDefaultHistoryLimit = std::size_t{1} << 30;

    // First half of the view tick: replace the last line with the pending
    // line when they differ. Returns true when the view changed.
    bool Flush();

    // Double click: remove every line (the list becomes empty) and empty the
    // pending line. FPrevRxChar stays.
    void Clear();

    // Show step: empty the pending line only.
    void ClearLineBuffer();

    // Run whenever ShowRxChar forces a view tick. The window sets it to its
    // whole tick (flush, then DTR/RTS); by default it is Flush().
    std::function<void()> ForcedTick;

    std::size_t LineCount() const;
    // Valid until the next change of the list or the fourth Line call after it.
    std::string_view Line(std::size_t i) const;
    TRxLineKind Kind(std::size_t i) const;
    TRxTime Time(std::size_t i) const;  // kNoTime when not kept
    // True for a line held as a hex line (from one byte b, bytes "#HH  b").
    bool IsHexLine(std::size_t i) const;
    const std::string& LineBuffer() const { return FLineBuffer; }
    unsigned char PrevRxChar() const { return FPrevRxChar; }

    // "hh:mm:ss.mmm" of the time of day of t (base/TimeOfDay.h); "" for kNoTime.
    static std::string TimeText(TRxTime t);
    // The time text of a line of kind: "hh:mm:ss.uuuuuu" for a tap's lines
    // (microseconds), else TimeText; "" for kNoTime.
    static std::string LineTimeText(TRxLineKind kind, TRxTime t);
    static bool IsTapKind(TRxLineKind kind) { return kind >= TRxLineKind::TapFromA; }

    // Bumped by every change of the line list (for views that redraw lazily).
    std::uint64_t Revision() const { return FRevision; }
    // Bytes of memory the line list holds, capacity not size (for measurements).
    std::size_t MemoryUsed() const;
    // Length of the longest line held since the last clear (a last line that
    // was replaced by a shorter one may still count). For scroll ranges.
    std::size_t MaxLineLength() const;

  private:
    using TMarks = std::vector<TRxStyleMark>;
    void ShowByte(unsigned char b, TRxLineKind kind, bool showHex, bool showControlChars,
                  int viewWidth, TRxTime now, const TAnsiStyle* style = nullptr);
    // ShowRxChar while colours are on or the parser holds bytes.
    void ShowRxCharAnsi(unsigned char b, bool showHex, bool showControlChars, int viewWidth,
                        TRxTime now);
    // Received bytes in text mode, all in one style (the chunk rule of ShowRx).
    void ShowRxText(std::string_view bytes, const TAnsiStyle& style, bool showControlChars,
                    int viewWidth, TRxTime now);
    // Bytes the parser holds, when it is no longer fed (off, or hex): shown
    // as text first.
    void ReleaseHeld(bool showControlChars, int viewWidth, TRxTime now);
    // Replace the last line with t and its marks; its first `keep` bytes
    // already equal t's.
    void ReplaceLast(std::string_view t, std::size_t keep = 0, const TMarks& marks = {});
    void Append(std::string_view t, TRxLineKind kind, TRxTime time, const TMarks& marks = {});
    // A line of its own (an event, a tap or frame line): into the empty last
    // line if there is one, else appended; it is then the pending line.
    void PlaceWholeLine(std::string_view text, TRxLineKind kind, TRxTime time);
    // text is the pending line now, of kind, begun at time, with no marks.
    void SetPendingLine(std::string_view text, TRxLineKind kind, TRxTime time);
    std::string_view LastLine() const;
    std::size_t LastLength() const;
    void RunTick();
    void ShowTextRun(std::string_view run, bool showControlChars, TRxTime time,
                     const TAnsiStyle* style);
    // Bytes in style follow on the pending line: a mark where the style
    // changes (style nullptr: the default style).
    void MarkStyle(const TAnsiStyle* style);
    std::size_t StoredIndex(std::size_t i) const;

    struct TStore;
    std::unique_ptr<TStore> FStore;
    std::string FLineBuffer;
    TMarks FMarks;  // of FLineBuffer
    unsigned char FPrevRxChar = 0;
    unsigned char FPrevByte = 0;  // last byte on the current line's stream
    TRxLineKind FLineKind = TRxLineKind::Received;
    TRxTime FLineTime = kNoTime;  // time of the pending line's first byte
    bool FKeepTimes = false;
    bool FAnsi = false;
    bool FAnsiBusy = false;  // FAnsi, or the parser holds bytes to give back
    TAnsiParser FAnsiParser;
    std::vector<TAnsiRun> FAnsiRuns;  // scratch of ShowRx
    bool FInChunk = false;            // inside ShowRx
    bool FChunkTicked = false;        // ShowRx ran the forced tick once already
    bool FTapOpen = false;            // the last line is an open tap line
    bool FTapLines = false;           // a tap line was added since the last Clear
    std::size_t FLimit = kDefaultHistoryLimit;
    mutable std::string FNotice;
    std::uint64_t FRevision = 0;
    std::uint64_t FNumberBase = 0;  // lines held before the last Clear
};
