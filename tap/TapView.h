// TTapView: a tap's timeline (tap/TapTimeline.h) as lines for the window's
// received-data view and its text log.
//
// View lines. A burst is shown from its first byte on, while it grows: each
// line starts with the burst's direction mark ("A> " from the device, "<B "
// from the host) and, on the first line of a burst that follows the other
// direction, its turnaround ("+3.2 ms "). A burst longer than a line goes on
// in further lines with the mark alone, wrapped at Columns (the mark
// counted); a later piece of a long burst starts a line of its own. Bytes
// are spelled as the view spells received bytes: as they are (the view draws
// control bytes as marked cells), bytes below 32 as "#13" with ControlChars,
// or as hex pairs "41 42 0D" with Hex. A note is a line "--- text".
//
// Lines leave through OnLine one at a time. The last line of a burst still
// open is marked Open: the next line this sends replaces it (the burst grew)
// unless the view has taken another line after it meanwhile (an event line);
// OpenLineShown is asked before a replacement, and when it says no, the open
// line stays as it was and the burst goes on in a new line. A line is sent
// again only when its text changed.
//
// Times: the first line of a burst carries its first byte's time, a note its
// own, both plus ZoneOffsetUs (the window passes the local zone's offset, so
// the view shows the local time of day); continuation lines carry none.
//
// Log lines. LogBurst / LogNote give the text log's line for a closed burst
// (or piece) and a note, never wrapped: "hh:mm:ss.uuuuuu A> +3.2 ms bytes",
// the bytes spelled as the log spells received bytes (TLogCapture::Spell:
// "^M", or "#13" with control chars; hex pairs with Hex).
//
// Plain C++; the owner feeds it from the timeline's callbacks (Burst, Note)
// and, to show a burst while it grows, Open(timeline.Open()) after new bytes
// (the window does it on its tick).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tap/TapTimeline.h"

struct TTapViewLine {
    enum class TKind { FromA, FromB, Note };
    TKind Kind = TKind::FromA;
    std::optional<std::uint64_t> TimeUs;  // none on a continuation line
    std::string Text;
    bool Open = false;  // the growing end of a burst: replaced by the next line
};

class TTapView {
  public:
    struct TOptions {
        bool Hex = false;
        bool ControlChars = false;
        std::size_t Columns = 80;       // at least kMinColumns are used
        std::int64_t ZoneOffsetUs = 0;  // added to every time
    };
    static constexpr std::size_t kMinColumns = 24;

    // Takes effect from the next line on.
    void SetOptions(const TOptions& o) { FOptions = o; }
    const TOptions& Options() const { return FOptions; }

    void Burst(const TTapBurst& burst);  // a closed burst or piece (OnBurst)
    void Open(const TTapBurst* open);    // the open burst now, or none
    void Note(const TTapNote& note);
    // Forgets the burst being shown (a cleared view); an open line stays as shown.
    void Reset();
    // An open line is out and not yet replaced.
    bool LineOpen() const { return FOpenOut; }

    std::function<bool()> OpenLineShown;
    std::function<void(const TTapViewLine&)> OnLine;

    // The text log's lines (see the top).
    std::string LogBurst(const TTapBurst& burst) const;
    std::string LogNote(const TTapNote& note) const;

  private:
    void Show(const TTapBurst& b, bool closed);
    void Emit(const TTapViewLine& line);
    // How many of bytes fit in width columns; adds their spelling to out.
    std::size_t Fit(std::string_view bytes, std::size_t width, std::string& out) const;

    TOptions FOptions;
    bool FActive = false;       // a burst is being shown
    std::uint64_t FNumber = 0;  // its number and piece
    std::size_t FPiece = 0;
    std::size_t FShown = 0;      // its bytes in lines that are final
    bool FLabelled = false;      // its first line is out
    bool FOpenOut = false;       // the last line sent is open
    std::size_t FOpenBytes = 0;  // bytes in that open line
    TTapViewLine FOpenLine;      // and the line itself
};
