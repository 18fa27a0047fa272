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
// Storage is compact (text lines packed in large blocks with a small index;
// a hex line, always made from one byte, is held as that byte; kinds and
// times as runs), so appending or replacing the last line costs the same
// however many lines are held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

enum class TRxLineKind : std::uint8_t {
    Received,  // bytes from the device
    Sent,      // bytes the program wrote
    Event,     // a marked event line ("--- CTS on")
    Notice,    // the history-limit notice at the top
    Frame,     // a received frame as one line of text (AddLine)
    BadFrame,  // a received frame whose check or layout failed (AddLine)
    Reply,     // an automatic reply that went out, as one line of text (AddLine)
};

// Local wall-clock time in milliseconds (any day epoch: the view uses only the
// time of day, taken modulo 24 h).
using TRxTime = std::int64_t;
inline constexpr TRxTime kNoTime = std::numeric_limits<TRxTime>::min();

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

    // Bumped by every change of the line list (for views that redraw lazily).
    std::uint64_t Revision() const { return FRevision; }
    // Bytes of memory the line list holds, capacity not size (for measurements).
    std::size_t MemoryUsed() const;
    // Length of the longest line held since the last clear (a last line that
    // was replaced by a shorter one may still count). For scroll ranges.
    std::size_t MaxLineLength() const;

  private:
    void ShowByte(unsigned char b, TRxLineKind kind, bool showHex, bool showControlChars,
                  int viewWidth, TRxTime now);
    // Replace the last line with t; its first `keep` bytes already equal t's.
    void ReplaceLast(std::string_view t, std::size_t keep = 0);
    void Append(std::string_view t, TRxLineKind kind, TRxTime time);
    std::string_view LastLine() const;
    std::size_t LastLength() const;
    void RunTick();
    void ShowTextRun(std::string_view run, bool showControlChars, TRxTime time);
    std::size_t StoredIndex(std::size_t i) const;

    struct TStore;
    std::unique_ptr<TStore> FStore;
    std::string FLineBuffer;
    unsigned char FPrevRxChar = 0;
    unsigned char FPrevByte = 0;  // last byte on the current line's stream
    TRxLineKind FLineKind = TRxLineKind::Received;
    TRxTime FLineTime = kNoTime;  // time of the pending line's first byte
    bool FKeepTimes = false;
    bool FInChunk = false;      // inside ShowRx
    bool FChunkTicked = false;  // ShowRx ran the forced tick once already
    std::size_t FLimit = kDefaultHistoryLimit;
    mutable std::string FNotice;
    std::uint64_t FRevision = 0;
    std::uint64_t FNumberBase = 0;  // lines held before the last Clear
};
