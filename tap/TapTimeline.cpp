/*
 * Joins timed chunks from both directions into bursts, and renders bursts, notes and counters as
 * text. Add opens or extends the single burst in FBurst; a change of direction, a pause beyond the
 * gap, a note, Flush or Reset goes through Close, which records where the burst ended and hands it
 * to OnBurst. Add and Note share FLastUs, which keeps times from running backwards so that their
 * unsigned differences cannot wrap. The text functions keep nothing between calls but constant
 * tables.
 */
#include "tap/TapTimeline.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

std::uint64_t TTapTimeline::DefaultGapUs(unsigned baud, double bitsPerChar) {
    if (baud == 0) baud = 9600;
    // At 115200 baud and 10 bits this is 303.8, rounded to 304. A very high rate could round to 0,
    // which the next line lifts to 1.
    const double us = 3.5 * bitsPerChar * 1e6 / baud;
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(us)));
}

void TTapTimeline::Add(TTapDir dir, std::string_view bytes, std::uint64_t us,
                       const TTapLines& lines) {
    if (bytes.empty()) return;
    us = std::max(us, FLastUs);
    // Strictly longer: with a gap of 304 a pause of exactly 304 us continues the burst and 305
    // ends it.
    if (FOpen && (FBurst.Dir != dir || us - FBurst.EndUs > FGapUs)) Close();
    FLastUs = us;
    // Counted on arrival, so Counters() already includes the open burst.
    FCounters.Bytes[static_cast<int>(dir)] += bytes.size();
    while (!bytes.empty()) {
        if (!FOpen) {
            FOpen = true;
            FBurst.Bytes.clear();  // keeps its room for the next burst
            FBurst.TurnaroundUs.reset();
            FBurst.Piece = 0;
            FBurst.Dir = dir;
            FBurst.StartUs = us;
            FBurst.Lines = lines;
            FBurst.Number = ++FNumber;
            ++FCounters.Bursts[static_cast<int>(dir)];
            // Compares with the last closed burst, so a note in between does not lose the
            // turnaround, while a burst after one in the same direction gets none.
            if (FLastDir && *FLastDir != dir) {
                FBurst.TurnaroundUs = us - FLastEndUs;
                FCounters.LongestTurnaroundUs =
                    std::max(FCounters.LongestTurnaroundUs, *FBurst.TurnaroundUs);
            }
        } else if (FBurst.Bytes.size() == kPieceBytes) {
            // A flood: hand out this piece, the burst goes on in the next
            // (in the same buffer: no copy, no new allocation).
            if (OnBurst) OnBurst(FBurst);
            // FBurst is lent to the callback and reused here, so a consumer that wants the bytes
            // later must copy them. Number stays the same, which ties the pieces together.
            FBurst.Bytes.clear();
            FBurst.TurnaroundUs.reset();
            FBurst.StartUs = us;
            ++FBurst.Piece;
        }
        // A chunk of 150000 bytes on a fresh burst becomes 65536, 65536 and 18928: the first two
        // are handed out within this call, the third stays open. A full piece waits for one more
        // byte, so a burst of exactly 65536 comes out once, as piece 0.
        const std::size_t take = std::min(bytes.size(), kPieceBytes - FBurst.Bytes.size());
        FBurst.Bytes.append(bytes.substr(0, take));
        FBurst.EndUs = us;
        bytes.remove_prefix(take);
    }
}

void TTapTimeline::Tick(std::uint64_t us) {
    // The time is not clamped here and may lie before EndUs; without the first comparison the
    // unsigned subtraction would wrap to a huge pause and close the burst.
    if (FOpen && us > FBurst.EndUs && us - FBurst.EndUs > FGapUs) Close();
}

void TTapTimeline::Note(TTapNote note) {
    // Closing first puts the burst ahead of the note. The note's time then becomes the floor for
    // later bytes.
    Close();
    note.TimeUs = std::max(note.TimeUs, FLastUs);
    FLastUs = note.TimeUs;
    if (OnNote) OnNote(note);
}

void TTapTimeline::Flush() {
    Close();
}

// The burst is closed before the counters are cleared, so OnBurst still sees it counted. FNumber
// and FLastUs carry on: numbering does not restart and times still cannot go back.
void TTapTimeline::Reset() {
    Close();
    FLastDir.reset();
    FCounters = {};
}

void TTapTimeline::Close() {
    if (!FOpen) return;
    // State is settled before the callback, so Open() is already null inside OnBurst. The end kept
    // is the last byte's time, not the moment of closing, so a late Tick does not shorten the next
    // turnaround.
    FOpen = false;
    FLastDir = FBurst.Dir;
    FLastEndUs = FBurst.EndUs;
    if (OnBurst) OnBurst(FBurst);
}

// ---------------------------------------------------------------- text

std::string TurnaroundText(std::uint64_t us) {
    // Once per burst: to_chars, which rounds as printf's "%.1f" does, without its cost.
    char text[48] = {'+'};
    char* const end = text + sizeof text;
    std::to_chars_result r{};
    const char* unit = nullptr;
    // 999 gives "+999 us", 3249 gives "+3.2 ms".
    if (us < 1000) {
        r = std::to_chars(text + 1, end, us);
        unit = " us";
    } else {
        r = std::to_chars(text + 1, end, static_cast<double>(us) / 1000.0, std::chars_format::fixed,
                          1);
        unit = " ms";
    }
    // to_chars writes no terminating zero, so r.ptr marks the end.
    std::string out(text, r.ptr);
    out += unit;
    return out;
}

std::string TimeOfDayUsText(std::uint64_t us, std::int64_t offsetUs) {
    constexpr std::int64_t kDay = 86400LL * 1000000LL;
    std::int64_t t = static_cast<std::int64_t>(us % static_cast<std::uint64_t>(kDay)) + offsetUs;
    t %= kDay;
    // The remainder keeps the sign of a negative value: 01:00 with an offset of -2 hours gives -1
    // hour, shown as 23:00.
    if (t < 0) t += kDay;
    const long long s = t / 1000000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%06lld", s / 3600, s / 60 % 60, s % 60,
                  static_cast<long long>(t % 1000000));
    return text;
}

const char* DirMark(TTapDir dir) {
    return dir == TTapDir::AtoB ? "A>" : "<B";
}

namespace {

// What each byte value becomes in the text: itself, "\\\\" or "\\xHH" (up to 4
// characters, Len of them used), made once.
struct TEscapes {
    char Text[256][4] = {};
    unsigned char Len[256] = {};
    TEscapes() {
        static const char kHex[] = "0123456789ABCDEF";
        for (unsigned c = 0; c < 256; ++c) {
            char* t = Text[c];
            if (c == '\\') {
                t[0] = t[1] = '\\';
                Len[c] = 2;
            } else if (c >= 0x20 && c < 0x7F) {
                t[0] = static_cast<char>(c);
                Len[c] = 1;
            } else {
                t[0] = '\\';
                t[1] = 'x';
                t[2] = kHex[c >> 4];
                t[3] = kHex[c & 15];
                Len[c] = 4;
            }
        }
    }
};

// A flood prints every byte it passes, so this runs over every byte: one
// table step per byte into room made at once, not an append each.
void AppendEscaped(std::string& out, std::string_view bytes) {
    static const TEscapes kEscapes;
    const std::size_t at = out.size();
    out.resize(at + bytes.size() * 4);
    char* p = out.data() + at;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Copies all 4 characters whatever Len says, then steps on by Len; the surplus is
        // overwritten by the next byte's text or cut by the last resize. Room for 4 per byte keeps
        // this inside the string.
        std::memcpy(p, kEscapes.Text[c], 4);
        p += kEscapes.Len[c];
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace

std::string EscapedText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    AppendEscaped(out, bytes);
    return out;
}

namespace {

void AppendHex(std::string& out, std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    // Must precede the size below: for no bytes, 0 * 3 - 1 would wrap. Three bytes take 8
    // characters, as in "41 42 0D".
    if (bytes.empty()) return;
    const std::size_t at = out.size();
    out.resize(at + bytes.size() * 3 - 1);
    char* p = out.data() + at;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (i > 0) *p++ = ' ';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 15];
    }
}

}  // namespace

void AppendBurstLine(std::string& out, const TTapBurst& burst, const TTapTextOptions& o) {
    if (o.Timestamps) {
        out += TimeOfDayUsText(burst.StartUs, o.ZoneOffsetUs);
        out += ' ';
    }
    out += DirMark(burst.Dir);
    out += ' ';
    if (burst.TurnaroundUs) {
        out += TurnaroundText(*burst.TurnaroundUs);
        out += ' ';
    }
    if (o.Hex) {
        AppendHex(out, burst.Bytes);
    } else {
        AppendEscaped(out, burst.Bytes);
    }
}

std::string BurstLine(const TTapBurst& burst, const TTapTextOptions& o) {
    std::string line;
    AppendBurstLine(line, burst, o);
    return line;
}

std::string NoteLine(const TTapNote& note, const TTapTextOptions& o) {
    std::string line;
    if (o.Timestamps) line = TimeOfDayUsText(note.TimeUs, o.ZoneOffsetUs) + ' ';
    return line + "-- " + note.Text;
}

namespace {

// "7 bytes in 1 burst"
std::string DirectionCounts(const TTapCounters& c, int d) {
    return std::to_string(c.Bytes[d]) + (c.Bytes[d] == 1 ? " byte in " : " bytes in ") +
           std::to_string(c.Bursts[d]) + (c.Bursts[d] == 1 ? " burst" : " bursts");
}

}  // namespace

// Index 0 is AtoB and 1 is BtoA, as the enum numbers them. Before a first turnaround the figure
// reads "0 us".
std::string CountersText(const TTapCounters& c) {
    return "A>: " + DirectionCounts(c, 0) + "; <B: " + DirectionCounts(c, 1) +
           "; longest turnaround " + TurnaroundText(c.LongestTurnaroundUs).substr(1);
}
