// The framer against the rule of frames/Framer.h: the frames of a timed
// stream do not depend on how it was split into chunks. One timed stream of
// bursts (bytes back to back at the line's character rate, a silence before
// each) is fed three ways: each burst as one chunk; every burst cut into
// random pieces, each given at its own last byte's arrival time, with ticks
// put in the silences; and byte by byte. All three must give the same frames
// (raw bytes, payload, flags, times). Also: no frame holds more than the
// maximum length, only a cut frame reaches it by a cut, and for the modes
// that drop nothing the frames' raw bytes put together are the stream; a
// whole SLIP or COBS frame decodes as SlipDecode or CobsDecode does.
//
// In the idle-gap modes the framer may also end frames at whole Modbus RTU
// frames; bursts are then often shaped as Modbus frames with their CRC, so
// those ends are met (back to back too), and the same rule holds.
//
// Input: mode byte (its top bit: Modbus ends), maximum length byte, mode
// parameters, line byte, then bursts: length byte (its top bit: a Modbus
// frame of that body), silence (signed 16 bits, in quarter character times
// or 10 microseconds when the baud rate is unknown), bytes, cut mask byte.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "frames/Checks.h"
#include "frames/Framer.h"
#include "frames/SlipCobs.h"

namespace {

using std::chrono::nanoseconds;

struct TStep {
    std::string Bytes;  // empty: a tick
    nanoseconds At;
};

std::vector<TFrame> Run(const TFramerSettings& s, const std::vector<TStep>& steps) {
    TFramer framer(s);
    std::vector<TFrame> out;
    for (const TStep& step : steps) {
        if (step.Bytes.empty()) {
            framer.Tick(step.At, out);
        } else {
            framer.Feed(step.Bytes, step.At, out);
        }
        FUZZ_CHECK(framer.PendingBytes() <= s.MaxLength);
    }
    framer.Flush(out);
    return out;
}

bool Same(const std::vector<TFrame>& a, const std::vector<TFrame>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].Raw != b[i].Raw || a[i].Payload != b[i].Payload || a[i].Flags != b[i].Flags ||
            a[i].First != b[i].First || a[i].Last != b[i].Last) {
            return false;
        }
    }
    return true;
}

// The burst made a Modbus RTU frame of one of the layouts the framer knows,
// with its CRC: the function from the second byte, the size fitted to it.
void ShapeModbus(std::string& b) {
    static const unsigned char kFunctions[] = {0x03, 0x06, 0x10, 0x83, 0x01, 0x0F};
    b.resize(std::max<std::size_t>(b.size(), 8), '\x01');
    const unsigned char f = kFunctions[static_cast<unsigned char>(b[1]) % 6];
    b[1] = static_cast<char>(f);
    const auto n = static_cast<unsigned char>(b[2]) % 9;
    std::size_t body = 6;  // unit, function, two words
    if (f & 0x80) {
        body = 3;
    } else if ((f == 0x03 || f == 0x01) && (b[0] & 1)) {
        body = 3 + n;  // a response: byte count, data
        b[2] = static_cast<char>(n);
    } else if ((f == 0x10 || f == 0x0F) && (b[0] & 1)) {
        body = 7 + n;  // a request: address, count, byte count, data
        b.resize(std::max(b.size(), body), '\x02');
        b[6] = static_cast<char>(n);
    }
    b.resize(body, '\x03');
    b = AppendCheck(TCheckKind::Crc16Modbus, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    static const std::uint32_t kBauds[] = {0, 1200, 9600, 19200, 115200};
    TFramerSettings s;
    const std::uint8_t modeByte = in.Byte();
    const unsigned mode = modeByte % 6;
    s.MaxLength = 1 + in.Byte() % 64;
    switch (mode) {
        case 0:
            s.Mode = TFrameMode::IdleGap;
            break;  // auto when there is a baud rate
        case 1:
            s.Mode = TFrameMode::IdleGap;
            s.Gap = nanoseconds{(1 + in.Byte()) * 20'000LL};
            break;
        case 2: {
            s.Mode = TFrameMode::Delimiter;
            const std::size_t n = 1 + in.Byte() % 3;
            // Delimiter bytes from a small alphabet, so they meet the stream.
            for (std::size_t i = 0; i < n; ++i)
                s.Delimiter += static_cast<char>('a' + in.Byte() % 3);
            break;
        }
        case 3:
            s.Mode = TFrameMode::Slip;
            break;
        case 4:
            s.Mode = TFrameMode::Cobs;
            break;
        default:
            s.Mode = TFrameMode::FixedLength;
            s.FixedLength = 1 + in.Byte() % s.MaxLength;
            break;
    }
    s.ModbusEnds = mode <= 1 && (modeByte & 0x80) != 0;
    const std::uint8_t line = in.Byte();
    s.Line = {kBauds[line % 5], 5 + (line >> 3) % 4, ((line >> 5) & 1) != 0, 2 + (line >> 6) % 3};
    if (mode == 0 && s.Line.Baud == 0) s.Gap = nanoseconds{1'000'000};
    const nanoseconds c = CharTime(s.Line);
    const nanoseconds unit = c.count() ? c / 4 : nanoseconds{10'000};
    const bool smallAlphabet = mode == 2 || mode == 3 || mode == 4;

    std::vector<TStep> whole, pieces, bytes;
    nanoseconds end{1'000'000'000};  // arrival of the last byte so far
    std::string stream;
    while (!in.Empty()) {
        const std::uint8_t lenByte = in.Byte();
        const std::size_t len = 1 + (lenByte & 0x7F) % 24;
        const auto silence = unit * static_cast<std::int16_t>((in.Byte() << 8) | in.Byte());
        std::string burst = in.Take(len);
        if (burst.empty()) break;
        if (s.ModbusEnds && (lenByte & 0x80)) ShapeModbus(burst);
        if (smallAlphabet) {
            // Mostly the delimiter's letters and the SLIP/COBS specials.
            static const char kAlpha[] = {'a', 'b', 'c', '\0', '\xC0', '\xDB', '\xDC', '\xDD'};
            for (char& ch : burst) ch = kAlpha[static_cast<unsigned char>(ch) % 8];
        }
        const std::uint8_t cuts = in.Byte();
        const auto n = static_cast<std::int64_t>(burst.size());
        const nanoseconds last = end + silence + c * n;
        // A tick in the silence, when the line is quiet there.
        if (silence > nanoseconds{0} && (cuts & 1)) {
            pieces.push_back({"", end + silence * (cuts >> 4) / 16});
        }
        whole.push_back({burst, last});
        std::size_t from = 0;
        for (std::size_t i = 0; i < burst.size(); ++i) {
            const nanoseconds at = last - c * (n - 1 - static_cast<std::int64_t>(i));
            bytes.push_back({burst.substr(i, 1), at});
            if (i + 1 == burst.size() || ((cuts >> (i % 7 + 1)) & 1)) {
                pieces.push_back({burst.substr(from, i + 1 - from), at});
                from = i + 1;
            }
        }
        stream += burst;
        end = last;
    }
    // A tick long after the end closes an idle-gap frame in every run.
    for (auto* steps : {&whole, &pieces, &bytes})
        steps->push_back({"", end + std::chrono::seconds(10)});

    const std::vector<TFrame> a = Run(s, whole);
    FUZZ_CHECK(Same(a, Run(s, pieces)));
    FUZZ_CHECK(Same(a, Run(s, bytes)));

    std::string joined;
    for (const TFrame& f : a) {
        FUZZ_CHECK(!f.Raw.empty() && f.Raw.size() <= s.MaxLength);
        FUZZ_CHECK(!(f.Flags & kFrameCut) || f.Raw.size() == s.MaxLength);
        joined += f.Raw;
        // A whole SLIP or COBS frame decodes as the one-shot decoder says.
        if ((s.Mode == TFrameMode::Slip || s.Mode == TFrameMode::Cobs) &&
            !(f.Flags & (kFrameCut | kFrameContinued))) {
            std::string_view body = f.Raw;
            if (!(f.Flags & kFrameUnfinished)) body.remove_suffix(1);
            const TUnstuffed u = s.Mode == TFrameMode::Slip ? SlipDecode(body) : CobsDecode(body);
            FUZZ_CHECK(u.Payload == f.Payload);
            FUZZ_CHECK(u.Bad == ((f.Flags & kFrameBadEncoding) != 0));
        }
    }
    if (s.Mode == TFrameMode::IdleGap || s.Mode == TFrameMode::Delimiter ||
        s.Mode == TFrameMode::FixedLength) {
        FUZZ_CHECK(joined == stream);
    }
    return 0;
}
