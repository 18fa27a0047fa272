/*
 * Searches the lines of a received-data view for a byte pattern and steps through the hits with
 * wrap-around. FindAll feeds the lines in order to a scanner, which carries the tail of each run
 * over to the next line, so a hit can start on one line and end on another. TRxFinder keeps the
 * resulting hit list and searches again once SetQuery was called or the view's revision changed;
 * otherwise Step just moves an index. Status describes the outcome of the last Step.
 */
#include "terminal/Search.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Latin-1 letter case folding for ASCII letters only (bytes are bytes).
std::array<unsigned char, 256> FoldTable(bool ignoreCase) {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i) {
        // With ignoreCase 'A' (65) maps to 97; without it every byte maps to itself, so the same
        // matching code serves both cases.
        t[i] = static_cast<unsigned char>(ignoreCase && i >= 'A' && i <= 'Z' ? i + 32 : i);
    }
    return t;
}

// One piece of the searched byte run: bytes of line `Line` from column Col.
struct TPiece {
    std::size_t Line, Col;
};

class TScanner {
  public:
    TScanner(std::string_view pattern, bool ignoreCase, std::size_t maxHits,
             std::vector<TRxHit>& hits)
        : FFold(FoldTable(ignoreCase)), FHits(hits), FMax(maxHits) {
        // The pattern is folded once here, so Matches has to fold only the searched bytes.
        for (unsigned char c : pattern) FPattern.push_back(static_cast<char>(FFold[c]));
    }

    bool Full() const { return FHits.size() >= FMax; }

    // The run of bytes breaks here (another stream follows).
    void Break() {
        FCarry.clear();
        FCarryAt.clear();
    }

    // Bytes of line `line` starting at column col continue the run.
    void Feed(std::string_view bytes, std::size_t line, std::size_t col) {
        // The pattern must not be empty: n - 1 would wrap around and FPattern[0] would not be a
        // pattern byte. FindAll returns early for that case.
        const std::size_t n = FPattern.size();
        if (bytes.empty() || Full()) return;
        // Hits that start in the carried tail and end in these bytes.
        if (!FCarry.empty()) {
            // The carry holds at most n - 1 bytes, so a hit starting there must end in the new
            // bytes and is never found twice. For pattern "abcd", carry "xab" and bytes "cdef",
            // joined is "xabcde"; the match at i = 1 ends 1 + 4 - 3 = 2 bytes into the new line.
            const std::size_t take = std::min(bytes.size(), n - 1);
            std::string joined = FCarry;
            joined.append(bytes.substr(0, take));
            for (std::size_t i = 0; i < FCarry.size() && !Full(); ++i) {
                if (i + n <= joined.size() && Matches(joined.data() + i)) {
                    const std::size_t endInBytes = i + n - FCarry.size();
                    FHits.push_back({FCarryAt[i].Line, FCarryAt[i].Col, line, col + endInBytes});
                }
            }
        }
        // Hits inside these bytes.
        if (n <= bytes.size()) {
            const unsigned char first = static_cast<unsigned char>(FPattern[0]);
            const std::size_t last = bytes.size() - n;
            for (std::size_t i = 0; i <= last && !Full(); ++i) {
                if (FFold[static_cast<unsigned char>(bytes[i])] != first) continue;
                if (Matches(bytes.data() + i)) {
                    FHits.push_back({line, col + i, line, col + i + n});
                }
            }
        }
        // Keep the last n - 1 bytes of the run for hits that span.
        if (n > 1) {
            // A line shorter than n - 1 bytes adds to the carry instead of replacing it, so a hit
            // can span many one-byte hex lines. With n = 4, three carried bytes plus one new byte
            // make four, and the oldest is dropped.
            const std::size_t keep = std::min(bytes.size(), n - 1);
            FCarry.append(bytes.substr(bytes.size() - keep));
            for (std::size_t k = 0; k < keep; ++k)
                FCarryAt.push_back({line, col + bytes.size() - keep + k});
            if (FCarry.size() > n - 1) {
                const std::size_t drop = FCarry.size() - (n - 1);
                FCarry.erase(0, drop);
                FCarryAt.erase(FCarryAt.begin(), FCarryAt.begin() + static_cast<long>(drop));
            }
        }
    }

  private:
    // The caller must ensure that a whole pattern length is readable at p.
    bool Matches(const char* p) const {
        for (std::size_t k = 0; k < FPattern.size(); ++k) {
            if (FFold[static_cast<unsigned char>(p[k])] != static_cast<unsigned char>(FPattern[k]))
                return false;
        }
        return true;
    }

    std::array<unsigned char, 256> FFold;
    std::string FPattern;
    std::vector<TRxHit>& FHits;
    std::size_t FMax;
    std::string FCarry;
    // Holds the line and column of each byte in FCarry, so both must grow and shrink together.
    std::vector<TPiece> FCarryAt;
};

bool Joinable(TRxLineKind k) {
    return k == TRxLineKind::Received || k == TRxLineKind::Sent;
}

}  // namespace

// Digits pair up with or without spaces between the bytes: "41 42" and "4142" both give "AB". A
// space inside a pair, an odd digit count or text without digits gives nullopt.
std::optional<std::string> ParseHexSequence(std::string_view text) {
    std::string out;
    int high = -1;
    for (char c : text) {
        if (c == ' ') {
            if (high >= 0) return std::nullopt;
            continue;
        }
        const int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<char>(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0 || out.empty()) return std::nullopt;
    return out;
}

std::vector<TRxHit> FindAll(const TRxView& view, std::string_view pattern, bool ignoreCase,
                            std::size_t maxHits) {
    std::vector<TRxHit> hits;
    if (pattern.empty() || maxHits == 0) return hits;
    TScanner scan(pattern, ignoreCase, maxHits, hits);
    bool prevJoinable = false;
    TRxLineKind prevKind = TRxLineKind::Notice;
    const std::size_t count = view.LineCount();
    for (std::size_t i = 0; i < count && !scan.Full(); ++i) {
        const TRxLineKind kind = view.Kind(i);
        const bool joinable = Joinable(kind);
        // A run continues only between neighbouring lines of the same stream; an event line
        // between two received lines also splits it.
        if (!joinable || !prevJoinable || kind != prevKind) scan.Break();
        const std::string_view line = view.Line(i);
        if (view.IsHexLine(i)) {
            // In "#HH  b" the real byte sits at column 5; feeding only that keeps the hex notation
            // from matching.
            scan.Feed(line.substr(5, 1), i, 5);
        } else {
            scan.Feed(line, i, 0);
        }
        prevJoinable = joinable;
        prevKind = kind;
    }
    return hits;
}

// FLastHit stays, so the new query starts from the place of the previous hit.
void TRxFinder::SetQuery(std::string text, bool hex, bool ignoreCase) {
    FText = std::move(text);
    FHex = hex;
    FIgnoreCase = ignoreCase;
    FSearched = false;
    FNewQuery = true;
    FHits.clear();
}

std::optional<TRxHit> TRxFinder::Step(const TRxView& view, bool forward) {
    if (!FSearched || FRevision != view.Revision()) {
        std::string pattern = FText;
        FBadHex = false;
        if (FHex) {
            const auto bytes = ParseHexSequence(FText);
            FBadHex = !bytes && !FText.empty();
            pattern = bytes.value_or(std::string());
        }
        // Hex bytes are matched exactly; folding would let 41 find 61 as well.
        FHits = FindAll(view, pattern, FIgnoreCase && !FHex, kMaxHits);
        FSearched = true;
        FRevision = view.Revision();
        // Start from where the last hit was (the first hit at or after it).
        const std::size_t fromLine = FLastHit ? FLastHit->Line : 0;
        const std::size_t fromCol = FLastHit ? FLastHit->Col : 0;
        // The binary search relies on hits being ordered by start, which holds because the scanner
        // reports them in that order.
        auto it =
            std::lower_bound(FHits.begin(), FHits.end(), std::make_pair(fromLine, fromCol),
                             [](const TRxHit& h, const std::pair<std::size_t, std::size_t>& p) {
                                 return std::make_pair(h.Line, h.Col) < p;
                             });
        if (FHits.empty()) {
            FNewQuery = false;
            return std::nullopt;
        }
        FCurrent = it == FHits.end() ? 0 : static_cast<std::size_t>(it - FHits.begin());
        // When only the view changed and the last hit is still there, Step moves on from it; a new
        // query may land on that same place.
        const bool onLast = !FNewQuery && FLastHit && it != FHits.end() && *it == *FLastHit;
        FNewQuery = false;
        if (!forward && onLast) {
            FCurrent = FCurrent == 0 ? FHits.size() - 1 : FCurrent - 1;
        } else if (forward && onLast) {
            FCurrent = (FCurrent + 1) % FHits.size();
        }
        FLastHit = FHits[FCurrent];
        return FLastHit;
    }
    if (FHits.empty()) return std::nullopt;
    if (forward) {
        // With three hits, forward from index 2 gives 3 % 3 = 0. Backward from 0 is handled
        // separately because the unsigned index cannot go below zero.
        FCurrent = (FCurrent + 1) % FHits.size();
    } else {
        FCurrent = FCurrent == 0 ? FHits.size() - 1 : FCurrent - 1;
    }
    FLastHit = FHits[FCurrent];
    return FLastHit;
}

std::string TRxFinder::Status() const {
    // After SetQuery the text stays empty until the next Step has searched.
    if (!FSearched) return {};
    if (FBadHex) return "not a hex sequence";
    if (FHits.empty()) return "not found";
    std::string of = std::to_string(FHits.size());
    if (FHits.size() >= kMaxHits) of = "more than " + of;
    return std::to_string(FCurrent + 1) + " of " + of;
}
