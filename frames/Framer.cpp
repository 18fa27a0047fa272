#include "frames/Framer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "frames/Checks.h"

using std::chrono::nanoseconds;

namespace {

// Match states run up to this length and are stored as 8-bit values in the table.
constexpr std::size_t kMaxDelimiter = 16;

std::string Lower(std::string_view s) {
    std::string out;
    for (const char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

[[noreturn]] void BadMode(std::string_view text, std::string_view why = {}) {
    std::string m = "frame mode \"" + std::string(text) + "\"";
    m += why.empty() ? " is not one of off, gap:auto, gap:MS, delim:HEX, slip, cobs, fixed:N"
                     : ": " + std::string(why);
    throw EFramer(m);
}

// The bytes of a frame that decide its Modbus RTU length: how long it is so
// far, and its bytes 1 (function), 2 and 6 (byte counts) where it has them.
struct TModbusHead {
    std::size_t Size = 0;
    unsigned B1 = 0, B2 = 0, B6 = 0;
};

// Modbus RTU: the next frame length worth a look for a frame: a length a
// whole frame could have (from its function code and byte count), or the
// length at which a byte that decides one is in; 0 when there is none.
std::size_t NextModbusStop(const TModbusHead& f) {
    const std::size_t s = f.Size;
    if (s < 2) return 2;
    const unsigned fn = f.B1;
    std::size_t best = 0;
    const auto consider = [&](std::size_t length) {
        if (length > s && (best == 0 || length < best)) best = length;
    };
    if (fn & 0x80) {
        consider(5);  // unit, function, exception code, CRC
    } else if (fn >= 0x01 && fn <= 0x04) {
        consider(8);                     // request: address, count
        consider(s < 3 ? 3 : 5 + f.B2);  // response: byte count
    } else if (fn == 0x05 || fn == 0x06) {
        consider(8);
    } else if (fn == 0x0F || fn == 0x10) {
        consider(8);                     // response: address, count
        consider(s < 7 ? 7 : 9 + f.B6);  // request: byte count
    }
    return best;
}

// Whether a frame whose running CRC-16/MODBUS is crc is a whole Modbus RTU
// frame by the rule above (its last two bytes its CRC: the CRC over all is 0).
bool IsModbusEnd(const TModbusHead& f, std::uint16_t crc) {
    const std::size_t s = f.Size;
    if (s < 5) return false;
    const unsigned fn = f.B1;
    bool fits = false;
    if (fn & 0x80) {
        fits = s == 5;
    } else if (fn >= 0x01 && fn <= 0x04) {
        fits = s == 8 || s == 5 + std::size_t{f.B2};
    } else if (fn == 0x05 || fn == 0x06) {
        fits = s == 8;
    } else if (fn == 0x0F || fn == 0x10) {
        fits = s == 8 || (s >= 7 && s == 9 + std::size_t{f.B6});
    }
    return fits && crc == 0;
}

}  // namespace

nanoseconds CharTime(const TLineTiming& line) noexcept {
    if (line.Baud == 0) return nanoseconds{0};
    // Counting in half bits keeps one and a half stop bits exact. One start bit, 8 data bits, no
    // parity and 2 half stop bits make 20; at 9600 baud that is 20 * 10^9 / 19200 = 1,041,666 ns.
    const std::int64_t halfBits =
        2 * (1 + line.DataBits + (line.Parity ? 1 : 0)) + line.HalfStopBits;
    return nanoseconds{halfBits * 1'000'000'000LL / (2LL * line.Baud)};
}

nanoseconds ModbusGap(const TLineTiming& line) noexcept {
    if (line.Baud == 0) return nanoseconds{0};
    // Above 19200 baud Modbus RTU uses a fixed 1.75 ms instead of 3.5 characters. Below that the
    // gap grows as the rate falls: 20 half bits at 9600 baud give 3,645,833 ns.
    if (line.Baud > 19200) return nanoseconds{1'750'000};
    const std::int64_t halfBits =
        2 * (1 + line.DataBits + (line.Parity ? 1 : 0)) + line.HalfStopBits;
    // 3.5 characters = 7/2 of them; half bits over twice the baud rate.
    return nanoseconds{halfBits * 7'000'000'000LL / (4LL * line.Baud)};
}

std::string FrameModeText(const TFramerSettings& s) {
    static const char* kHex = "0123456789ABCDEF";
    switch (s.Mode) {
        case TFrameMode::Off:
            return "off";
        case TFrameMode::IdleGap: {
            if (!s.Gap) return "gap:auto";
            const std::int64_t ns = s.Gap->count();
            std::string t = std::to_string(ns / 1'000'000);
            if (ns % 1'000'000 != 0) {
                // The added million keeps the leading zeros: 50,000 ns becomes "1050000", then
                // "050000", then "05", so the text is gap:0.05. The remainder is not zero here, so
                // the trimming loop stops at a digit.
                std::string frac = std::to_string(1'000'000 + ns % 1'000'000).substr(1);
                while (frac.back() == '0') frac.pop_back();
                t += "." + frac;
            }
            return "gap:" + t;
        }
        case TFrameMode::Delimiter: {
            std::string t = "delim:";
            for (std::size_t i = 0; i < s.Delimiter.size(); ++i) {
                const auto b = static_cast<unsigned char>(s.Delimiter[i]);
                if (i) t += ' ';
                t += kHex[b >> 4];
                t += kHex[b & 15];
            }
            return t;
        }
        case TFrameMode::Slip:
            return "slip";
        case TFrameMode::Cobs:
            return "cobs";
        case TFrameMode::FixedLength:
            return "fixed:" + std::to_string(s.FixedLength);
    }
    return "off";
}

TFramerSettings ParseFramerSettings(std::string_view text, TFramerSettings base) {
    const std::string lower = Lower(text);
    const std::size_t colon = lower.find(':');
    // Without a colon, find gives npos and the whole text is the word; hasArg tells "gap" from
    // "gap:".
    const std::string word = lower.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : lower.substr(colon + 1);
    const bool hasArg = colon != std::string::npos;
    TFramerSettings s = std::move(base);
    // Only the mode's own values are cleared, so that none is left over from base; the line timing
    // and MaxLength carry over.
    s.Gap.reset();
    s.Delimiter.clear();
    s.FixedLength = 0;
    if ((word == "off" || word == "slip" || word == "cobs") && !hasArg) {
        s.Mode = word == "off"    ? TFrameMode::Off
                 : word == "slip" ? TFrameMode::Slip
                                  : TFrameMode::Cobs;
    } else if (word == "gap" && hasArg) {
        s.Mode = TFrameMode::IdleGap;
        if (arg != "auto") {
            // Milliseconds with up to six decimals, read exactly in integers.
            const std::size_t dot = arg.find('.');
            const std::string whole = arg.substr(0, dot);
            std::string frac = dot == std::string::npos ? "" : arg.substr(dot + 1);
            const auto digits = [](const std::string& d) {
                return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
            };
            // At most nine whole digits keep the product below 10^15, well inside 64 bits, so
            // stoll cannot throw. "1." and ".5" are both refused.
            if (whole.empty() || !digits(whole) || !digits(frac) || frac.size() > 6 ||
                (dot != std::string::npos && frac.empty()) || whole.size() > 9) {
                BadMode(text, "the gap is milliseconds (e.g. 5 or 1.75) or auto");
            }
            // Padding on the right turns the fraction into nanoseconds: "1.75" gives 1 and
            // "750000", together 1,750,000 ns.
            frac.resize(6, '0');
            const std::int64_t ns = std::stoll(whole) * 1'000'000 + std::stoll(frac);
            if (ns <= 0) BadMode(text, "the gap must be above 0 ms");
            s.Gap = nanoseconds{ns};
        }
    } else if (word == "delim" && hasArg) {
        s.Mode = TFrameMode::Delimiter;
        std::string digits;
        for (const char c : arg) {
            // Spaces are optional, so "0d0a" and the "0D 0A" that FrameModeText writes give the
            // same two bytes.
            if (c == ' ') continue;
            if (HexDigit(c) < 0) BadMode(text, "the delimiter is hex bytes, e.g. 0D 0A");
            digits += c;
        }
        if (digits.empty() || digits.size() % 2 != 0) {
            BadMode(text, "the delimiter is whole hex bytes, e.g. 0D 0A");
        }
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            s.Delimiter += static_cast<char>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1]));
        }
        if (s.Delimiter.size() > kMaxDelimiter)
            BadMode(text, "the delimiter has more than 16 bytes");
    } else if (word == "fixed" && hasArg) {
        s.Mode = TFrameMode::FixedLength;
        std::size_t n = 0;
        const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
        // The number must use up the whole argument: "12x" stops early, "-1" does not parse as
        // unsigned, and a value too large sets ec.
        if (ec != std::errc() || end != arg.data() + arg.size() || n == 0) {
            BadMode(text, "the length is a whole number of bytes above 0");
        }
        // The upper bound, MaxLength, is checked by the TFramer constructor.
        s.FixedLength = n;
    } else {
        BadMode(text);
    }
    return s;
}

TFramer::TFramer(TFramerSettings settings) : FSettings(std::move(settings)) {
    // Zero when the baud rate is unknown; all bytes of a chunk then get the chunk's own time.
    FChar = CharTime(FSettings.Line);
    if (FSettings.MaxLength == 0) throw EFramer("the maximum frame length must be above 0");
    switch (FSettings.Mode) {
        case TFrameMode::IdleGap:
            FGap = FSettings.Gap ? *FSettings.Gap : ModbusGap(FSettings.Line);
            // Comes before the check on FGap, which would also fail but with a message that does
            // not mention the baud rate.
            if (!FSettings.Gap && FSettings.Line.Baud == 0) {
                throw EFramer("an automatic frame gap needs the line's baud rate");
            }
            if (FGap <= nanoseconds{0}) throw EFramer("the frame gap must be above 0");
            break;
        case TFrameMode::Delimiter: {
            const std::string& d = FSettings.Delimiter;
            if (d.empty() || d.size() > kMaxDelimiter) {
                throw EFramer("the frame delimiter must have 1 to 16 bytes");
            }
            // Knuth-Morris-Pratt automaton over the delimiter's prefixes.
            FMatch.assign(d.size() * 256, 0);
            // fallback is the state reached by the delimiter read so far without its first byte.
            // Each row copies that state's row, then sets its own matching byte. For 0D 0D 0A,
            // state 2 inherits "0D leads to 2", so the input 0D 0D 0D 0A runs 1, 2, 2, 3 and still
            // matches.
            std::size_t fallback = 0;
            for (std::size_t state = 0; state < d.size(); ++state) {
                for (int b = 0; b < 256; ++b) {
                    FMatch[state * 256 + b] = state == 0 ? 0 : FMatch[fallback * 256 + b];
                }
                FMatch[state * 256 + static_cast<unsigned char>(d[state])] =
                    static_cast<std::uint8_t>(state + 1);
                if (state > 0)
                    fallback = FMatch[fallback * 256 + static_cast<unsigned char>(d[state])];
            }
            break;
        }
        case TFrameMode::FixedLength:
            // A longer length could not be collected within MaxLength, which bounds frames in the
            // other modes too.
            if (FSettings.FixedLength == 0 || FSettings.FixedLength > FSettings.MaxLength) {
                throw EFramer("the fixed frame length must be 1 to " +
                              std::to_string(FSettings.MaxLength) + " bytes");
            }
            break;
        default:
            break;
    }
}

void TFramer::Emit(unsigned flags, std::vector<TFrame>& out) {
    FFrame.Flags = flags | (FContinues ? kFrameContinued : 0) | (FBad ? kFrameBadEncoding : 0);
    const TFrameMode m = FSettings.Mode;
    if (m == TFrameMode::IdleGap || m == TFrameMode::FixedLength ||
        (m == TFrameMode::Delimiter && (flags & (kFrameCut | kFrameUnfinished)))) {
        FFrame.Payload = FFrame.Raw;
    }
    FContinues = (flags & kFrameCut) != 0;
    FBad = false;
    // The next frame is likely as long as this one: one allocation, not a
    // string doubling its way up. A short one fits in the string itself.
    const bool small = FFrame.Raw.size() <= 15;
    const std::size_t hint = std::min(FSettings.MaxLength, FFrame.Raw.size() + 16);
    out.push_back(std::move(FFrame));
    FFrame = TFrame{};
    if (small) return;
    FFrame.Raw.reserve(hint);
    if (m == TFrameMode::Slip || m == TFrameMode::Cobs) FFrame.Payload.reserve(hint);
}

void TFramer::Append(std::string_view bytes, nanoseconds firstAt) {
    if (bytes.empty()) return;
    // The start time is taken only by the first bytes of a frame; the end time moves with each
    // addition.
    if (FFrame.Raw.empty()) FFrame.First = firstAt;
    FFrame.Raw.append(bytes);
    FFrame.Last = firstAt + FChar * static_cast<std::int64_t>(bytes.size() - 1);
}

void TFramer::Feed(std::string_view chunk, nanoseconds at, std::vector<TFrame>& out) {
    if (chunk.empty() || FSettings.Mode == TFrameMode::Off) return;
    const nanoseconds first = at - FChar * static_cast<std::int64_t>(chunk.size() - 1);
    switch (FSettings.Mode) {
        case TFrameMode::IdleGap:
        case TFrameMode::FixedLength: {
            if (FSettings.Mode == TFrameMode::IdleGap && FHaveLast &&
                first - FChar - FLastAt >= FGap) {
                if (!FFrame.Raw.empty()) Emit(0, out);
                FContinues = false;
            }
            const bool fixed = FSettings.Mode == TFrameMode::FixedLength;
            const bool modbus = !fixed && FSettings.ModbusEnds;
            const std::size_t bound = fixed ? FSettings.FixedLength : FSettings.MaxLength;
            std::size_t i = 0;
            while (i < chunk.size()) {
                std::size_t take = std::min(bound - FFrame.Raw.size(), chunk.size() - i);
                bool whole = false;
                if (modbus) {
                    // Look ahead through the chunk from one length at which
                    // the frame may be whole to the next, then take the bytes
                    // up to where it is (or all) at once.
                    const std::size_t have = FFrame.Raw.size();
                    const auto byteAt = [&](std::size_t k) -> unsigned {
                        return static_cast<unsigned char>(k < have ? FFrame.Raw[k]
                                                                   : chunk[i + (k - have)]);
                    };
                    const auto head = [&](std::size_t size) {
                        return TModbusHead{size, size > 1 ? byteAt(1) : 0u,
                                           size > 2 ? byteAt(2) : 0u, size > 6 ? byteAt(6) : 0u};
                    };
                    if (have == 0) FModbusCrc = 0xFFFF;
                    const std::size_t limit = have + take;
                    std::size_t size = have;
                    while (size < limit && !whole) {
                        const std::size_t stop = NextModbusStop(head(size));
                        const std::size_t next = stop == 0 ? limit : std::min(stop, limit);
                        FModbusCrc = Crc16ModbusOver(FModbusCrc,
                                                     chunk.substr(i + (size - have), next - size));
                        size = next;
                        whole = IsModbusEnd(head(size), FModbusCrc);
                    }
                    take = size - have;
                }
                Append(chunk.substr(i, take), first + FChar * static_cast<std::int64_t>(i));
                i += take;
                if (whole) {
                    Emit(0, out);
                } else if (FFrame.Raw.size() == bound) {
                    Emit(fixed ? 0 : kFrameCut, out);
                }
            }
            break;
        }
        case TFrameMode::Delimiter:
            FeedDelimited(chunk, first, out);
            break;
        case TFrameMode::Slip:
            FeedSlip(chunk, first, out);
            break;
        case TFrameMode::Cobs:
            FeedCobs(chunk, first, out);
            break;
        case TFrameMode::Off:
            break;
    }
    FHaveLast = true;
    FLastAt = at;
}

void TFramer::FeedDelimited(std::string_view chunk, nanoseconds first, std::vector<TFrame>& out) {
    const std::size_t d = FSettings.Delimiter.size();
    const std::uint8_t* table = FMatch.data();
    const char first0 = FSettings.Delimiter[0];
    // Resumes a match begun in an earlier chunk, so a delimiter split between two chunks is found.
    std::size_t state = FState;
    std::size_t i = 0;
    while (i < chunk.size()) {
        // The search stops where the frame would reach MaxLength, so a cut falls on the same byte
        // however the stream is divided into chunks.
        const std::size_t limit =
            std::min(chunk.size(), i + (FSettings.MaxLength - FFrame.Raw.size()));
        std::size_t j = i;
        bool matched = false;
        while (j < limit) {
            if (state == 0) {
                // Nothing matched yet: jump to the delimiter's first byte.
                const void* hit = std::memchr(chunk.data() + j, first0, limit - j);
                if (hit == nullptr) {
                    j = limit;
                    break;
                }
                j = static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.data());
            }
            state = table[state * 256 + static_cast<unsigned char>(chunk[j++])];
            if (state == d) {
                matched = true;
                break;
            }
        }
        Append(chunk.substr(i, j - i), first + FChar * static_cast<std::int64_t>(i));
        i = j;
        if (matched) {
            state = 0;
            // A delimiter may begin before a cut and end after it, leaving fewer raw bytes than it
            // has. With MaxLength 4, "ABC" 0D is cut off, then 0A completes the match with one raw
            // byte and an empty payload.
            FFrame.Payload =
                FFrame.Raw.substr(0, FFrame.Raw.size() - std::min(d, FFrame.Raw.size()));
            Emit(0, out);
        } else if (FFrame.Raw.size() == FSettings.MaxLength) {
            // The match state is kept across the cut, unlike after a match.
            Emit(kFrameCut, out);
        }
    }
    FState = state;
}

void TFramer::FeedSlip(std::string_view chunk, nanoseconds first, std::vector<TFrame>& out) {
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        // After an escape the next byte has a special meaning and must not be swallowed by a run.
        if (!FEscape) {
            // A run of ordinary bytes goes in at once.
            const std::size_t limit =
                std::min(chunk.size(), i + (FSettings.MaxLength - FFrame.Raw.size()));
            std::size_t k = i;
            while (k < limit && chunk[k] != '\xC0' && chunk[k] != '\xDB') ++k;
            if (k > i) {
                const std::string_view run = chunk.substr(i, k - i);
                Append(run, first + FChar * static_cast<std::int64_t>(i));
                FFrame.Payload.append(run);
                i = k;
                // A full frame goes out at once; the loop body then goes on with the byte at i,
                // unless the chunk is used up.
                if (FFrame.Raw.size() == FSettings.MaxLength) Emit(kFrameCut, out);
                if (i == chunk.size()) break;
            }
        }
        const char c = chunk[i];
        const nanoseconds t = first + FChar * static_cast<std::int64_t>(i);
        if (FFrame.Raw.empty()) FFrame.First = t;
        FFrame.Raw += c;
        FFrame.Last = t;
        if (c == '\xC0') {
            // An end byte right after an escape leaves the escape incomplete; the frame still ends
            // here, marked bad.
            if (FEscape) FBad = true;
            FEscape = false;
            // A lone end byte is counted as empty, not emitted, so C0 01 DB DC C0 yields one frame
            // with payload 01 C0. After a cut it is the end of the continued frame and must go
            // out.
            if (FFrame.Raw.size() == 1 && !FContinues) {
                FFrame.Raw.clear();
                ++FEmpty;
                continue;
            }
            Emit(0, out);
            continue;
        }
        if (FEscape) {
            FEscape = false;
            if (c == '\xDC') {
                FFrame.Payload += '\xC0';
            } else if (c == '\xDD') {
                FFrame.Payload += '\xDB';
            } else {
                FBad = true;
                // An unknown escape keeps its byte, so the payload stays readable although the
                // frame is marked bad.
                FFrame.Payload += c;
            }
        } else if (c == '\xDB') {
            FEscape = true;
        } else {
            // An ordinary byte gets here only when the run before it was stopped by MaxLength.
            FFrame.Payload += c;
        }
        if (FFrame.Raw.size() == FSettings.MaxLength) Emit(kFrameCut, out);
    }
}

void TFramer::FeedCobs(std::string_view chunk, nanoseconds first, std::vector<TFrame>& out) {
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (FCobsLeft > 0) {
            // The block's data bytes go in at once, up to a zero.
            std::size_t limit = std::min(
                {chunk.size(), i + FCobsLeft, i + (FSettings.MaxLength - FFrame.Raw.size())});
            // A zero cannot be data in COBS, so it ends the run even if the block expects more
            // bytes.
            if (const void* zero = std::memchr(chunk.data() + i, 0, limit - i)) {
                limit = static_cast<std::size_t>(static_cast<const char*>(zero) - chunk.data());
            }
            if (limit > i) {
                const std::string_view run = chunk.substr(i, limit - i);
                Append(run, first + FChar * static_cast<std::int64_t>(i));
                FFrame.Payload.append(run);
                FCobsLeft -= static_cast<unsigned>(run.size());
                i = limit;
                if (FFrame.Raw.size() == FSettings.MaxLength) Emit(kFrameCut, out);
                if (i == chunk.size()) break;
            }
        }
        const auto b = static_cast<unsigned char>(chunk[i]);
        const nanoseconds t = first + FChar * static_cast<std::int64_t>(i);
        if (FFrame.Raw.empty()) FFrame.First = t;
        FFrame.Raw += static_cast<char>(b);
        FFrame.Last = t;
        if (b == 0) {
            if (FFrame.Raw.size() == 1 && !FContinues) {
                FFrame.Raw.clear();
                ++FEmpty;
                continue;
            }
            // The frame ended before the block had all the bytes its code promised.
            if (FCobsLeft > 0) FBad = true;
            FCobsLeft = 0;
            FCobsZero = false;
            Emit(0, out);
            continue;
        }
        if (FCobsLeft == 0) {
            // The zero a block stands for is added only when another block follows, so the last
            // one adds none. 03 11 22 02 33 00 decodes to 11 22 00 33.
            if (FCobsZero) FFrame.Payload += '\0';
            // The code counts itself, so 01 has no data and the next byte is a code again. FF
            // means 254 data bytes with no zero after them.
            FCobsLeft = b - 1u;
            FCobsZero = b != 0xFF;
        } else {
            // Reached only after a cut at MaxLength inside a block, for the first data byte of the
            // next piece.
            FFrame.Payload += static_cast<char>(b);
            --FCobsLeft;
        }
        if (FFrame.Raw.size() == FSettings.MaxLength) Emit(kFrameCut, out);
    }
}

void TFramer::Tick(nanoseconds now, std::vector<TFrame>& out) {
    // Needed because Feed notices silence only when the next chunk arrives; without regular calls
    // the last frame would stay held. now must come from the same clock as the times given to
    // Feed.
    if (FSettings.Mode != TFrameMode::IdleGap || !FHaveLast || now - FLastAt < FGap) return;
    if (!FFrame.Raw.empty()) Emit(0, out);
    FContinues = false;
}

std::optional<nanoseconds> TFramer::IdleEnd() const {
    if (FSettings.Mode != TFrameMode::IdleGap || FFrame.Raw.empty()) return std::nullopt;
    return FLastAt + FGap;
}

void TFramer::Flush(std::vector<TFrame>& out) {
    if (!FFrame.Raw.empty() && FSettings.Mode != TFrameMode::Off) {
        // The flags must be set before Emit, which copies FBad into the frame and clears it.
        if (FSettings.Mode == TFrameMode::Cobs && FCobsLeft > 0) FBad = true;
        if (FSettings.Mode == TFrameMode::Slip && FEscape) FBad = true;
        Emit(kFrameUnfinished, out);
    }
    FContinues = false;
    // The next chunk is then not measured against a time from before the flush. The count of empty
    // frames is kept.
    FHaveLast = false;
    FState = 0;
    FEscape = false;
    FCobsLeft = 0;
    FCobsZero = false;
    FBad = false;
}
