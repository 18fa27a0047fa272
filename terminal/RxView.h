// The received-data view as a model: a list of byte-string lines plus the
// pending line FLineBuffer that the view tick brings into the last line.
//
// Storage is compact (lines packed in large blocks, a small index), so
// appending or replacing the last line costs the same however many lines
// are held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TRxView {
  public:
    TRxView();  // one empty line, empty pending line, FPrevRxChar 0
    ~TRxView();
    TRxView(const TRxView&) = delete;
    TRxView& operator=(const TRxView&) = delete;

    // One received byte. showHex/showControlChars are the two check boxes,
    // viewWidth the view's outer width in pixels (wrap at (width - 30) / 7).
    void ShowRxChar(unsigned char b, bool showHex, bool showControlChars, int viewWidth);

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
    std::string_view Line(std::size_t i) const;  // valid until the next change
    const std::string& LineBuffer() const { return FLineBuffer; }
    unsigned char PrevRxChar() const { return FPrevRxChar; }

    // Bumped by every change of the line list (for views that redraw lazily).
    std::uint64_t Revision() const { return FRevision; }
    // Bytes of memory the line list holds, capacity not size (for measurements).
    std::size_t MemoryUsed() const;
    // Length of the longest line held since the last clear (a last line that
    // was replaced by a shorter one may still count). For scroll ranges.
    std::size_t MaxLineLength() const;

  private:
    // Replace the last line with t; its first `keep` bytes already equal t's.
    void ReplaceLast(std::string_view t, std::size_t keep = 0);
    void Append(std::string_view t);
    std::string_view LastLine() const;
    std::size_t LastLength() const;
    void RunTick();

    struct TStore;
    std::unique_ptr<TStore> FStore;
    std::string FLineBuffer;
    unsigned char FPrevRxChar = 0;
    std::uint64_t FRevision = 0;
};
