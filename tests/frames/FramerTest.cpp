#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "frames/Checks.h"
#include "frames/Framer.h"

namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

// The last field counts half stop bits: 2 is one stop bit, 3 is one and a half, 4 is two.
constexpr TLineTiming k9600{9600, 8, false, 2};  // 10 bits: c = 1041666 ns
const nanoseconds kC = CharTime(k9600);
const nanoseconds kAutoGap = ModbusGap(k9600);  // 3.5 c

// --- character time and Modbus's gap -------------------------------------

struct TTimingCase {
    // Both results are whole nanoseconds, rounded down once from the exact value. At 9600 8N1 the
    // gap is 35 bit times, 3645833 ns; multiplying the already rounded 1041666 by 3.5 would give
    // 3645831.
    TLineTiming Line;
    std::int64_t CharNs;
    std::int64_t GapNs;
};

// clang-format off
const std::vector<TTimingCase>& Timings() {
    static const std::vector<TTimingCase> cases = {
    {{9600, 8, false, 2}, 1041666, 3645833},     // 8N1: 10 bits
    {{19200, 8, true, 2}, 572916, 2005208},      // 8E1: 11 bits, 3.5 c still
    {{19201, 8, true, 2}, 572886, 1750000},      // above 19200: fixed 1.75 ms
    {{115200, 8, false, 2}, 86805, 1750000},
    {{1200, 7, true, 4}, 9166666, 32083333},     // 7E2: 11 bits
    {{9600, 8, false, 3}, 1093750, 3828125},     // 1.5 stop bits
    {{0, 8, false, 2}, 0, 0},                    // baud rate unknown
    };
    return cases;
}
// clang-format on

void PrintTo(const TTimingCase& c, std::ostream* os) {
    *os << c.Line.Baud << " baud";
}

class TimingTable : public ::testing::TestWithParam<TTimingCase> {};
TEST_P(TimingTable, CharTimeAndModbusGap) {
    const TTimingCase& c = GetParam();
    EXPECT_EQ(CharTime(c.Line).count(), c.CharNs);
    EXPECT_EQ(ModbusGap(c.Line).count(), c.GapNs);
}
INSTANTIATE_TEST_SUITE_P(Lines, TimingTable, ::testing::ValuesIn(Timings()));

// --- the mode as text -------------------------------------------------------

struct TModeCase {
    std::string Text;
    // Need not equal Text: letter case, spacing and trailing zeros are normalised, so "gap:20.500"
    // comes back as "gap:20.5" and "delim:0d0a" as "delim:0D 0A".
    std::string Canonical;  // FrameModeText of the result; "" = an error naming the text
};

// clang-format off
const std::vector<TModeCase>& Modes() {
    // The gap is in milliseconds, so "gap:1.0000001" is refused for asking for a tenth of a
    // nanosecond. The long delimiter among the errors has 17 bytes.
    static const std::vector<TModeCase> cases = {
    {"off", "off"}, {"OFF", "off"}, {"slip", "slip"}, {"cobs", "cobs"},
    {"gap:auto", "gap:auto"}, {"Gap:AUTO", "gap:auto"}, {"gap:5", "gap:5"}, {"gap:1.75", "gap:1.75"},
    {"gap:0.001", "gap:0.001"}, {"gap:20.500", "gap:20.5"},
    {"delim:0D 0A", "delim:0D 0A"}, {"delim:0d0a", "delim:0D 0A"}, {"delim:7E", "delim:7E"},
    {"fixed:8", "fixed:8"},
    // errors
    {"gap", ""}, {"gap:", ""}, {"gap:0", ""}, {"gap:-1", ""}, {"gap:1.", ""}, {"gap:.5", ""},
    {"gap:1.0000001", ""}, {"gap:abc", ""}, {"delim:", ""}, {"delim:0", ""}, {"delim:0G", ""},
    {"delim:00112233445566778899AABBCCDDEEFF00", ""}, {"fixed:0", ""}, {"fixed:x", ""},
    {"fixed:", ""}, {"slip:1", ""}, {"lines", ""}, {"", ""},
    };
    return cases;
}
// clang-format on

void PrintTo(const TModeCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.Text);
}

class ModeTable : public ::testing::TestWithParam<TModeCase> {};
TEST_P(ModeTable, ParsesOrNamesTheText) {
    const TModeCase& c = GetParam();
    if (c.Canonical.empty()) {
        try {
            ParseFramerSettings(c.Text);
            // FAIL returns from the test body; it throws no EFramer, so the handler below cannot
            // swallow it.
            FAIL() << "accepted \"" << c.Text << "\"";
        } catch (const EFramer& e) {
            // The text is looked for with its quotes, so that even the empty text must show up, as
            // "".
            EXPECT_NE(std::string(e.what()).find("\"" + c.Text + "\""), std::string::npos)
                << e.what();
        }
    } else {
        const TFramerSettings s = ParseFramerSettings(c.Text);
        EXPECT_EQ(FrameModeText(s), c.Canonical);
        // The canonical text must parse back to itself, so a mode that is stored and read again
        // does not drift.
        EXPECT_EQ(FrameModeText(ParseFramerSettings(c.Canonical)), c.Canonical);
    }
}
INSTANTIATE_TEST_SUITE_P(Texts, ModeTable, ::testing::ValuesIn(Modes()));

TEST(Framer, SettingsItCannotRunAreRefused) {
    TFramerSettings s = ParseFramerSettings("gap:auto");
    // Parsing accepts "gap:auto" by itself; the constructor refuses it, since the gap can only be
    // computed once the line is known.
    EXPECT_THROW(TFramer{s}, EFramer);  // no baud rate
    s.Line = k9600;
    EXPECT_NO_THROW(TFramer{s});
    s.MaxLength = 0;
    EXPECT_THROW(TFramer{s}, EFramer);
    TFramerSettings f = ParseFramerSettings("fixed:100");
    // With a limit below the fixed length, no frame could ever reach its full size.
    f.MaxLength = 99;
    EXPECT_THROW(TFramer{f}, EFramer);
    TFramerSettings d;
    d.Mode = TFrameMode::Delimiter;
    EXPECT_THROW(TFramer{d}, EFramer);  // empty delimiter
}

// --- timed streams ------------------------------------------------------------

// One step: bytes fed at a time, or (bytes empty) a tick at that time.
struct TStep {
    std::string Bytes;
    // When the last byte of the chunk arrived. Earlier bytes count as arriving one character time
    // apart before it.
    nanoseconds At;
};
struct TOut {
    std::string Raw;
    unsigned Flags;
};
struct TStreamCase {
    const char* Name;
    std::string Mode;
    std::vector<TStep> Steps;
    // A frame still open at the Flush carries kFrameUnfinished, which is why most gap cases finish
    // with a late tick.
    std::vector<TOut> Frames;  // after the steps and a Flush
    std::size_t MaxLength = 65536;
};
void PrintTo(const TStreamCase& c, std::ostream* os) {
    *os << c.Name;
}

TStep Tick(nanoseconds at) {
    return {"", at};
}

// Well above zero, so the arrival times reckoned back from a chunk stay positive.
constexpr nanoseconds T0 = 1s;

// A Modbus RTU frame: the body and its CRC.
std::string Crc(const std::string& body) {
    return AppendCheck(TCheckKind::Crc16Modbus, body);
}

// clang-format off
const std::vector<TStreamCase>& Streams() {
    // A read request of unit 1, its answer (two registers), an exception, a
    // write of two registers.
    static const std::string kRead = Crc(std::string("\x01\x03\x00\x10\x00\x02", 6));
    static const std::string kAnswer = Crc(std::string("\x01\x03\x04\x00\x0A\x00\x0B", 7));
    static const std::string kException = Crc(std::string("\x01\x83\x02", 3));
    static const std::string kWriteTwo =
        Crc(std::string("\x01\x10\x00\x10\x00\x02\x04\x00\x01\x00\x02", 11));
    static const std::string kReadBadCrc = kRead.substr(0, 7) + "\x55";
    static const std::vector<TStreamCase> cases = {
    // idle gap, auto at 9600 8N1
    {"back to back chunks join", "gap:auto",
     {{"AB", T0}, {"CD", T0 + 2 * kC}, Tick(T0 + 10ms)}, {{"ABCD", 0}}},
    {"silence just under the gap joins", "gap:auto",
     {{"AB", T0}, {"C", T0 + kC + kAutoGap - 1ns}, Tick(T0 + 1s)}, {{"ABC", 0}}},
    {"silence of the gap splits", "gap:auto",
     {{"AB", T0}, {"C", T0 + kC + kAutoGap}, Tick(T0 + 1s)}, {{"AB", 0}, {"C", 0}}},
    {"tick before the gap waits, at the gap ends", "gap:auto",
     {{"AB", T0}, Tick(T0 + kAutoGap - 1ns), {"C", T0 + kAutoGap + kC - 1ns}, Tick(T0 + 1s)},
     {{"ABC", 0}}},
    {"tick at the gap ends the frame", "gap:auto",
     {{"AB", T0}, Tick(T0 + kAutoGap), {"C", T0 + 1s}}, {{"AB", 0}, {"C", kFrameUnfinished}}},
    {"a chunk faster than the line still joins", "gap:auto",  // a pseudo-terminal
     {{"ABCDEF", T0}, {"GH", T0 + 1us}, Tick(T0 + 1s)}, {{"ABCDEFGH", 0}}},
    {"explicit gap without baud rate", "gap:5",
     {{"A", T0}, {"B", T0 + 5ms - 1ns}, {"C", T0 + 10ms}, {"D", T0 + 15ms}, Tick(T0 + 20ms)},
     {{"AB", 0}, {"C", 0}, {"D", 0}}},
    {"idle gap cut at the maximum length", "gap:5",
     {{"0123456789", T0}, Tick(T0 + 1s)},
     {{"0123", kFrameCut}, {"4567", kFrameCut | kFrameContinued}, {"89", kFrameContinued}}, 4},
    {"a gap after a cut starts afresh", "gap:5",
     {{"0123", T0}, {"45", T0 + 1s}, Tick(T0 + 2s)}, {{"0123", kFrameCut}, {"45", 0}}, 4},
    // delimiter
    {"CR LF, CR inside", "delim:0D 0A",
     {{"a\r\r\nb", T0}, {"\r", T0}, {"\nc", T0}}, {{"a\r\r\n", 0}, {"b\r\n", 0}, {"c", kFrameUnfinished}}},
    {"overlapping prefix", "delim:41 42 41 43",
     {{"xABAB", T0}, {"ACyABAC", T0}}, {{"xABABAC", 0}, {"yABAC", 0}}},
    {"delimiter at every byte", "delim:00",
     {{std::string("\0\0a\0", 4), T0}}, {{std::string("\0", 1), 0}, {std::string("\0", 1), 0}, {std::string("a\0", 2), 0}}},
    {"delimiter cut at the maximum", "delim:0A",
     {{"abcdefg\nhi\n", T0}}, {{"abcd", kFrameCut}, {"efg\n", kFrameContinued}, {"hi\n", 0}}, 4},
    // fixed length
    {"fixed length across chunks", "fixed:3",
     {{"ab", T0}, {"cdefg", T0}}, {{"abc", 0}, {"def", 0}, {"g", kFrameUnfinished}}},
    // SLIP and COBS across chunks and cuts
    {"SLIP escape split between chunks", "slip",
     {{"\xC0" "a\xDB", T0}, {"\xDC" "b\xC0", T0}}, {{"a\xDB\xDC" "b\xC0", 0}}},
    {"SLIP cut inside an escape", "slip",
     {{"\xC0" "ab\xDB\xDD" "c\xC0", T0}}, {{"ab\xDB", kFrameCut}, {"\xDD" "c\xC0", kFrameContinued}}, 3},
    {"COBS unfinished at the end", "cobs",
     {{std::string("\x03\x11\x22\x00\x03\x11", 6), T0}},
     {{std::string("\x03\x11\x22\x00", 4), 0}, {"\x03\x11", kFrameUnfinished | kFrameBadEncoding}}},
    {"off gives nothing", "off", {{"abc\r\n", T0}}, {}},
    // idle gap with Modbus RTU ends (" modbus" after the mode)
    {"Modbus frames back to back end where they are whole", "gap:auto modbus",
     {{kRead + kAnswer + kException + kWriteTwo, T0}},
     {{kRead, 0}, {kAnswer, 0}, {kException, 0}, {kWriteTwo, 0}}},
    {"without Modbus ends they are one frame", "gap:auto",
     {{kRead + kAnswer, T0}, Tick(T0 + 1s)}, {{kRead + kAnswer, 0}}},
    {"a bad CRC waits for the gap", "gap:auto modbus",
     {{kReadBadCrc + kAnswer, T0}, Tick(T0 + 1s), {kRead, T0 + 2s}},
     {{kReadBadCrc + kAnswer, 0}, {kRead, 0}}},
    {"a Modbus frame split over chunks ends at its last byte", "gap:auto modbus",
     {{kRead.substr(0, 3), T0}, {kRead.substr(3) + "\x02", T0 + 5 * kC + 1ns}},
     {{kRead, 0}, {"\x02", kFrameUnfinished}}},
    {"functions it does not know end at the gap", "gap:auto modbus",
     {{Crc("\x01\x2B\x0E"), T0}, Tick(T0 + 1s)}, {{Crc("\x01\x2B\x0E"), 0}}},
    };
    return cases;
}
// clang-format on

std::vector<TFrame> RunSteps(const TStreamCase& c, const std::vector<TStep>& steps) {
    const bool modbus = c.Mode.ends_with(" modbus");
    TFramerSettings s = ParseFramerSettings(modbus ? c.Mode.substr(0, c.Mode.size() - 7) : c.Mode);
    s.ModbusEnds = modbus;
    s.Line = c.Mode.starts_with("gap:auto") ? k9600 : TLineTiming{};
    s.MaxLength = c.MaxLength;
    TFramer framer(s);
    std::vector<TFrame> out;
    for (const TStep& step : steps) {
        if (step.Bytes.empty()) {
            framer.Tick(step.At, out);
        } else {
            framer.Feed(step.Bytes, step.At, out);
        }
        EXPECT_LE(framer.PendingBytes(), c.MaxLength);
    }
    framer.Flush(out);
    return out;
}

// The same steps with every chunk given byte by byte, each byte at its own
// arrival time by the header's rule.
std::vector<TStep> ByteByByte(const TStreamCase& c) {
    // Must match the character time RunSteps gives the framer, or the two runs would describe
    // different streams.
    const nanoseconds ch = c.Mode.starts_with("gap:auto") ? kC : nanoseconds{0};
    std::vector<TStep> out;
    for (const TStep& step : c.Steps) {
        if (step.Bytes.empty()) {
            out.push_back(step);
            continue;
        }
        const auto n = static_cast<std::int64_t>(step.Bytes.size());
        for (std::int64_t i = 0; i < n; ++i) {
            // "CD" at T0 + 2 kC becomes C at T0 + kC and D at T0 + 2 kC. For a chunk that came
            // faster than the line, the times step backwards: G of "GH" at T0 + 1us lands before
            // the F fed at T0, and the framer must still join them.
            out.push_back(
                {step.Bytes.substr(static_cast<std::size_t>(i), 1), step.At - (n - 1 - i) * ch});
        }
    }
    return out;
}

class StreamTable : public ::testing::TestWithParam<TStreamCase> {};
TEST_P(StreamTable, FramesAndFlagsWhateverTheChunks) {
    const TStreamCase& c = GetParam();
    for (const auto& steps : {c.Steps, ByteByByte(c)}) {
        const std::vector<TFrame> got = RunSteps(c, steps);
        // Fatal, because the loop below indexes both vectors with the same i.
        ASSERT_EQ(got.size(), c.Frames.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Raw, c.Frames[i].Raw) << "frame " << i;
            EXPECT_EQ(got[i].Flags, c.Frames[i].Flags) << "frame " << i;
            EXPECT_LE(got[i].First, got[i].Last);
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Streams, StreamTable, ::testing::ValuesIn(Streams()));

TEST(Framer, PayloadsAndTimesOfFrames) {
    TFramerSettings s = ParseFramerSettings("delim:0D 0A");
    s.Line = k9600;
    TFramer framer(s);
    std::vector<TFrame> out;
    framer.Feed("OK\r\nER", T0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Payload, "OK");
    // Six bytes end at T0, so O, five places before the last, arrived at T0 - 5 kC, and the line
    // feed that closes the frame at T0 - 2 kC. "ER" stays pending.
    EXPECT_EQ(out[0].First, T0 - 5 * kC);
    EXPECT_EQ(out[0].Last, T0 - 2 * kC);
}

TEST(Framer, IdleEndSaysWhenATickEndsTheFrame) {
    TFramerSettings s = ParseFramerSettings("gap:5");
    TFramer framer(s);
    std::vector<TFrame> out;
    EXPECT_FALSE(framer.IdleEnd());
    framer.Feed("ab", T0, out);
    EXPECT_EQ(framer.IdleEnd(), T0 + 5ms);
    framer.Tick(T0 + 5ms, out);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_FALSE(framer.IdleEnd());
    EXPECT_FALSE(TFramer(ParseFramerSettings("delim:0A")).IdleEnd());
}

TEST(Framer, SixtyFourMebibytesWithoutAGapStayBounded) {
    TFramerSettings s = ParseFramerSettings("gap:auto");
    s.Line = {115200, 8, false, 2};
    TFramer framer(s);
    const nanoseconds c = CharTime(s.Line);
    const std::string chunk(4096, 'x');
    std::vector<TFrame> out;
    std::size_t frames = 0;
    nanoseconds at = T0;
    for (std::size_t fed = 0; fed < (64u << 20); fed += chunk.size()) {
        // The clock moves by exactly the chunk's duration, leaving no silence between chunks, so
        // the length limit alone ends frames.
        at += c * static_cast<std::int64_t>(chunk.size());
        framer.Feed(chunk, at, out);
        ASSERT_LE(framer.PendingBytes(), s.MaxLength);
        for (const TFrame& f : out) {
            ASSERT_EQ(f.Raw.size(), s.MaxLength);
            // The first piece continues nothing; each later one both continues the previous piece
            // and is cut itself.
            ASSERT_EQ(f.Flags, kFrameCut | (frames ? kFrameContinued : 0u)) << "frame " << frames;
            ++frames;
        }
        // Feed appends to the vector, so frames left in it would be counted again.
        out.clear();
    }
    EXPECT_EQ(frames, (64u << 20) / s.MaxLength);
    framer.Feed("y", at + 1s, out);  // after a gap: a frame of its own
    framer.Flush(out);
    ASSERT_EQ(out.size(), 1u);
    // Only unfinished, not continued: the silence of a second ends the cut run even though no
    // bytes were pending.
    EXPECT_EQ(out[0].Flags, kFrameUnfinished);
}

}  // namespace
