#include "terminal/RxView.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Lines are packed into chunks of this size; only a line longer than a chunk
// gets a chunk of its own size. The first chunk starts small and doubles.
constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kFirstChunk = 256;
constexpr std::size_t kMaxStart = std::numeric_limits<std::uint32_t>::max();

// Capacity for a chunk of capacity cap that must hold needed bytes.
std::size_t GrownCapacity(std::size_t cap, std::size_t needed) {
    const std::size_t target =
        cap < kChunk ? std::min(std::max(cap * 2, kFirstChunk), kChunk) : cap + cap / 2;
    return std::max(target, needed);
}

// Length of the common prefix of a and b.
std::size_t CommonPrefix(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    constexpr std::size_t kBlock = 256;
    std::size_t i = 0;
    while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) i += kBlock;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// memcpy, with short copies (hex lines, single bytes) done in place.
void CopyBytes(char* to, const char* from, std::size_t n) {
    if (n <= 16) {
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
        std::memcpy(to, from, n);
    }
}

}  // namespace

// The line list. Each chunk holds whole lines back to back and the offsets
// where they start; the last line of the list is always the last line of the
// last chunk, so replacing it means writing from its start on.
struct TRxView::TStore {
    struct TChunk {
        std::unique_ptr<char[]> Data;
        std::size_t Capacity = 0;
        std::size_t Used = 0;
        std::size_t FirstLine = 0;          // list index of its first line
        std::vector<std::uint32_t> Starts;  // offset of each of its lines
    };

    std::vector<TChunk> Chunks;  // never empty
    std::size_t Count = 0;
    std::size_t MaxLen = 0;

    TStore() { Chunks.emplace_back(); }

    TChunk& Tail() { return Chunks.back(); }
    const TChunk& Tail() const { return Chunks.back(); }

    // Give c room for at least needed bytes, keeping its first keep bytes.
    static void Grow(TChunk& c, std::size_t needed, std::size_t keep) {
        const std::size_t cap = GrownCapacity(c.Capacity, needed);
        std::unique_ptr<char[]> data(new char[cap]);
        if (keep > 0) std::memcpy(data.get(), c.Data.get(), keep);
        c.Data = std::move(data);
        c.Capacity = cap;
    }

    // A chunk that takes no more lines: drop its spare room when that pays.
    static void Seal(TChunk& c) {
        if (c.Capacity - c.Used > c.Capacity / 8) {
            std::unique_ptr<char[]> data(new char[c.Used]);
            if (c.Used > 0) std::memcpy(data.get(), c.Data.get(), c.Used);
            c.Data = std::move(data);
            c.Capacity = c.Used;
        }
        c.Starts.shrink_to_fit();
    }

    // A fresh tail chunk whose first line will be list line `firstLine`.
    TChunk& NewTail(std::size_t bytes, std::size_t firstLine) {
        Seal(Tail());
        TChunk& c = Chunks.emplace_back();
        c.Capacity = std::max(kChunk, bytes + bytes / 2);
        c.Data.reset(new char[c.Capacity]);
        c.FirstLine = firstLine;
        return c;
    }

    void Append(std::string_view t) {
        TChunk* c = &Tail();
        const std::size_t needed = c->Used + t.size();
        if (c->Starts.empty()) {
            if (needed > c->Capacity) Grow(*c, needed, c->Used);
        } else if (c->Used > kMaxStart) {
            c = &NewTail(t.size(), Count);
        } else if (needed > c->Capacity) {
            if (needed <= kChunk) {
                Grow(*c, needed, c->Used);
            } else {
                c = &NewTail(t.size(), Count);
            }
        }
        CopyBytes(c->Data.get() + c->Used, t.data(), t.size());
        c->Starts.push_back(static_cast<std::uint32_t>(c->Used));
        c->Used += t.size();
        ++Count;
        MaxLen = std::max(MaxLen, t.size());
    }

    // Replace the last line (there is one) with t; its first keep bytes match.
    void ReplaceLast(std::string_view t, std::size_t keep) {
        TChunk* c = &Tail();
        const std::size_t start = c->Starts.back();
        const std::size_t needed = start + t.size();
        if (needed > c->Capacity) {
            if (c->Starts.size() == 1 || needed <= kChunk) {
                Grow(*c, needed, start + keep);
            } else {
                c->Starts.pop_back();
                c->Used = start;
                c = &NewTail(t.size(), Count - 1);
                c->Starts.push_back(0);
                keep = 0;
            }
        }
        const std::size_t from = c->Starts.back();
        if (t.size() > keep)
            CopyBytes(c->Data.get() + from + keep, t.data() + keep, t.size() - keep);
        c->Used = from + t.size();
        MaxLen = std::max(MaxLen, t.size());
    }

    std::string_view Line(std::size_t i) const {
        auto it = std::upper_bound(Chunks.begin(), Chunks.end(), i,
                                   [](std::size_t v, const TChunk& c) { return v < c.FirstLine; });
        const TChunk& c = *(it - 1);
        const std::size_t k = i - c.FirstLine;
        const std::size_t begin = c.Starts[k];
        const std::size_t end = k + 1 < c.Starts.size() ? c.Starts[k + 1] : c.Used;
        if (end == begin) return {};
        return {c.Data.get() + begin, end - begin};
    }

    std::string_view Last() const {
        if (Count == 0) return {};
        const TChunk& c = Tail();
        const std::size_t begin = c.Starts.back();
        if (c.Used == begin) return {};
        return {c.Data.get() + begin, c.Used - begin};
    }

    std::size_t Memory() const {
        std::size_t total = sizeof(TStore) + Chunks.capacity() * sizeof(TChunk);
        for (const TChunk& c : Chunks) {
            total += c.Capacity + c.Starts.capacity() * sizeof(std::uint32_t);
        }
        return total;
    }
};

TRxView::TRxView() : FStore(std::make_unique<TStore>()) {
    FStore->Append({});
    ForcedTick = [this] { Flush(); };
}

TRxView::~TRxView() = default;

void TRxView::ShowRxChar(unsigned char b, bool showHex, bool showControlChars, int viewWidth) {
    if (showHex) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        RunTick();
        const char line[6] = {'#', kDigits[b >> 4],     kDigits[b & 15], ' ',
                              ' ', static_cast<char>(b)};
        FLineBuffer.assign(line, sizeof line);
        Append(FLineBuffer);
        FPrevRxChar = b;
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

    if (b != 10 && b != 13 && (FPrevRxChar == 10 || FPrevRxChar == 13)) {
        RunTick();
        FLineBuffer.clear();
        Append({});
    }

    const long width = (static_cast<long>(viewWidth) - 30) / 7;
    if (width > 0 && LastLength() < static_cast<std::size_t>(width)) {
        FLineBuffer.append(s);
    } else {
        RunTick();
        FLineBuffer.assign(s);
        Append(FLineBuffer);
    }
    FPrevRxChar = b;
}

bool TRxView::Flush() {
    const std::string_view last = LastLine();
    const std::size_t same = CommonPrefix(last, FLineBuffer);
    if (same == last.size() && same == FLineBuffer.size()) return false;
    ReplaceLast(FLineBuffer, same);
    return true;
}

void TRxView::Clear() {
    FStore = std::make_unique<TStore>();
    FLineBuffer = std::string();
    ++FRevision;
}

void TRxView::ClearLineBuffer() {
    FLineBuffer.clear();
}

std::size_t TRxView::LineCount() const {
    return FStore->Count;
}

std::string_view TRxView::Line(std::size_t i) const {
    return FStore->Line(i);
}

std::size_t TRxView::MemoryUsed() const {
    return FStore->Memory();
}

std::size_t TRxView::MaxLineLength() const {
    return FStore->MaxLen;
}

void TRxView::ReplaceLast(std::string_view t, std::size_t keep) {
    if (FStore->Count == 0) {
        FStore->Append(t);
    } else {
        FStore->ReplaceLast(t, keep);
    }
    ++FRevision;
}

void TRxView::Append(std::string_view t) {
    FStore->Append(t);
    ++FRevision;
}

std::string_view TRxView::LastLine() const {
    return FStore->Last();
}

std::size_t TRxView::LastLength() const {
    return FStore->Last().size();
}

void TRxView::RunTick() {
    if (ForcedTick) {
        ForcedTick();
    } else {
        Flush();
    }
}
