// Search over the received-data view: a text (optionally without regard to
// letter case) or a hex byte sequence ("0D 0A"), the hits counted and
// stepped through, wrapping at the ends.
//
// Threading: the UI thread; the searcher only reads the view. What is
// searched: the bytes of each line as held (control bytes as the view holds
// them: raw, or spelled "#13" with "Show control chars"); a hex line counts
// as its one byte. Consecutive lines of one stream (received, or sent) are
// searched as one run of bytes, so a hit may span wrapped lines or several
// hex lines; event and notice lines are searched each on its own. A hit is
// from (Line, Col) to (LastLine, EndCol), the end excluded; a hex line's
// byte is its column 5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/RxView.h"

struct TRxHit {
    std::size_t Line = 0, Col = 0;
    std::size_t LastLine = 0, EndCol = 0;
    bool operator==(const TRxHit&) const = default;
};

// Bytes of a hex sequence: pairs of hex digits, spaces between pairs
// optional ("0D 0A", "0d0a"). Nothing for an empty text, an odd digit or
// another character.
std::optional<std::string> ParseHexSequence(std::string_view text);

// Every hit of pattern in view, in order, at most maxHits.
std::vector<TRxHit> FindAll(const TRxView& view, std::string_view pattern, bool ignoreCase,
                            std::size_t maxHits);

class TRxFinder {
  public:
    static constexpr std::size_t kMaxHits = 1000000;

    // A new query (the text as typed; hex: a hex sequence). Hits are found
    // at the next Step.
    void SetQuery(std::string text, bool hex, bool ignoreCase);
    // The next (or previous) hit after the current one, wrapping; the first
    // Step after a new query or a change of the view finds the hits again and
    // goes to the first hit at or after the current one's line. Nothing when
    // there is no hit (or the query is empty or not a hex sequence).
    std::optional<TRxHit> Step(const TRxView& view, bool forward);
    // "3 of 12", "not found", "not a hex sequence", or "" before a search.
    std::string Status() const;

  private:
    std::string FText;
    bool FHex = false, FIgnoreCase = false;
    bool FSearched = false, FBadHex = false, FNewQuery = false;
    std::uint64_t FRevision = 0;
    std::vector<TRxHit> FHits;
    std::size_t FCurrent = 0;
    std::optional<TRxHit> FLastHit;
};
