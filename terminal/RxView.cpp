#include "terminal/RxView.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/TimeOfDay.h"

namespace {

// Lines are packed into chunks of (at most) this size; only a line longer
// than a chunk gets a chunk of its own size. The first chunk starts small and
// doubles. A smaller history limit makes smaller chunks (dropping works in
// whole chunks).
constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kFirstChunk = 256;
constexpr std::size_t kFirstTail = 4096;
constexpr std::size_t kMaxStart = std::numeric_limits<std::uint32_t>::max();

constexpr char kDigits[] = "0123456789ABCDEF";

constexpr TAnsiStyle kDefault{};

bool IsDefaultStyle(const TAnsiStyle& s) {
    return !s.Bold && s.Fg.Kind == TAnsiColor::TKind::Default &&
           s.Bg.Kind == TAnsiColor::TKind::Default;
}

// Capacity for a chunk of capacity cap that must hold needed bytes.
std::size_t GrownCapacity(std::size_t cap, std::size_t needed, std::size_t chunk) {
    const std::size_t target =
        cap < chunk ? std::min(std::max(cap * 2, kFirstChunk), chunk) : cap + cap / 2;
    return std::max(target, needed);
}

// Length of the common prefix of a and b: all at once, else blocks of 256
// bytes, then words of eight, then bytes (a line of 100 bytes is not
// compared byte by byte).
std::size_t CommonPrefix(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    if (n == 0) return 0;
    // Most often (a flush after a whole line was added) they are the same.
    if (std::memcmp(a.data(), b.data(), n) == 0) return n;
    constexpr std::size_t kBlock = 256;
    std::size_t i = 0;
    while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) i += kBlock;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x = 0, y = 0;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) break;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// A block of the line list. A large one gets its pages at once where the
// system can (one call instead of a page fault for each page as lines are
// written into it: a flood of short frame lines spent a quarter of its time
// in those faults). Only a hint: the bytes are the same either way.
std::unique_ptr<char[]> NewBlock(std::size_t bytes) {
    std::unique_ptr<char[]> data(new char[bytes]);
#ifdef MADV_POPULATE_WRITE
    static const auto kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (bytes >= 16 * kPage) {
        // The whole pages inside the block.
        const std::size_t skip =
            (kPage - reinterpret_cast<std::uintptr_t>(data.get()) % kPage) % kPage;
        (void)madvise(data.get() + skip, (bytes - skip) / kPage * kPage, MADV_POPULATE_WRITE);
    }
#endif
    return data;
}

// memcpy, with short copies (single bytes) done in place.
void CopyBytes(char* to, const char* from, std::size_t n) {
    if (n <= 16) {
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
        std::memcpy(to, from, n);
    }
}

}  // namespace

// The line list. Each chunk holds whole lines back to back: a text chunk its
// bytes and the offsets where they start, a hex chunk one byte per hex line.
// The last line of the list is always the last line of the last chunk, so
// replacing it means writing from its start on. Kinds and times are runs per
// chunk: a run holds for its first line up to the next run. Style marks are
// kept per chunk with the chunk-local index of their line, in line order;
// a line's marks go wherever the line goes.
struct TRxView::TStore {
    struct TRun {
        std::uint32_t First;  // chunk-local line index
        TRxLineKind Kind;
        TRxTime Time;
    };
    struct TMark {
        std::uint32_t Line;  // chunk-local line index
        TRxStyleMark Mark;
    };
    struct TChunk {
        bool Hex = false;
        std::unique_ptr<char[]> Data;
        std::size_t Capacity = 0;
        std::size_t Used = 0;
        std::size_t FirstLine = 0;          // list index of its first line
        std::vector<std::uint32_t> Starts;  // text: offset of each of its lines
        std::vector<TRun> Runs;
        std::vector<TMark> Marks;  // text: style marks (none at all without colours)

        std::size_t Lines() const { return Hex ? Used : Starts.size(); }
        std::size_t Memory() const {
            return sizeof(TChunk) + Capacity + Starts.capacity() * sizeof(std::uint32_t) +
                   Runs.capacity() * sizeof(TRun) + Marks.capacity() * sizeof(TMark);
        }
    };

    std::vector<TChunk> Chunks;  // never empty
    std::size_t Count = 0;       // lines ever held since the clear
    std::size_t Base = 0;        // lines dropped from the front
    std::size_t MaxLen = 0;
    std::size_t ChunkSize = kChunk;
    std::size_t Limit = kDefaultHistoryLimit;
    std::size_t SealedBytes = 0;  // memory of the chunks before the tail
    mutable std::array<std::array<char, 6>, 4> HexText{};
    mutable unsigned HexTurn = 0;

    explicit TStore(std::size_t limit) {
        SetLimit(limit);
        Chunks.emplace_back();
    }

    void SetLimit(std::size_t limit) {
        Limit = limit;
        ChunkSize = std::clamp<std::size_t>(limit / 16, 4096, kChunk);
    }

    TChunk& Tail() { return Chunks.back(); }
    const TChunk& Tail() const { return Chunks.back(); }

    static bool SameRun(const TRun& r, TRxLineKind kind, TRxTime time) {
        return r.Kind == kind && r.Time == time;
    }

    // Give local line `at` (the chunk's last) kind and time.
    static void SetAttrs(TChunk& c, std::size_t at, TRxLineKind kind, TRxTime time) {
        auto& runs = c.Runs;
        const auto local = static_cast<std::uint32_t>(at);
        if (!runs.empty() && runs.back().First == local) {
            runs.back().Kind = kind;
            runs.back().Time = time;
            if (runs.size() >= 2 && SameRun(runs[runs.size() - 2], kind, time)) runs.pop_back();
            return;
        }
        if (!runs.empty() && SameRun(runs.back(), kind, time)) return;
        runs.push_back({local, kind, time});
    }

    // Runs of lines from local index `from` on go away.
    static void TrimRuns(TChunk& c, std::size_t from) {
        while (!c.Runs.empty() && c.Runs.back().First >= from) c.Runs.pop_back();
    }

    // Marks of lines from local index `from` on go away.
    static void TrimMarks(TChunk& c, std::size_t from) {
        while (!c.Marks.empty() && c.Marks.back().Line >= from) c.Marks.pop_back();
    }

    // The marks of the last line become marks (a hex tail holds none).
    void SetLastMarks(const TMarks& marks) {
        TChunk& c = Tail();
        if (c.Hex || c.Lines() == 0) return;
        const auto line = static_cast<std::uint32_t>(c.Lines() - 1);
        TrimMarks(c, line);
        for (const TRxStyleMark& m : marks) c.Marks.push_back({line, m});
    }

    // True when the last line's marks are marks.
    bool LastMarksAre(const TMarks& marks) const {
        const TChunk& c = Tail();
        const std::size_t line = c.Lines() == 0 ? 0 : c.Lines() - 1;
        std::size_t first = c.Marks.size();
        while (first > 0 && c.Marks[first - 1].Line == line) --first;
        if (c.Marks.size() - first != marks.size()) return false;
        for (std::size_t k = 0; k < marks.size(); ++k) {
            if (!(c.Marks[first + k].Mark == marks[k])) return false;
        }
        return true;
    }

    // Give c room for at least needed bytes, keeping its first keep bytes.
    void Grow(TChunk& c, std::size_t needed, std::size_t keep) const {
        const std::size_t cap = GrownCapacity(c.Capacity, needed, ChunkSize);
        std::unique_ptr<char[]> data = NewBlock(cap);
        if (keep > 0) std::memcpy(data.get(), c.Data.get(), keep);
        c.Data = std::move(data);
        c.Capacity = cap;
    }

    // A chunk that takes no more lines: drop its spare room when that pays.
    static void Seal(TChunk& c) {
        if (c.Capacity - c.Used > c.Capacity / 8) {
            std::unique_ptr<char[]> data = NewBlock(c.Used);
            if (c.Used > 0) std::memcpy(data.get(), c.Data.get(), c.Used);
            c.Data = std::move(data);
            c.Capacity = c.Used;
        }
        c.Starts.shrink_to_fit();
        c.Runs.shrink_to_fit();
        c.Marks.shrink_to_fit();
    }

    // A fresh tail chunk whose first line will be list line `firstLine`;
    // drops the oldest chunks while the held memory passes the limit.
    TChunk& NewTail(std::size_t bytes, std::size_t firstLine, bool hex) {
        if (Tail().Lines() == 0) {
            // An empty tail (the start, or all lines moved out) is reused.
            TChunk& c = Tail();
            c.Hex = hex;
            c.FirstLine = firstLine;
            c.Runs.clear();
            c.Starts.clear();
            c.Marks.clear();
            c.Used = 0;
            if (c.Capacity < bytes) Grow(c, bytes, 0);
            return c;
        }
        Seal(Tail());
        SealedBytes += Tail().Memory();
        const std::size_t cap = std::max(ChunkSize, bytes + bytes / 2);
        while (Chunks.size() > 1 && SealedBytes + cap > Limit) {
            SealedBytes -= Chunks.front().Memory();
            Base = Chunks.size() > 1 ? Chunks[1].FirstLine : Count;
            Chunks.erase(Chunks.begin());
        }
        if (Chunks.size() == 1 && SealedBytes + cap > Limit && Tail().Lines() > 0) {
            // Even the newest block does not fit: it goes too.
            SealedBytes = 0;
            Base = firstLine;
            Chunks.clear();
        }
        // A stream that goes on gets a full chunk at once. A switch between
        // hex and text lines (an event in a hex capture) starts small and
        // grows, since such switches may make many short chunks; the room
        // of a full chunk is counted above either way.
        const bool sameKind = Chunks.empty() || Tail().Hex == hex;
        TChunk& c = Chunks.emplace_back();
        c.Hex = hex;
        c.Capacity = sameKind ? cap : std::min(cap, std::max(kFirstTail, bytes + bytes / 2));
        c.Data = NewBlock(c.Capacity);
        c.FirstLine = firstLine;
        return c;
    }

    void Append(std::string_view t, TRxLineKind kind, TRxTime time) {
        TChunk* c = &Tail();
        const std::size_t needed = c->Used + t.size();
        if (c->Hex || c->Lines() == 0) {
            if (c->Hex || needed > c->Capacity) c = &NewTail(t.size(), Count, false);
        } else if (c->Used > kMaxStart) {
            c = &NewTail(t.size(), Count, false);
        } else if (needed > c->Capacity) {
            if (needed <= ChunkSize) {
                Grow(*c, needed, c->Used);
            } else {
                c = &NewTail(t.size(), Count, false);
            }
        }
        CopyBytes(c->Data.get() + c->Used, t.data(), t.size());
        c->Starts.push_back(static_cast<std::uint32_t>(c->Used));
        c->Used += t.size();
        SetAttrs(*c, c->Starts.size() - 1, kind, time);
        ++Count;
        MaxLen = std::max(MaxLen, t.size());
    }

    void AppendHex(unsigned char b, TRxLineKind kind, TRxTime time) {
        TChunk* c = &Tail();
        if (!c->Hex || c->Used == c->Capacity) {
            if (c->Hex && c->Capacity < ChunkSize) {
                Grow(*c, c->Used + 1, c->Used);
            } else {
                c = &NewTail(1, Count, true);
            }
        }
        c->Data[c->Used] = static_cast<char>(b);
        ++c->Used;
        SetAttrs(*c, c->Used - 1, kind, time);
        ++Count;
        MaxLen = std::max<std::size_t>(MaxLen, 6);
    }

    // Replace the last line (there is one) with t; its first keep bytes match.
    void ReplaceLast(std::string_view t, std::size_t keep) {
        TChunk* c = &Tail();
        if (c->Hex) {
            // A hex line that becomes text moves to a text chunk, with its
            // kind and time.
            const TRun run = AttrsIn(*c, c->Used - 1);
            --c->Used;
            --Count;
            TrimRuns(*c, c->Used);
            Append(t, run.Kind, run.Time);
            return;
        }
        const std::size_t start = c->Starts.back();
        const std::size_t needed = start + t.size();
        if (needed > c->Capacity) {
            if (c->Starts.size() == 1 || needed <= ChunkSize) {
                Grow(*c, needed, start + keep);
            } else {
                const TRun run = AttrsIn(*c, c->Starts.size() - 1);
                c->Starts.pop_back();
                c->Used = start;
                TrimRuns(*c, c->Starts.size());
                TrimMarks(*c, c->Starts.size());  // the caller gives the line its marks
                c = &NewTail(t.size(), Count - 1, false);
                c->Starts.push_back(0);
                SetAttrs(*c, 0, run.Kind, run.Time);
                keep = 0;
            }
        }
        const std::size_t from = c->Starts.back();
        if (t.size() > keep)
            CopyBytes(c->Data.get() + from + keep, t.data() + keep, t.size() - keep);
        c->Used = from + t.size();
        MaxLen = std::max(MaxLen, t.size());
    }

    void SetLastAttrs(TRxLineKind kind, TRxTime time) {
        TChunk& c = Tail();
        if (c.Lines() > 0) SetAttrs(c, c.Lines() - 1, kind, time);
    }

    static TRun AttrsIn(const TChunk& c, std::size_t local) {
        auto it = std::upper_bound(c.Runs.begin(), c.Runs.end(), local,
                                   [](std::size_t v, const TRun& r) { return v < r.First; });
        if (it == c.Runs.begin()) return {0, TRxLineKind::Received, kNoTime};
        return *(it - 1);
    }

    // The chunk holding list line i (Base <= i < Count) and its local index.
    std::pair<const TChunk*, std::size_t> Find(std::size_t i) const {
        auto it = std::upper_bound(Chunks.begin(), Chunks.end(), i,
                                   [](std::size_t v, const TChunk& c) { return v < c.FirstLine; });
        const TChunk& c = *(it - 1);
        return {&c, i - c.FirstLine};
    }

    static std::string_view HexLine(char* out, unsigned char b) {
        out[0] = '#';
        out[1] = kDigits[b >> 4];
        out[2] = kDigits[b & 15];
        out[3] = ' ';
        out[4] = ' ';
        out[5] = static_cast<char>(b);
        return {out, 6};
    }

    std::string_view LineIn(const TChunk& c, std::size_t k) const {
        if (c.Hex) {
            char* out = HexText[HexTurn++ % HexText.size()].data();
            return HexLine(out, static_cast<unsigned char>(c.Data[k]));
        }
        const std::size_t begin = c.Starts[k];
        const std::size_t end = k + 1 < c.Starts.size() ? c.Starts[k + 1] : c.Used;
        if (end == begin) return {};
        return {c.Data.get() + begin, end - begin};
    }

    std::string_view Line(std::size_t i) const {
        const auto [c, k] = Find(i);
        return LineIn(*c, k);
    }

    std::string_view Last() const {
        const TChunk& c = Tail();
        if (c.Lines() == 0) return {};
        return LineIn(c, c.Lines() - 1);
    }

    std::size_t Memory() const {
        std::size_t total = sizeof(TStore) + Chunks.capacity() * sizeof(TChunk);
        for (const TChunk& c : Chunks) total += c.Memory() - sizeof(TChunk);
        return total;
    }
};

TRxView::TRxView() : FStore(std::make_unique<TStore>(kDefaultHistoryLimit)) {
    FStore->Append({}, TRxLineKind::Received, kNoTime);
    ForcedTick = [this] { Flush(); };
}

TRxView::~TRxView() = default;

void TRxView::SetAnsiColors(bool on) {
    if (on == FAnsi) return;
    FAnsi = on;
    if (on) FAnsiParser.ResetStyle();
    FAnsiBusy = on || !FAnsiParser.Held().empty();
}

void TRxView::ReleaseHeld(bool showControlChars, int viewWidth, TRxTime now) {
    FAnsiBusy = FAnsi;
    if (FAnsiParser.Held().empty()) return;
    FAnsiRuns.clear();
    FAnsiParser.Flush(FAnsiRuns);
    // Given back as text; without colours, in the default style.
    for (const TAnsiRun& r : FAnsiRuns) {
        ShowRxText(r.Bytes, FAnsi ? r.Style : TAnsiStyle{}, showControlChars, viewWidth, now);
    }
}

void TRxView::ShowRxChar(unsigned char b, bool showHex, bool showControlChars, int viewWidth,
                         TRxTime now) {
    if (FAnsiBusy) [[unlikely]] {
        ShowRxCharAnsi(b, showHex, showControlChars, viewWidth, now);
    } else {
        ShowByte(b, TRxLineKind::Received, showHex, showControlChars, viewWidth, now);
    }
    FPrevRxChar = b;
}

void TRxView::ShowRxCharAnsi(unsigned char b, bool showHex, bool showControlChars, int viewWidth,
                             TRxTime now) {
    if (!FAnsi || showHex) {
        ReleaseHeld(showControlChars, viewWidth, now);
        ShowByte(b, TRxLineKind::Received, showHex, showControlChars, viewWidth, now);
        return;
    }
    const char c = static_cast<char>(b);
    FAnsiRuns.clear();
    FAnsiParser.Feed(std::string_view(&c, 1), FAnsiRuns);
    FAnsiBusy = true;
    for (const TAnsiRun& r : FAnsiRuns) {
        if (r.Kind != TAnsiRun::TKind::Text) continue;
        for (const char t : r.Bytes) {
            ShowByte(static_cast<unsigned char>(t), TRxLineKind::Received, false, showControlChars,
                     viewWidth, now, &r.Style);
        }
    }
}

void TRxView::ShowRx(std::string_view bytes, bool showHex, bool showControlChars, int viewWidth,
                     TRxTime now) {
    if (bytes.empty()) return;
    FInChunk = true;
    FChunkTicked = false;
    struct TEnd {
        bool& InChunk;
        ~TEnd() { InChunk = false; }
    } end{FInChunk};
    const auto last = static_cast<unsigned char>(bytes.back());

    if (FAnsi && !showHex) {
        // The text runs in their styles; the sequences are left out.
        FAnsiRuns.clear();
        FAnsiParser.Feed(bytes, FAnsiRuns);
        FAnsiBusy = true;
        for (const TAnsiRun& r : FAnsiRuns) {
            if (r.Kind == TAnsiRun::TKind::Text) {
                ShowRxText(r.Bytes, r.Style, showControlChars, viewWidth, now);
            }
        }
        FPrevRxChar = last;
        return;
    }
    if (FAnsiBusy) ReleaseHeld(showControlChars, viewWidth, now);
    if (!showHex) {
        ShowRxText(bytes, TAnsiStyle{}, showControlChars, viewWidth, now);
        FPrevRxChar = last;
        return;
    }

    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const TRxLineKind kind = TRxLineKind::Received;
    const TRxTime time = FKeepTimes ? now : kNoTime;
    // The first byte takes the general way: it may switch streams or modes.
    ShowByte(p[0], kind, true, showControlChars, viewWidth, now);
    // Each byte is a hex line of its own; the tick before each one finds
    // the view up to date (the pending line is the last hex line).
    for (std::size_t i = 1; i < n; ++i) FStore->AppendHex(p[i], kind, time);
    if (n > 1) {
        char line[6];
        FLineBuffer.assign(TStore::HexLine(line, p[n - 1]));
        FMarks.clear();
        FLineKind = kind;  // also after an event line the first tick added
        FLineTime = time;
        FPrevByte = p[n - 1];
        ++FRevision;
    }
    FPrevRxChar = last;
}

void TRxView::ShowRxText(std::string_view bytes, const TAnsiStyle& style, bool showControlChars,
                         int viewWidth, TRxTime now) {
    if (bytes.empty()) return;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const TRxLineKind kind = TRxLineKind::Received;
    const TRxTime time = FKeepTimes ? now : kNoTime;
    const TAnsiStyle* styled = IsDefaultStyle(style) ? nullptr : &style;
    // The first byte takes the general way: it may switch streams or modes.
    ShowByte(p[0], kind, false, showControlChars, viewWidth, now, styled);
    std::size_t i = 1;
    const long width = (static_cast<long>(viewWidth) - 30) / 7;
    auto lineEnd = [](unsigned char b) { return b == 10 || b == 13; };
    while (i < n) {
        const unsigned char b = p[i];
        // A byte that starts a line (after line ends, at the wrap, or after an
        // event line a tick added) goes the general way; so does everything
        // when the view is too narrow.
        if ((!lineEnd(b) && lineEnd(FPrevByte)) || width <= 0 || FLineKind != kind ||
            LastLength() >= static_cast<std::size_t>(width)) {
            ShowByte(b, kind, false, showControlChars, viewWidth, now, styled);
            ++i;
            continue;
        }
        // The shown line stays as it is until the next tick, so every byte up
        // to the next line start joins the pending line.
        std::size_t j = i + 1;
        while (j < n && (lineEnd(p[j]) || !lineEnd(p[j - 1]))) ++j;
        ShowTextRun(bytes.substr(i, j - i), showControlChars, time, styled);
        i = j;
    }
}

void TRxView::MarkStyle(const TAnsiStyle* styled) {
    // Without colours (the usual case): nothing to mark, at the cost of a test.
    if (!styled && FMarks.empty()) return;
    const TAnsiStyle& style = styled ? *styled : kDefault;
    const TAnsiStyle& current = FMarks.empty() ? kDefault : FMarks.back().Style;
    if (style == current) return;
    const auto col = static_cast<std::uint32_t>(FLineBuffer.size());
    if (!FMarks.empty() && FMarks.back().Col == col) {
        // No byte in the style before: it is replaced.
        FMarks.pop_back();
        const TAnsiStyle& before = FMarks.empty() ? kDefault : FMarks.back().Style;
        if (style == before) return;
    }
    FMarks.push_back({col, style});
}

void TRxView::ShowTextRun(std::string_view run, bool showControlChars, TRxTime time,
                          const TAnsiStyle* style) {
    if (FLineBuffer.empty()) {
        // The pending line starts: the last line takes its kind and time.
        FLineTime = time;
        if (FStore->Count > FStore->Base) FStore->SetLastAttrs(FLineKind, time);
    }
    if (style || !FMarks.empty()) MarkStyle(style);
    if (!showControlChars) {
        FLineBuffer.append(run);
    } else {
        for (const char c : run) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 32) {
                const char spelled[3] = {'#', static_cast<char>('0' + b / 10),
                                         static_cast<char>('0' + b % 10)};
                FLineBuffer.append(spelled, 3);
            } else {
                FLineBuffer.push_back(c);
            }
        }
    }
    FPrevByte = static_cast<unsigned char>(run.back());
}

void TRxView::AddSent(std::string_view bytes, bool showHex, bool showControlChars, int viewWidth,
                      TRxTime now) {
    for (unsigned char b : bytes) {
        ShowByte(b, TRxLineKind::Sent, showHex, showControlChars, viewWidth, now);
    }
}

void TRxView::AddTapLine(TRxLineKind kind, std::string_view text, TRxTime timeUs, bool open) {
    const TRxTime time = FKeepTimes ? timeUs : kNoTime;
    FTapLines = true;
    if (FTapOpen) {
        // The open line grew (or ended): it is replaced in place.
        ReplaceLast(text, CommonPrefix(LastLine(), text));
        FStore->SetLastAttrs(kind, time);
        SetPendingLine(text, kind, time);
    } else {
        RunTick();
        PlaceWholeLine(text, kind, time);
    }
    FTapOpen = open;
}

void TRxView::PlaceWholeLine(std::string_view text, TRxLineKind kind, TRxTime time) {
    if (FLineBuffer.empty() && FStore->Count > FStore->Base && LastLength() == 0) {
        ReplaceLast(text);
        FStore->SetLastAttrs(kind, time);
    } else {
        Append(text, kind, time);
    }
    SetPendingLine(text, kind, time);
}

void TRxView::SetPendingLine(std::string_view text, TRxLineKind kind, TRxTime time) {
    FLineBuffer.assign(text);
    FMarks.clear();
    FLineKind = kind;
    FLineTime = time;
    FPrevByte = 0;
}

void TRxView::AddEvent(std::string_view text, TRxTime now) {
    FTapOpen = false;
    RunTick();
    std::string line = "--- ";
    line.append(text);
    PlaceWholeLine(line, TRxLineKind::Event, FKeepTimes ? now : kNoTime);
}

std::uint64_t TRxView::AddLine(std::string_view text, TRxLineKind kind, TRxTime now) {
    Flush();  // not the forced tick: no received byte is shown here
    FTapOpen = false;
    PlaceWholeLine(text, kind, FKeepTimes ? now : kNoTime);
    return FNumberBase + FStore->Count - 1;
}

std::uint64_t TRxView::LineNumber(std::size_t i) const {
    if (FStore->Base > 0 && i == 0) return kNoLineNumber;
    return FNumberBase + StoredIndex(i);
}

void TRxView::ShowByte(unsigned char b, TRxLineKind kind, bool showHex, bool showControlChars,
                       int viewWidth, TRxTime now, const TAnsiStyle* style) {
    FTapOpen = false;
    const TRxTime time = FKeepTimes ? now : kNoTime;
    if (kind != FLineKind) {
        // Another stream (or after an event line): a line of its own.
        if (!FLineBuffer.empty() && !showHex) {
            RunTick();
            FLineBuffer.clear();
            FMarks.clear();
            Append({}, kind, time);
        }
        FLineKind = kind;
        FPrevByte = 0;
    }

    if (showHex) {
        RunTick();
        char line[6];
        FLineBuffer.assign(TStore::HexLine(line, b));
        FMarks.clear();
        FStore->AppendHex(b, kind, time);
        ++FRevision;
        FLineTime = time;
        FPrevByte = b;
        return;
    }

    char spelled[3] = {static_cast<char>(b), 0, 0};
    std::string_view s(spelled, 1);
    if (showControlChars && b < 32) {
        spelled[0] = '#';
        spelled[1] = static_cast<char>('0' + b / 10);
        spelled[2] = static_cast<char>('0' + b % 10);
        s = std::string_view(spelled, 3);
    }

    if (b != 10 && b != 13 && (FPrevByte == 10 || FPrevByte == 13)) {
        RunTick();
        FLineBuffer.clear();
        FMarks.clear();
        Append({}, kind, time);
    }

    const long width = (static_cast<long>(viewWidth) - 30) / 7;
    if (width > 0 && LastLength() < static_cast<std::size_t>(width)) {
        if (FLineBuffer.empty()) {
            // The pending line starts: the last line takes its kind and time.
            FLineTime = time;
            if (FStore->Count > FStore->Base) FStore->SetLastAttrs(kind, time);
        }
        if (style || !FMarks.empty()) MarkStyle(style);
        FLineBuffer.append(s);
    } else {
        RunTick();
        FLineBuffer.clear();
        FMarks.clear();
        if (style) MarkStyle(style);
        FLineBuffer.assign(s);
        FLineTime = time;
        Append(FLineBuffer, kind, time, FMarks);
    }
    FPrevByte = b;
}

bool TRxView::Flush() {
    const std::string_view last = LastLine();
    const std::size_t same = CommonPrefix(last, FLineBuffer);
    if (same == last.size() && same == FLineBuffer.size()) {
        // The same bytes; their marks may still differ (after the show step
        // emptied the pending line, it can come back equal in other colours).
        if ((FMarks.empty() && FStore->Tail().Marks.empty()) || FStore->LastMarksAre(FMarks)) {
            return false;
        }
        FStore->SetLastMarks(FMarks);
        ++FRevision;
        return true;
    }
    ReplaceLast(FLineBuffer, same, FMarks);
    return true;
}

void TRxView::Clear() {
    FNumberBase += FStore->Count;
    FStore = std::make_unique<TStore>(FLimit);
    FLineBuffer = std::string();
    FMarks.clear();
    FTapOpen = false;
    FTapLines = false;
    ++FRevision;
}

void TRxView::ClearLineBuffer() {
    FLineBuffer.clear();
    FMarks.clear();
}

void TRxView::SetHistoryLimit(std::size_t bytes) {
    FLimit = std::max<std::size_t>(bytes, 4096);
    FStore->SetLimit(FLimit);
}

std::uint64_t TRxView::DroppedLines() const {
    return FStore->Base;
}

std::size_t TRxView::StoredIndex(std::size_t i) const {
    return FStore->Base > 0 ? FStore->Base + i - 1 : i;
}

std::size_t TRxView::LineCount() const {
    const std::size_t held = FStore->Count - FStore->Base;
    return FStore->Base > 0 ? held + 1 : held;
}

std::string_view TRxView::Line(std::size_t i) const {
    if (FStore->Base > 0 && i == 0) {
        FNotice =
            "--- " + std::to_string(FStore->Base) + " older lines dropped: history limit reached";
        return FNotice;
    }
    return FStore->Line(StoredIndex(i));
}

TRxLineKind TRxView::Kind(std::size_t i) const {
    if (FStore->Base > 0 && i == 0) return TRxLineKind::Notice;
    const auto [c, k] = FStore->Find(StoredIndex(i));
    return TStore::AttrsIn(*c, k).Kind;
}

TRxTime TRxView::Time(std::size_t i) const {
    if (FStore->Base > 0 && i == 0) return kNoTime;
    const auto [c, k] = FStore->Find(StoredIndex(i));
    return TStore::AttrsIn(*c, k).Time;
}

bool TRxView::IsHexLine(std::size_t i) const {
    if (FStore->Base > 0 && i == 0) return false;
    return FStore->Find(StoredIndex(i)).first->Hex;
}

std::string TRxView::TimeText(TRxTime t) {
    if (t == kNoTime) return {};
    return TimeOfDayText(t);
}

std::string TRxView::LineTimeText(TRxLineKind kind, TRxTime t) {
    if (t == kNoTime) return {};
    if (!IsTapKind(kind)) return TimeOfDayText(t);
    constexpr TRxTime kDayUs = 86400LL * 1000000LL;
    TRxTime us = t % kDayUs;
    if (us < 0) us += kDayUs;
    char text[24];
    std::snprintf(text, sizeof text, "%s.%06lld", TimeOfDayText(us / 1000).substr(0, 8).c_str(),
                  static_cast<long long>(us % 1000000));
    return text;
}

std::size_t TRxView::MemoryUsed() const {
    return FStore->Memory();
}

std::size_t TRxView::MaxLineLength() const {
    return FStore->MaxLen;
}

void TRxView::ReplaceLast(std::string_view t, std::size_t keep, const TMarks& marks) {
    if (FStore->Count == FStore->Base) {
        FStore->Append(t, FLineKind, FLineTime);
    } else {
        FStore->ReplaceLast(t, keep);
    }
    if (!marks.empty() || !FStore->Tail().Marks.empty()) FStore->SetLastMarks(marks);
    ++FRevision;
}

void TRxView::Append(std::string_view t, TRxLineKind kind, TRxTime time, const TMarks& marks) {
    FStore->Append(t, kind, time);
    if (!marks.empty()) FStore->SetLastMarks(marks);
    ++FRevision;
}

void TRxView::StyleMarks(std::size_t i, std::vector<TRxStyleMark>& out) const {
    out.clear();
    if (FStore->Base > 0 && i == 0) return;  // the notice
    const auto [c, k] = FStore->Find(StoredIndex(i));
    if (c->Marks.empty()) return;
    auto it = std::lower_bound(c->Marks.begin(), c->Marks.end(), k,
                               [](const TStore::TMark& m, std::size_t v) { return m.Line < v; });
    for (; it != c->Marks.end() && it->Line == k; ++it) out.push_back(it->Mark);
}

std::string_view TRxView::LastLine() const {
    return FStore->Last();
}

std::size_t TRxView::LastLength() const {
    return FStore->Last().size();
}

void TRxView::RunTick() {
    if (FInChunk && FChunkTicked) {
        Flush();
        return;
    }
    FChunkTicked = FInChunk;
    if (ForcedTick) {
        ForcedTick();
    } else {
        Flush();
    }
}
