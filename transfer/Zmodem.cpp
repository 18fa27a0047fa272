/*
 * Implements ZMODEM: header and subpacket encoding, the readers that undo it byte by byte, and the
 * sending and receiving state machines above them. Incoming bytes pass through a THeaderReader
 * until a header announces a subpacket; the receiver then hands them to a TSubpacketReader until
 * that reports good or bad. Both machines advance on headers and on ticks, and a file offset is
 * their common measure: ZRPOS says where data must start, ZACK how far it arrived, ZEOF where it
 * ended. Every wait has a time-out that repeats the last request, with a retry count that ends the
 * attempt.
 */
#include "transfer/Zmodem.h"

#include <array>
#include <charconv>

#include "transfer/Crc.h"

namespace zmodem {

// Low byte first, the reverse of PositionHeader: bytes 00 04 00 00 give 1024. The top byte is
// widened to unsigned before the shift, since a byte of 0x80 or more shifted by 24 would not fit
// an int.
std::uint32_t THeader::Position() const {
    return P[0] | (P[1] << 8) | (P[2] << 16) | (static_cast<std::uint32_t>(P[3]) << 24);
}

// Offsets are cut to 32 bits here, because a header has four bytes for them. Headers that carry no
// position, such as ZRQINIT and ZFIN, are built with 0.
THeader PositionHeader(std::uint8_t type, std::uint32_t pos) {
    THeader h;
    h.Type = type;
    for (int i = 0; i < 4; ++i) h.P[i] = static_cast<std::uint8_t>(pos >> (8 * i));
    return h;
}

namespace {

// The five bytes both header forms are checked over: the type, then P[0] to P[3].
std::string Raw(const THeader& h) {
    std::string s(1, static_cast<char>(h.Type));
    for (auto b : h.P) s += static_cast<char>(b);
    return s;
}

void Hex(std::uint8_t b, std::string& out) {
    static const char* digits = "0123456789abcdef";
    out += digits[b >> 4];
    out += digits[b & 15];
}

// Takes lower-case digits alone, matching what Hex writes. The -1 for anything else is what makes
// THeaderReader drop a hex header that was broken off.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The check of covered, then of `end` when it is not 0 (a subpacket's
// frame end), appended to raw: CRC-32 low byte first, CRC-16 high byte first.
void AppendCrc(std::string_view covered, bool crc32, std::string& raw, char end = 0) {
    // An empty tail leaves the check over covered alone, so headers and subpackets share this
    // function; 0 can mean "no end" because the frame ends are printable characters.
    const std::string_view tail(&end, end != 0 ? 1 : 0);
    if (crc32) {
        // The sum is complete before the first byte is appended, so covered may be a view of raw
        // itself, as in BinaryHeader: growing raw may move its storage, but the view is no longer
        // read by then.
        const std::uint32_t crc = ~Crc32Update(tail, Crc32Update(covered, 0xFFFFFFFFu));
        for (int i = 0; i < 4; ++i) raw += static_cast<char>(crc >> (8 * i));
    } else {
        const std::uint16_t crc = Crc16Xmodem(tail, Crc16Xmodem(covered));
        raw += static_cast<char>(crc >> 8);
        raw += static_cast<char>(crc & 0xFF);
    }
}

// How Escape treats a byte: sent as it is, always escaped (ZDLE, DLE, XON,
// XOFF and their high-bit forms), escaped after '@' (CR, Telenet's escape),
// or escaped only when the receiver asks for all control bytes (ESCCTL).
enum EEscape : std::uint8_t { kPlain, kAlways, kAfterAt, kControl };

// Clearing the high bit first gives a byte and its high-bit twin the same class: 0x91 becomes 0x11
// and is always escaped like XON. CR needs its own case, or it would fall under kControl, the
// class of the remaining bytes 0x00-0x1F and 0x80-0x9F. 0x7F and 0xFF count as plain.
constexpr std::array<std::uint8_t, 256> MakeEscapeTable() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned u = 0; u < 256; ++u) {
        switch (u & 0x7F) {
            case 0x18:  // ZDLE
            case 0x10:  // DLE
            case 0x11:  // XON
            case 0x13:  // XOFF
                t[u] = kAlways;
                break;
            case 0x0D:
                t[u] = kAfterAt;
                break;
            default:
                t[u] = (u & 0x60) == 0 ? kControl : kPlain;
        }
    }
    return t;
}

constexpr auto kEscape = MakeEscapeTable();

}  // namespace

// Appends in to out with ZDLE escapes. The caller's last holds the latest byte before escaping and
// carries over between calls, so a CR at the start of one piece is still judged by the '@' that
// ended the piece before.
void Escape(std::string_view in, std::string& out, bool escapeAll, char& last) {
    // Runs of plain bytes go out in one append; the table decides the rest.
    const char* p = in.data();
    const char* const end = p + in.size();
    while (p != end) {
        const char* run = p;
        if (escapeAll) {
            while (p != end && kEscape[static_cast<unsigned char>(*p)] == kPlain) ++p;
        } else {
            // Without escapeAll, kControl bytes belong to the run as well, so the loop stops just
            // at bytes that must be escaped or may have to be.
            while (p != end && kEscape[static_cast<unsigned char>(*p)] != kAlways &&
                   kEscape[static_cast<unsigned char>(*p)] != kAfterAt) {
                ++p;
            }
        }
        if (p != run) {
            out.append(run, p);
            last = p[-1];
        }
        if (p == end) break;
        const auto u = static_cast<unsigned char>(*p);
        const std::uint8_t kind = kEscape[u];
        // Without escapeAll a byte that gets here is kAlways or kAfterAt, so the test of last
        // decides for CR alone: "@\r" goes out as '@', ZDLE, 'M' (0x0D ^ 0x40 = 0x4D), while "a\r"
        // stays as it is.
        const bool esc = kind == kAlways || escapeAll || (last & 0x7F) == '@';
        if (esc) {
            out += ZDLE;
            out += static_cast<char>(u ^ 0x40);
        } else {
            out += *p;
        }
        last = *p;
        ++p;
    }
}

// The printable form, used for the handshake and for everything the receiver sends. Type, four
// bytes and CRC-16 make 14 hex digits; position 1024 shows in them as 00040000. No byte needs an
// escape, so it works before the two ends have agreed on anything.
std::string HexHeader(const THeader& h) {
    std::string out = {ZPAD, ZPAD, ZDLE, ZHEX};
    const std::string raw = Raw(h);
    for (char c : raw) Hex(static_cast<std::uint8_t>(c), out);
    const std::uint16_t crc = Crc16Xmodem(raw);
    Hex(static_cast<std::uint8_t>(crc >> 8), out);
    Hex(static_cast<std::uint8_t>(crc & 0xFF), out);
    out += "\r\x8a";
    // The XON restarts a far end that a stray XOFF has stopped. ZFIN and ZACK go without it.
    if (h.Type != ZFIN && h.Type != ZACK) out += '\x11';
    return out;
}

// The form for the sender's ZFILE, ZDATA and ZEOF. The check is appended before escaping, so its
// bytes are escaped too; the leading ZPAD, ZDLE and format byte must stay bare, since the reader
// finds the header by them.
std::string BinaryHeader(const THeader& h, bool crc32, bool escapeAll) {
    std::string out = {ZPAD, ZDLE, crc32 ? ZBIN32 : ZBIN};
    std::string raw = Raw(h);
    AppendCrc(raw, crc32, raw);
    char last = 0;
    Escape(raw, out, escapeAll, last);
    return out;
}

// Layout: escaped data, ZDLE, the frame end, escaped check. The end stays outside Escape, because
// a bare ZDLE before it is what tells the reader that the data is over, yet the check covers it,
// so a damaged end is noticed as well.
std::string Subpacket(std::string_view data, char end, bool crc32, bool escapeAll) {
    std::string out;
    // Room for one escape in eight data bytes plus the end and check: 1164 for 1024 bytes. It
    // merely saves reallocations; data with more escapes grows the string.
    out.reserve(data.size() + data.size() / 8 + 12);
    char last = 0;
    Escape(data, out, escapeAll, last);
    out += ZDLE;
    out += end;
    std::string crc;
    AppendCrc(data, crc32, crc, end);
    Escape(crc, out, escapeAll, last);
    return out;
}

// Returns true, with h filled, on the byte that completes a header with a matching check. Anything
// else, including a bad check, drops back to seeking without a report, so a lost header shows up
// to the callers as silence and is recovered by their time-outs.
bool THeaderReader::Feed(unsigned char c, THeader& h) {
    // ZDLE is the same byte as CAN, so a run of them is how the far end cancels. The run is
    // counted before the state is looked at, which lets a cancel be noticed in the middle of a
    // header too.
    if (c == static_cast<unsigned char>(ZDLE)) {
        ++FCans;
    } else {
        FCans = 0;
    }
    switch (FState) {
        case EState::Seek:
            if (c == ZPAD) FState = EState::Pad;
            return false;
        case EState::Pad:
            // Hex headers start with two ZPADs and binary ones with one; staying here on a repeat
            // accepts both, and any longer run.
            if (c == ZPAD) return false;
            FState = c == static_cast<unsigned char>(ZDLE) ? EState::Zdle : EState::Seek;
            return false;
        case EState::Zdle:
            FBuf.clear();
            FEscape = false;
            if (c == ZHEX) {
                FState = EState::Hex;
                FLastBinary = false;
            } else if (c == ZBIN || c == ZBIN32) {
                FBin32 = c == ZBIN32;
                FLastBinary = true;
                FState = EState::Bin;
            } else {
                // A ZPAD where it does not belong may open the next header, so it leads to Pad and
                // not Seek; otherwise that header would be lost with the broken one.
                FState = c == ZPAD ? EState::Pad : EState::Seek;
            }
            return false;
        case EState::Hex: {
            if (HexValue(static_cast<char>(c)) < 0) {
                FState = c == ZPAD ? EState::Pad : EState::Seek;
                return false;
            }
            FBuf += static_cast<char>(c);
            // Seven bytes at two digits each: the type, four position bytes and the CRC-16, high
            // byte first.
            if (FBuf.size() < 14) return false;
            FState = EState::Seek;
            std::string raw;
            for (std::size_t i = 0; i < 14; i += 2) {
                raw += static_cast<char>(HexValue(FBuf[i]) * 16 + HexValue(FBuf[i + 1]));
            }
            const std::uint16_t crc = static_cast<std::uint16_t>(
                (static_cast<unsigned char>(raw[5]) << 8) | static_cast<unsigned char>(raw[6]));
            if (Crc16Xmodem(std::string_view(raw).substr(0, 5)) != crc) return false;
            h.Type = static_cast<std::uint8_t>(raw[0]);
            for (int i = 0; i < 4; ++i) h.P[i] = static_cast<std::uint8_t>(raw[1 + i]);
            return true;
        }
        case EState::Bin: {
            // The writer always escapes XON and XOFF, so a bare one was put in by flow control on
            // the way and is not part of the header.
            if ((c & 0x7F) == 0x11 || (c & 0x7F) == 0x13) return false;
            if (FEscape) {
                FEscape = false;
                // ZDLE 'l' and ZDLE 'm' stand for 0x7F and 0xFF. Escape never writes them, but
                // other senders may. A further escape is valid if flipping 0x40 gives a control
                // byte: 'X' (0x58) becomes 0x18. What is left ends the header.
                if (c == 'l') {
                    c = 0x7F;
                } else if (c == 'm') {
                    c = 0xFF;
                } else if ((c & 0x60) == 0x40) {
                    c ^= 0x40;
                } else {
                    FState = EState::Seek;
                    return false;
                }
            } else if (c == static_cast<unsigned char>(ZDLE)) {
                FEscape = true;
                return false;
            }
            FBuf += static_cast<char>(c);
            // Type and position take 5 bytes, the check 4 more with CRC-32 or 2 with CRC-16. They
            // are counted after unescaping, so the length on the line varies.
            const std::size_t need = FBin32 ? 9 : 7;
            if (FBuf.size() < need) return false;
            FState = EState::Seek;
            std::string check;
            AppendCrc(std::string_view(FBuf).substr(0, 5), FBin32, check);
            if (FBuf.compare(5, std::string::npos, check) != 0) return false;
            h.Type = static_cast<std::uint8_t>(FBuf[0]);
            for (int i = 0; i < 4; ++i) h.P[i] = static_cast<std::uint8_t>(FBuf[1 + i]);
            return true;
        }
    }
    return false;
}

// Must come before each subpacket: End and Data keep the last one's values until then, and a
// leftover FEnd would make new data be read as check bytes. References taken from Data see it
// emptied here.
void TSubpacketReader::Begin(bool crc32) {
    FCrc32 = crc32;
    FEscape = false;
    FEnd = 0;
    FCans = 0;
    FData.clear();
    FCrc.clear();
}

// Takes one byte: data while FEnd is 0, check bytes after it. More means the subpacket goes on;
// Good and Bad both end it, and Begin is needed before the next.
TSubpacketReader::EResult TSubpacketReader::Feed(unsigned char c) {
    FCans = c == static_cast<unsigned char>(ZDLE) ? FCans + 1 : 0;
    if (!FEscape && ((c & 0x7F) == 0x11 || (c & 0x7F) == 0x13)) return EResult::More;
    if (!FEscape && c == static_cast<unsigned char>(ZDLE)) {
        FEscape = true;
        return EResult::More;
    }
    if (FEscape) {
        FEscape = false;
        // The frame ends lie outside the range that escaped control bytes use, so they cannot be
        // mistaken for one. Once FEnd is set they are not accepted again: an escape among the
        // check bytes has to stand for a byte.
        if (FEnd == 0 && (c == ZCRCE || c == ZCRCG || c == ZCRCQ || c == ZCRCW)) {
            FEnd = static_cast<char>(c);
            return EResult::More;
        }
        if (c == 'l') {
            c = 0x7F;
        } else if (c == 'm') {
            c = 0xFF;
        } else if ((c & 0x60) == 0x40) {
            c ^= 0x40;
        } else {
            return EResult::Bad;
        }
    }
    if (FEnd == 0) {
        // The bound keeps a stream whose frame end was lost from growing FData without limit.
        // Exactly 8192 bytes pass; the next data byte makes the subpacket Bad.
        if (FData.size() >= 8192) return EResult::Bad;
        FData += static_cast<char>(c);
        return EResult::More;
    }
    FCrc += static_cast<char>(c);
    if (FCrc.size() < (FCrc32 ? 4u : 2u)) return EResult::More;
    std::string want;
    AppendCrc(FData, FCrc32, want, FEnd);
    return want == FCrc ? EResult::Good : EResult::Bad;
}

// Sets used to the bytes consumed, which may be fewer than given: it stops right after the byte
// that ends the subpacket or completes a cancel, so the caller can read what follows as a header
// or as the next subpacket.
TSubpacketReader::EResult TSubpacketReader::Feed(std::string_view bytes, std::size_t& used) {
    // Data bytes that need no second look (no ZDLE, no XON/XOFF) are taken
    // as a run; the rest byte by byte, as Feed(c) does.
    const auto quiet = [](unsigned char c) {
        return c != static_cast<unsigned char>(ZDLE) && (c & 0x7F) != 0x11 && (c & 0x7F) != 0x13;
    };
    used = 0;
    while (used < bytes.size()) {
        if (!FEscape && FEnd == 0) {
            std::size_t n = used;
            // With FData full, room is 0 and no run is taken; the next byte goes to Feed(c), which
            // still accepts a frame end but answers Bad to more data. Both paths thus keep the
            // same limit.
            const std::size_t room = 8192 - std::min<std::size_t>(8192, FData.size());
            const std::size_t stop = used + std::min(room, bytes.size() - used);
            while (n < stop && quiet(static_cast<unsigned char>(bytes[n]))) ++n;
            if (n != used) {
                FData.append(bytes.data() + used, n - used);
                FCans = 0;
                used = n;
                continue;
            }
        }
        const EResult r = Feed(static_cast<unsigned char>(bytes[used++]));
        if (r != EResult::More || Cancelled()) return r;
    }
    return EResult::More;
}

}  // namespace zmodem

using namespace zmodem;

namespace {
constexpr std::size_t kSubpacket = 1024;
constexpr std::size_t kWindow = 16384;
}  // namespace

TZmodemSender::TZmodemSender(TTransferSource& source, TTransferLimits limits) : FSource(source) {
    FLimits = limits;
}

std::string TZmodemSender::Bin(const THeader& h) const {
    return BinaryHeader(h, FCrc32, FEscapeAll);
}

// "rz\r" starts a receiver if the far end is at a shell prompt; the ZRQINIT after it asks a
// running one for its ZRINIT.
void TZmodemSender::Start(std::uint32_t now) {
    Begin(now);
    FStartAt = now;
    FSince = now;
    Send("rz\r");
    Send(HexHeader(PositionHeader(ZRQINIT, 0)));
}

void TZmodemSender::OnReceive(std::string_view bytes, std::uint32_t now) {
    THeader h;
    for (char c : bytes) {
        if (Done()) return;
        if (FReader.Feed(static_cast<unsigned char>(c), h)) OnHeader(h, now);
        if (FReader.Cancelled()) {
            Fail("Cancelled by the far end.", false, now);
            return;
        }
    }
    // Stream runs once after the whole batch, so ACKs in it open the window together before more
    // data is queued.
    if (FStep == EStep::Streaming) Stream(now);
}

// A cancel or a write error ends the transfer in any step. Other headers count only in a step that
// expects them; a late or repeated one falls through unanswered.
void TZmodemSender::OnHeader(const THeader& h, std::uint32_t now) {
    if (h.Type == ZCAN || h.Type == ZABORT) {
        Fail("Cancelled by the far end.", false, now);
        return;
    }
    if (h.Type == ZFERR) {
        Fail("The receiver could not write the file.", true, now);
        return;
    }
    switch (FStep) {
        case EStep::WaitInit:
            if (h.Type == ZRINIT) {
                FCrc32 = (h.Flags() & CANFC32) != 0;
                FEscapeAll = (h.Flags() & ESCCTL) != 0;
                // 0 means the receiver can take a stream without pause; any other value makes
                // Stream end a frame with ZCRCW after that many bytes and wait for the ZACK.
                FRxBuffer = h.BufferSize();
                std::string variant = FCrc32 ? "CRC-32" : "CRC-16";
                if (FRxBuffer != 0)
                    variant += ", frames of " + std::to_string(FRxBuffer) + " bytes";
                if (FWindow != 0) variant += ", window " + std::to_string(FWindow) + " bytes";
                Emit(ETransferEvent::Started, 0, "ZMODEM (" + variant + ")");
                NextFile(now);
            }
            break;
        case EStep::WaitPos:
            if (h.Type == ZRPOS) {
                // Not 0 when the receiver resumes a partial file. Everything before this position
                // counts as acknowledged and as already reached, so it enters neither the bytes
                // sent nor the retried blocks.
                FFirstPos = h.Position();
                FHighest = FFirstPos;
                FAcked = FFirstPos;
                FLastAsk = FFirstPos;
                StartData(h.Position(), now);
            } else if (h.Type == ZSKIP) {
                Emit(ETransferEvent::FileClosed, 0, "Skipped by the far end.", FInfo);
                ++FFile;
                NextFile(now);
            } else if (h.Type == ZNAK || (h.Type == ZRINIT && TicksSince(FSince, now) >= 1000)) {
                // A ZRINIT right after our ZFILE answers our ZRQINIT, not the file.
                Again(h.Type == ZNAK ? "ZNAK" : "ZFILE not seen", now);
            }
            break;
        case EStep::Streaming:
        case EStep::WaitEofAnswer:
            if (h.Type == ZRPOS) {
                const std::uint32_t pos = h.Position();
                // A receiver may ask again for pieces of the old stream still
                // on their way: a repeat of the position we went back to
                // within a second of the last counted retry goes back again
                // but is not counted, so a line that spoils every attempt
                // still ends after RetryLimit seconds or more.
                const bool echo = pos == FLastPos && TicksSince(FRestartAt, now) < 1000;
                if (!echo) {
                    // Retries count while the receiver gets no further.
                    FRetries = (FLastPos == UINT64_MAX || pos > FLastPos) ? 1 : FRetries + 1;
                    FRestartAt = now;
                }
                if (FRetries > FLimits.RetryLimit) {
                    Fail("Failed after " + std::to_string(FLimits.RetryLimit) +
                             " retries at offset " + std::to_string(pos) + ": data refused.",
                         true, now);
                    return;
                }
                if (!echo) Emit(ETransferEvent::Retry, pos, "ZRPOS");
                // The receiver holds everything before the position it asks for.
                if (pos > FAcked) FAcked = pos;
                StartData(pos, now);
            } else if (h.Type == ZACK) {
                const std::uint32_t pos = h.Position();
                // Positions outside FAcked to FOffset belong to an older stream. With FAcked 4096
                // and FOffset 8192, a ZACK for 2048 is ignored, 6144 moves FAcked and clears the
                // retries, and 8192 also ends the wait after a ZCRCW.
                if (pos <= FOffset && pos >= FAcked) {
                    if (pos > FAcked) FRetries = 0;
                    FAcked = pos;
                    FSince = now;
                    if (FAwaitAck && pos == FOffset) FAwaitAck = false;
                }
            } else if (h.Type == ZRINIT && FStep == EStep::WaitEofAnswer) {
                // In WaitEofAnswer a ZRINIT means the receiver has taken the ZEOF and is ready for
                // another file. While still streaming it has no such meaning and is ignored.
                FileDone(now);
            } else if (h.Type == ZSKIP) {
                Emit(ETransferEvent::FileClosed, 0, "Skipped by the far end.", FInfo);
                ++FFile;
                NextFile(now);
            }
            break;
        case EStep::WaitFin:
            if (h.Type == ZFIN) {
                // "OO" is the protocol's sign-off. No answer follows it, so the session finishes
                // at once.
                Send("OO");
                Finish(now);
            }
            break;
    }
}

void TZmodemSender::FileDone(std::uint32_t now) {
    ++FFigures.Files;
    const auto size = static_cast<std::uint64_t>(FInfo.Size < 0 ? 0 : FInfo.Size);
    // Counts what this session carried: a file of 10000 bytes resumed at 4000 adds 6000. The min
    // keeps the unsigned difference from wrapping when the start lies beyond the size.
    FFigures.FileBytes += size - std::min(size, FFirstPos);
    Emit(ETransferEvent::FileClosed, 0, {}, FInfo);
    ++FFile;
    NextFile(now);
}

// Opens the file at FFile, so the caller must have stepped that index on. Past the last file it
// starts the closing ZFIN handshake. A file that cannot be opened ends the whole session, not just
// its own turn.
void TZmodemSender::NextFile(std::uint32_t now) {
    FRetries = 0;
    FSince = now;
    FLastPos = UINT64_MAX;
    if (FFile >= FSource.Count()) {
        FStep = EStep::WaitFin;
        Send(HexHeader(PositionHeader(ZFIN, 0)));
        return;
    }
    if (const std::string err = FSource.Open(FFile); !err.empty()) {
        Fail(err, true, now);
        return;
    }
    FInfo = FSource.Info(FFile);
    Emit(ETransferEvent::FileOpened, 0, {}, FInfo);
    SendFileHeader(now);
}

void TZmodemSender::SendFileHeader(std::uint32_t now) {
    THeader h;
    h.Type = ZFILE;
    h.P[3] = FResume ? ZCRESUM : ZCBIN;  // ZF0: binary, no conversion (or resume)
    // For "a.txt" of 1024 bytes with MTime 8, the last file of the batch, this builds a.txt NUL
    // 1024 10 100644 0 1 NUL: size in decimal, time in octal, then mode, serial number and files
    // left. An unknown size or time goes out as 0.
    std::string info = FInfo.Name;
    info += '\0';
    info += std::to_string(FInfo.Size < 0 ? 0 : FInfo.Size);
    char oct[24];
    auto r = std::to_chars(oct, oct + sizeof oct, FInfo.MTime > 0 ? FInfo.MTime : 0, 8);
    info += ' ';
    info.append(oct, r.ptr);
    info += " 100644 0 " + std::to_string(FSource.Count() - FFile);
    info += '\0';
    Send(Bin(h));
    // ZCRCW ends the frame and makes the sender wait: no data may leave until ZRPOS names the
    // offset to start at.
    Send(Subpacket(info, ZCRCW, FCrc32, FEscapeAll));
    FStep = EStep::WaitPos;
    FSince = now;
}

// Moves the stream to pos and opens a new ZDATA frame there. FAcked, FHighest and FRetries stay
// untouched: the callers decide what counts as a retry, and FHighest must survive for repeated
// blocks to be recognised.
void TZmodemSender::StartData(std::uint32_t pos, std::uint32_t now) {
    FLastPos = pos;
    FOffset = pos;
    FSince = now;
    FAwaitAck = false;
    FLastAsk = pos;
    FStep = EStep::Streaming;
    FNewFrame = true;
    Stream(now);
}

// Two reasons to hold back: a frame that ended with ZCRCW, or a full window of unacknowledged
// bytes. With a window of 65536 and FAcked at 10000, sending stops once FOffset reaches 75536.
bool TZmodemSender::WaitingForAck() const {
    return FAwaitAck || (FWindow != 0 && FOffset >= FAcked + FWindow);
}

// Queues subpackets until about kWindow bytes wait for the line, an ACK is due or the file ends.
// It stops early instead of queuing the whole file, so a ZRPOS finds little old data ahead of the
// new; OnReceive and OnTick call it again to go on.
void TZmodemSender::Stream(std::uint32_t now) {
    while (FStep == EStep::Streaming && PendingOutput() < kWindow && !WaitingForAck()) {
        if (FNewFrame) {
            FNewFrame = false;
            FFrameBytes = 0;
            Send(Bin(PositionHeader(ZDATA, static_cast<std::uint32_t>(FOffset))));
        }
        std::size_t n = kSubpacket;
        if (FRxBuffer != 0) {
            // Keeps the frame within the receiver's buffer: with 2500 bytes the subpackets are
            // 1024, 1024 and 452, and the third ends the frame with ZCRCW.
            n = static_cast<std::size_t>(std::min<std::uint64_t>(n, FRxBuffer - FFrameBytes));
        }
        std::string data;
        if (const std::string err = ReadAnnounced(FSource, FInfo, FOffset, n, data); !err.empty()) {
            Fail(err, true, now);
            return;
        }
        // With a known size, 1500 bytes go as 1024 and 476, the second being last; an empty file
        // still sends one empty subpacket. With no size, a read shorter than asked marks the end.
        const bool last = FInfo.Size >= 0
                              ? FOffset + data.size() >= static_cast<std::uint64_t>(FInfo.Size)
                              : data.size() < n;
        // ZCRCG: more follows, no answer wanted. The end of the file is tested first, since ZCRCE
        // closes the frame and ZEOF must follow it. ZCRCQ asks for a ZACK without stopping, each
        // quarter of the window, so that ACKs can arrive before the window is full.
        char end = ZCRCG;
        if (last) {
            end = ZCRCE;
        } else if (FRxBuffer != 0 && FFrameBytes + data.size() >= FRxBuffer) {
            end = ZCRCW;
        } else if (FWindow != 0 && FOffset + data.size() >= FLastAsk + FWindow / 4) {
            end = ZCRCQ;
        }
        // Blocks below the furthest point reached go out again.
        const bool again = FOffset < FHighest;
        if (again) ++FFigures.RetriedBlocks;
        SendBlock(Subpacket(data, end, FCrc32, FEscapeAll), now, 0, false, !again);
        FOffset += data.size();
        FFrameBytes += data.size();
        FHighest = std::max(FHighest, FOffset);
        ++FFigures.Blocks;
        Emit(ETransferEvent::BlockSent, FOffset);
        if (end == ZCRCQ) FLastAsk = FOffset;
        if (end == ZCRCW) {
            FAwaitAck = true;
            FNewFrame = true;
            FSince = now;
        }
        if (last) {
            if (const std::string note = GrowthNote(FSource, FInfo); !note.empty()) {
                Emit(ETransferEvent::Note, 0, note);
            }
            // Carries the final offset, which the receiver compares with its own to see whether
            // data is missing.
            Send(Bin(PositionHeader(ZEOF, static_cast<std::uint32_t>(FOffset))));
            FStep = EStep::WaitEofAnswer;
            FSince = now;
        }
    }
}

// Repeats whatever the current step is waiting on and counts it, or gives up past RetryLimit.
// FSince starts anew, so each attempt gets a full time-out.
void TZmodemSender::Again(const std::string& reason, std::uint32_t now) {
    ++FRetries;
    // The fourth unanswered ZFIN ends as a success, since the files are already through. A
    // RetryLimit below 3 is reached sooner and fails below.
    if (FStep == EStep::WaitFin && FRetries > 3) {
        // Every file was acknowledged; only the closing handshake is missing.
        Emit(ETransferEvent::Note, 0,
             "The receiver did not answer the end of the session; every file was acknowledged.");
        Send("OO");
        Finish(now);
        return;
    }
    // While streaming, FOffset runs ahead of what the receiver has confirmed, so the retry is
    // reported, and restarted, at FAcked.
    const std::uint64_t at = FStep == EStep::Streaming ? FAcked : FOffset;
    if (FRetries > FLimits.RetryLimit) {
        Fail("Failed after " + std::to_string(FLimits.RetryLimit) + " retries at offset " +
                 std::to_string(at) + ": " + reason + ".",
             true, now);
        return;
    }
    Emit(ETransferEvent::Retry, at, reason);
    FSince = now;
    if (FStep != EStep::Streaming) ++FFigures.RetriedBlocks;  // re-sent data counts itself
    switch (FStep) {
        case EStep::WaitInit:
            Send(HexHeader(PositionHeader(ZRQINIT, 0)));
            break;
        case EStep::WaitPos:
            SendFileHeader(now);
            break;
        case EStep::WaitEofAnswer:
            Send(Bin(PositionHeader(ZEOF, static_cast<std::uint32_t>(FOffset))));
            break;
        case EStep::WaitFin:
            Send(HexHeader(PositionHeader(ZFIN, 0)));
            break;
        case EStep::Streaming:
            // No acknowledgement: the data again from the last one.
            StartData(static_cast<std::uint32_t>(FAcked), now);
            break;
    }
}

void TZmodemSender::OnTick(std::uint32_t now) {
    if (FStep == EStep::Streaming) {
        Stream(now);
        if (FStep != EStep::Streaming) return;
        // As long as data can flow no answer is owed, so the clock is held at now; the time-out
        // thus runs from the moment the sender began to wait for an ACK.
        if (!WaitingForAck()) {
            FSince = now;
        } else if (TicksSince(FSince, now) >= FLimits.BlockTimeoutMs) {
            Again("no acknowledgement", now);
        }
        return;
    }
    // FStartAt is not moved by the repeats of ZRQINIT, unlike FSince, so this limits the whole
    // wait for a receiver.
    if (FStep == EStep::WaitInit && TicksSince(FStartAt, now) >= FLimits.StartTimeoutMs) {
        Fail("No answer from the receiver within " + std::to_string(FLimits.StartTimeoutMs / 1000) +
                 " s.",
             true, now);
        return;
    }
    if (TicksSince(FSince, now) >= FLimits.BlockTimeoutMs) {
        Again("no answer", now);
    }
}

// ---- Receiver --------------------------------------------------------------

TZmodemReceiver::TZmodemReceiver(TTransferSink& sink, TTransferLimits limits) : FSink(sink) {
    FLimits = limits;
}

// Offers the receiver's abilities, and also serves as "ready for a file": it answers ZRQINIT,
// confirms a finished file and asks again when none is open. The buffer size goes low byte first,
// the flags into the last byte.
void TZmodemReceiver::SendInit() {
    THeader h;
    h.Type = ZRINIT;
    h.P[0] = static_cast<std::uint8_t>(FBufferSize & 0xFF);
    h.P[1] = static_cast<std::uint8_t>(FBufferSize >> 8);
    h.P[3] = CANFDX | CANOVIO | CANFC32;
    Send(HexHeader(h));
}

void TZmodemReceiver::Start(std::uint32_t now) {
    Begin(now);
    FStartAt = now;
    FSince = now;
    SendInit();
}

// Does nothing with no file open, so failure paths can call it freely. The event names the stored
// file if it was complete and the sink closed it without error, otherwise its ".part"; just the
// former adds to Files.
void TZmodemReceiver::CloseFile(bool complete, const std::string& why) {
    if (!FFileOpen) return;
    FFileOpen = false;
    const std::string err = FSink.Close(complete);
    TFileInfo shown = FInfo;
    shown.Name = complete && err.empty() ? FStored : FStored + ".part";
    Emit(ETransferEvent::FileClosed, 0, complete ? err : why, shown);
    if (complete && err.empty()) ++FFigures.Files;
}

void TZmodemReceiver::OnFailed(const std::string& why) {
    CloseFile(false, why);
}

// Reports a failure at FOffset and requests the data from there, or a ZFILE if no file is open.
// Example: a bad subpacket at 5120 is counted; a ZDATA for 9216 still on its way gets another
// ZRPOS for 5120, uncounted. Once ZDATA for 5120 arrives, the next failure counts again.
void TZmodemReceiver::AskAgain(const std::string& reason, std::uint32_t now, bool counts) {
    // Streamed data already on its way when we asked may fail again at the
    // same place: until the sender has started again at our position, ask
    // again but do not count it.
    const bool echo = !counts && FFileOpen && FAskedPos == FOffset && !FRestarted;
    FAskedPos = FOffset;
    FAskedAt = now;
    FRestarted = false;
    if (!echo) ++FRetries;
    if (FRetries > FLimits.RetryLimit) {
        Fail("Failed after " + std::to_string(FLimits.RetryLimit) + " retries at offset " +
                 std::to_string(FOffset) + ": " + reason + ".",
             true, now);
        return;
    }
    if (!echo) {
        ++FFigures.RetriedBlocks;
        Emit(ETransferEvent::Retry, FOffset, reason);
    }
    // Back to looking for a header: the rest of the old stream is skipped as noise until the
    // sender's new ZDATA.
    FMode = EMode::Header;
    FSince = now;
    if (FFileOpen) {
        Send(HexHeader(PositionHeader(ZRPOS, static_cast<std::uint32_t>(FOffset))));
    } else {
        SendInit();
    }
}

void TZmodemReceiver::OnReceive(std::string_view bytes, std::uint32_t now) {
    std::size_t at = 0;
    while (at < bytes.size() && !Done()) {
        // Headers are read one byte at a time because OnHeader may change FMode; the very next
        // byte then belongs to the subpacket.
        if (FMode == EMode::Header) {
            THeader h;
            if (FReader.Feed(static_cast<unsigned char>(bytes[at++]), h)) OnHeader(h, now);
            if (FReader.Cancelled()) Fail("Cancelled by the far end.", false, now);
            continue;
        }
        std::size_t used = 0;
        const auto r = FPacket.Feed(bytes.substr(at), used);
        at += used;
        if (FPacket.Cancelled()) {
            Fail("Cancelled by the far end.", false, now);
        } else if (r != TSubpacketReader::EResult::More) {
            OnSubpacket(r == TSubpacketReader::EResult::Good, now);
        }
    }
}

void TZmodemReceiver::OnHeader(const THeader& h, std::uint32_t now) {
    FSince = now;
    // A ZRQINIT does not count as the start, so a sender that keeps repeating it without getting
    // further still runs into the start time-out in OnTick.
    if (!FStarted && h.Type != ZRQINIT) {
        FStarted = true;
        Emit(ETransferEvent::Started, 0, "ZMODEM");
    }
    switch (h.Type) {
        case ZRQINIT:
            SendInit();
            break;
        case ZSINIT:
            FMode = EMode::Init;
            FPacket.Begin(FReader.Crc32());
            break;
        case ZFILE:
            // Also a repeat while the file is open (our ZRPOS was lost).
            FFileFlags = h.Flags();
            FMode = EMode::FileInfo;
            FPacket.Begin(FReader.Crc32());
            break;
        case ZDATA:
            if (!FFileOpen) break;
            // Data is appended to the file in order, so a frame for any other offset would leave a
            // gap or write bytes twice.
            if (h.Position() != FOffset) {
                AskAgain("data at the wrong position", now);
                break;
            }
            FRestarted = true;
            FMode = EMode::Data;
            FPacket.Begin(FReader.Crc32());
            break;
        case ZEOF:
            // With 5000 bytes received, a ZEOF for 5000 closes the file and one for 8000 asks for
            // the data from 5000. With no file open there is nothing left to compare, and the
            // sender just needs its ZRINIT.
            if (!FFileOpen) {
                // A repeat: our ZRINIT after the file was lost.
                SendInit();
            } else if (h.Position() == FOffset) {
                CloseFile(true, {});
                FRetries = 0;
                SendInit();
            } else if (FAskedPos != FOffset || TicksSince(FAskedAt, now) >= 1000) {
                // The sender ended without the data we need: our ZRPOS was
                // lost, or its ZDATA. A ZEOF right after we asked is old.
                AskAgain("data missing at the end of the file", now);
            }
            break;
        case ZFIN:
            // Answers with its own ZFIN and finishes without waiting for the sender's "OO".
            Send(HexHeader(PositionHeader(ZFIN, 0)));
            Finish(now);
            break;
        case ZCAN:
        case ZABORT:
            Fail("Cancelled by the far end.", false, now);
            break;
        default:
            break;
    }
}

void TZmodemReceiver::OnSubpacket(bool good, std::uint32_t now) {
    FSince = now;
    const EMode mode = FMode;
    // Set before anything else so that every early return leaves the receiver waiting for a
    // header; a frame that goes on switches back to Data at the end.
    FMode = EMode::Header;
    if (!good) {
        AskAgain("bad subpacket", now);
        return;
    }
    const std::string& d = FPacket.Data();
    if (mode == EMode::Init) {
        Send(HexHeader(PositionHeader(ZACK, 0)));
        return;
    }
    if (mode == EMode::FileInfo) {
        const auto nul = d.find('\0');
        TFileInfo info;
        // Without a NUL the whole subpacket is the name. Size is decimal and time octal; a field
        // that does not parse leaves the default in info, and whatever follows the time is not
        // read.
        info.Name = d.substr(0, nul);
        if (nul != std::string::npos) {
            std::string_view rest(d.data() + nul + 1, d.size() - nul - 1);
            std::int64_t size = 0;
            auto r = std::from_chars(rest.data(), rest.data() + rest.size(), size);
            if (r.ec == std::errc() && r.ptr != rest.data()) {
                info.Size = size;
                rest.remove_prefix(static_cast<std::size_t>(r.ptr - rest.data()));
                while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
                std::int64_t mtime = 0;
                r = std::from_chars(rest.data(), rest.data() + rest.size(), mtime, 8);
                if (r.ec == std::errc() && r.ptr != rest.data() && mtime > 0) info.MTime = mtime;
            }
        }
        std::string safe, note;
        // A name that cannot be used fails the transfer. From here on the cleaned name is the one
        // compared, so a repeated ZFILE is recognised even if cleaning changed it.
        if (const std::string err = SafeReceivedName(info.Name, safe, note); !err.empty()) {
            Fail(err, true, now);
            return;
        }
        if (FQuestionOpen) {
            // The sender repeats its ZFILE while the question about it is
            // open: it gets its answer once the owner answered. A sender that
            // went on to another file has given this one up.
            if (safe == FQuestionFile.Name) return;
            FQuestionOpen = false;
        }
        if (safe == FSkipped) {
            // A repeat of the file we skipped is not asked about again: one
            // that crossed our ZSKIP (within a second) is old and gets no
            // answer (a second ZSKIP would skip the sender's next file); a
            // later one means the sender missed it.
            if (TicksSince(FSkippedAt, now) >= 1000) Send(HexHeader(PositionHeader(ZSKIP, 0)));
            return;
        }
        FSkipped.clear();
        if (FFileOpen) {
            if (safe == FInfo.Name) {
                // The same file again: our ZRPOS did not arrive.
                Send(HexHeader(PositionHeader(ZRPOS, static_cast<std::uint32_t>(FOffset))));
                return;
            }
            CloseFile(false, "The sender went on to another file before this one ended.");
        }
        if (!note.empty()) Emit(ETransferEvent::Note, 0, note);
        info.Name = safe;
        if (FSink.Existing() == EExistingFile::Ask) {
            // A partial file is what resuming continues: no question then.
            const ETaken taken = FSink.Taken(safe);
            if (taken == ETaken::File || (taken == ETaken::Part && FFileFlags != ZCRESUM)) {
                // Returns with the ZFILE unanswered, which holds the sender until OnAnswer sends
                // ZRPOS or ZSKIP. info is kept because the subpacket it came from will be
                // overwritten by repeats.
                FQuestionOpen = true;
                FQuestionFile = info;
                FQuestionAt = now;
                Emit(ETransferEvent::Question, 0, TakenText(safe, taken), info);
                return;
            }
        }
        TakeFile(info, FSink.Existing(), now);
        return;
    }
    // Data.
    if (const std::string err = FSink.Write(d); !err.empty()) {
        Fail(err, true, now);
        return;
    }
    FOffset += d.size();
    FFigures.FileBytes += d.size();
    ++FFigures.Blocks;
    // Good data proves progress, so RetryLimit applies to failures in a row at one place and not
    // to the whole file.
    FRetries = 0;
    Emit(ETransferEvent::BlockReceived, FOffset);
    const char end = FPacket.End();
    if (end == ZCRCW || end == ZCRCQ) {
        Send(HexHeader(PositionHeader(ZACK, static_cast<std::uint32_t>(FOffset))));
    }
    // ZCRCG and ZCRCQ mean another subpacket follows with no header between, checked the same way.
    // Begin empties the buffer d refers to, so it has to come after the last use of d. After ZCRCE
    // and ZCRCW a header comes next.
    if (end == ZCRCG || end == ZCRCQ) {
        FMode = EMode::Data;
        FPacket.Begin(FPacket.Crc32Mode());
    }
}

// Opens or resumes the file and answers its ZFILE with ZRPOS. If 4000 bytes were kept from before,
// have is 4000 and the sender starts there.
void TZmodemReceiver::TakeFile(const TFileInfo& info, EExistingFile rule, std::uint32_t now) {
    std::uint64_t have = 0;
    // Resuming continues a partial file; an answer (replace, keep both)
    // starts the file anew.
    const std::string err = FFileFlags == ZCRESUM && rule == FSink.Existing()
                                ? FSink.Resume(info, FStored, have)
                                : FSink.OpenWith(info, rule, FStored);
    if (!err.empty()) {
        // The sink refused this file (it exists, say): skip it, go on.
        Emit(ETransferEvent::Note, 0, err);
        // ZSKIP gives up this file and keeps the batch going. Remembering the name stops a
        // repeated ZFILE from being tried again.
        Send(HexHeader(PositionHeader(ZSKIP, 0)));
        FSkipped = info.Name;
        FSkippedAt = now;
        return;
    }
    FInfo = info;
    FFileOpen = true;
    FOffset = have;
    FRetries = 0;
    // No real offset matches this value, so the first failure in the new file is counted and not
    // taken for an echo of the previous one.
    FAskedPos = UINT64_MAX;
    TFileInfo shown = info;
    shown.Name = FStored;
    Emit(ETransferEvent::FileOpened, 0, {}, shown);
    if (have != 0) {
        Emit(ETransferEvent::Note, 0,
             "Resuming \"" + FStored + "\" after the " + std::to_string(have) +
                 " bytes kept from before.");
    }
    Send(HexHeader(PositionHeader(ZRPOS, static_cast<std::uint32_t>(FOffset))));
}

// Settles the ZFILE held back in OnSubpacket. FSince restarts, or the time spent on the question
// would count as silence from the sender. Ask is no decision, so as an answer it skips the file
// like Refuse.
void TZmodemReceiver::OnAnswer(EExistingFile answer, std::uint32_t now) {
    FQuestionOpen = false;
    FSince = now;
    if (answer == EExistingFile::Refuse || answer == EExistingFile::Ask) {
        Emit(ETransferEvent::Note, 0,
             "Skipped \"" + FQuestionFile.Name + "\": the file in the folder is kept.");
        Send(HexHeader(PositionHeader(ZSKIP, 0)));
        FSkipped = FQuestionFile.Name;
        FSkippedAt = now;
        return;
    }
    TakeFile(FQuestionFile, answer, now);
}

void TZmodemReceiver::OnTick(std::uint32_t now) {
    // Comes before the other time-outs and returns, so a slow owner costs no retries. No answer in
    // time keeps the existing file and skips the new one.
    if (FQuestionOpen) {
        // The sender waits for the answer to its ZFILE; only the owner is late.
        if (TicksSince(FQuestionAt, now) >= FLimits.AnswerTimeoutMs) {
            Emit(ETransferEvent::Note, 0,
                 "No answer about \"" + FQuestionFile.Name + "\" within " +
                     std::to_string(FLimits.AnswerTimeoutMs / 1000) + " s.");
            OnAnswer(EExistingFile::Refuse, now);
        }
        return;
    }
    if (!FStarted) {
        if (TicksSince(FStartAt, now) >= FLimits.StartTimeoutMs) {
            Fail("No answer from the sender within " +
                     std::to_string(FLimits.StartTimeoutMs / 1000) + " s.",
                 true, now);
        } else if (TicksSince(FSince, now) >= 3000) {
            FSince = now;
            SendInit();
        }
        return;
    }
    if (TicksSince(FSince, now) >= FLimits.BlockTimeoutMs) {
        const bool inPacket = FMode == EMode::Data && !FPacket.Data().empty();
        // Counts even at an unchanged offset: silence is not old data on its way, and uncounted it
        // could go on for ever.
        AskAgain(inPacket ? "subpacket cut short" : "no data", now, true);
    }
}
