/*
 * Checks SLIP and COBS byte stuffing by encoding, decoding and framing the same payloads. Each row
 * of the two tables is run through the encoder, through the bare decoder, and twice in a row
 * through the framer, which must give back the payload with no flags set. Separate tests feed
 * broken encodings and look up payload decoders by their token.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames/Decoded.h"
#include "frames/Framer.h"
#include "frames/SlipCobs.h"

namespace {

std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (const int b : v) s += static_cast<char>(b);
    return s;
}
std::string Run(int from, int to) {
    std::string s;
    // The counter is an int so that a run up to 0xFF ends; an eight-bit counter would wrap to 0
    // and never pass the limit. Both ends are included.
    for (int b = from; b <= to; ++b) s += static_cast<char>(b);
    return s;
}

struct TStuffCase {
    const char* Name;
    std::string Payload;
    // The form on the wire with its delimiters, which the tests cut off before calling a bare
    // decoder.
    std::string Encoded;
};
void PrintTo(const TStuffCase& c, std::ostream* os) {
    *os << c.Name;
}

// The examples of Cheshire and Baker's paper as commonly tabled (the encoded
// form with its 00 delimiter).
const std::vector<TStuffCase>& Cobs() {
    // A code byte is one more than the number of non-zero bytes after it, and a zero is implied
    // between groups: 11 22 00 33 becomes 03 11 22, then 02 33. Code FF means 254 bytes with no
    // zero implied. So 254 bytes need no further group, a 255th opens a new one as 02 FF, and a
    // zero after the 254 has to be spelled out as 01 01.
    static const std::vector<TStuffCase> cases = {
        {"one zero", Bytes({0x00}), Bytes({0x01, 0x01, 0x00})},
        {"two zeros", Bytes({0x00, 0x00}), Bytes({0x01, 0x01, 0x01, 0x00})},
        {"zero around", Bytes({0x00, 0x11, 0x00}), Bytes({0x01, 0x02, 0x11, 0x01, 0x00})},
        {"zero inside", Bytes({0x11, 0x22, 0x00, 0x33}),
         Bytes({0x03, 0x11, 0x22, 0x02, 0x33, 0x00})},
        {"no zero", Bytes({0x11, 0x22, 0x33, 0x44}), Bytes({0x05, 0x11, 0x22, 0x33, 0x44, 0x00})},
        {"zeros at end", Bytes({0x11, 0x00, 0x00, 0x00}),
         Bytes({0x02, 0x11, 0x01, 0x01, 0x01, 0x00})},
        {"254 non-zero", Run(0x01, 0xFE), "\xFF" + Run(0x01, 0xFE) + Bytes({0x00})},
        {"zero then 254", Bytes({0x00}) + Run(0x01, 0xFE),
         Bytes({0x01}) + "\xFF" + Run(0x01, 0xFE) + Bytes({0x00})},
        {"255 non-zero", Run(0x01, 0xFF), "\xFF" + Run(0x01, 0xFE) + Bytes({0x02, 0xFF, 0x00})},
        {"254 then zero", Run(0x02, 0xFF) + Bytes({0x00}),
         "\xFF" + Run(0x02, 0xFF) + Bytes({0x01, 0x01, 0x00})},
        {"253 zero one", Run(0x03, 0xFF) + Bytes({0x00, 0x01}),
         "\xFE" + Run(0x03, 0xFF) + Bytes({0x02, 0x01, 0x00})},
    };
    return cases;
}

// RFC 1055: END C0 and ESC DB inside the payload are escaped; the sender
// puts END on both sides.
const std::vector<TStuffCase>& Slip() {
    // C0 becomes DB DC and DB becomes DB DD. A payload that already reads DB DC is sent as DB DD
    // DC, so it does not come back as a single C0.
    static const std::vector<TStuffCase> cases = {
        {"plain", "hello", "\xC0hello\xC0"},
        {"END inside", Bytes({0x01, 0xC0, 0x02}), Bytes({0xC0, 0x01, 0xDB, 0xDC, 0x02, 0xC0})},
        {"ESC inside", Bytes({0x01, 0xDB, 0x02}), Bytes({0xC0, 0x01, 0xDB, 0xDD, 0x02, 0xC0})},
        {"escape lookalike", Bytes({0xDB, 0xDC}), Bytes({0xC0, 0xDB, 0xDD, 0xDC, 0xC0})},
        {"only specials", Bytes({0xC0, 0xDB, 0xC0}),
         Bytes({0xC0, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0xDC, 0xC0})},
    };
    return cases;
}

// Two empty fixtures over the same row type, so that each encoding has its own test body and
// table.
class CobsTable : public ::testing::TestWithParam<TStuffCase> {};
class SlipTable : public ::testing::TestWithParam<TStuffCase> {};

// Uses a new framer per call and feeds the stream in one piece. Nothing is flushed at the end, so
// a frame appears only once its delimiter has been seen.
std::vector<TFrame> FrameAll(TFrameMode mode, const std::string& stream) {
    TFramerSettings s;
    s.Mode = mode;
    TFramer framer(s);
    std::vector<TFrame> out;
    framer.Feed(stream, std::chrono::nanoseconds{0}, out);
    return out;
}

TEST_P(CobsTable, EncodesDecodesAndFrames) {
    const TStuffCase& c = GetParam();
    EXPECT_EQ(CobsEncode(c.Payload), c.Encoded);
    // The decoder takes the body without the closing 00; a zero within its input counts as bad
    // encoding.
    const TUnstuffed u = CobsDecode(std::string_view(c.Encoded).substr(0, c.Encoded.size() - 1));
    EXPECT_EQ(u.Payload, c.Payload);
    EXPECT_FALSE(u.Bad);
    // The framer gives the same payload, twice in a row.
    const auto frames = FrameAll(TFrameMode::Cobs, c.Encoded + c.Encoded);
    ASSERT_EQ(frames.size(), 2u);
    for (const TFrame& f : frames) {
        // Raw keeps the delimiter that closed the frame, while Payload is the decoded content.
        EXPECT_EQ(f.Raw, c.Encoded);
        EXPECT_EQ(f.Payload, c.Payload);
        EXPECT_EQ(f.Flags, 0u);
    }
}

TEST_P(SlipTable, EncodesDecodesAndFrames) {
    const TStuffCase& c = GetParam();
    EXPECT_EQ(SlipEncode(c.Payload), c.Encoded);
    // Drops one END from each side, since SlipDecode gets the bytes between them.
    const std::string_view body = std::string_view(c.Encoded).substr(1, c.Encoded.size() - 2);
    EXPECT_EQ(SlipDecode(body).Payload, c.Payload);
    // The leading END of the second frame follows the first's END: an empty
    // frame, skipped and counted.
    TFramerSettings s;
    s.Mode = TFrameMode::Slip;
    TFramer framer(s);
    std::vector<TFrame> frames;
    framer.Feed(c.Encoded + c.Encoded, std::chrono::nanoseconds{0}, frames);
    ASSERT_EQ(frames.size(), 2u);
    // One empty frame comes from the END at the very start of the stream, the other from the END
    // that opens the second copy.
    EXPECT_EQ(framer.EmptyFrames(), 2u);
    for (const TFrame& f : frames) {
        // The opening END belongs to the empty frame before it, so Raw begins at the first content
        // byte and runs to the closing END.
        EXPECT_EQ(f.Raw, c.Encoded.substr(1));
        EXPECT_EQ(f.Payload, c.Payload);
        EXPECT_EQ(f.Flags, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Paper, CobsTable, ::testing::ValuesIn(Cobs()));
INSTANTIATE_TEST_SUITE_P(Rfc1055, SlipTable, ::testing::ValuesIn(Slip()));

TEST(SlipCobs, BrokenEncodingIsMarkedAndKeepsTheBytes) {
    // SLIP: ESC followed by an ordinary byte keeps that byte (RFC 1055's receiver).
    const auto slip = FrameAll(TFrameMode::Slip, Bytes({0x41, 0xDB, 0x42, 0xC0, 0x43, 0xC0}));
    ASSERT_EQ(slip.size(), 2u);
    EXPECT_EQ(slip[0].Payload, "AB");
    EXPECT_EQ(slip[0].Flags, kFrameBadEncoding);
    EXPECT_EQ(slip[1].Flags, 0u);  // the mark does not spill over
    // An ESC as the last byte has nothing to escape, which is marked as bad as well.
    EXPECT_TRUE(SlipDecode(Bytes({0x41, 0xDB})).Bad);

    // COBS: a code that runs past the delimiter.
    const auto cobs = FrameAll(TFrameMode::Cobs, Bytes({0x05, 0x11, 0x22, 0x00, 0x02, 0x33, 0x00}));
    ASSERT_EQ(cobs.size(), 2u);
    EXPECT_EQ(cobs[0].Payload, Bytes({0x11, 0x22}));
    EXPECT_EQ(cobs[0].Flags, kFrameBadEncoding);
    EXPECT_EQ(cobs[1].Payload, Bytes({0x33}));
    EXPECT_EQ(cobs[1].Flags, 0u);
    EXPECT_TRUE(CobsDecode(Bytes({0x05, 0x11})).Bad);
    // The group 02 11 is complete, so the 00 stands where a code byte is expected, and no valid
    // code is zero.
    EXPECT_TRUE(CobsDecode(Bytes({0x02, 0x11, 0x00, 0x01})).Bad);
}

TEST(SlipCobs, PayloadDecoderAndDecoderTokens) {
    const auto frames =
        FrameAll(TFrameMode::Slip, Bytes({0xC0, 0x01, 0xDB, 0xDC, 0x02, 0xC0, 0xDB, 0x41, 0xC0}));
    ASSERT_EQ(frames.size(), 2u);
    const TDecoded good = (*DecoderFor("slip"))(frames[0]);
    EXPECT_EQ(good.Summary, "SLIP payload, 3 bytes: 01 C0 02");
    EXPECT_TRUE(good.Good);
    EXPECT_EQ(good.Field("Payload"), "01 C0 02");
    // The payload decoder reports the damage that was found during framing, both in the summary
    // and in Good.
    const TDecoded bad = (*DecoderFor("slip"))(frames[1]);
    EXPECT_EQ(bad.Summary, "SLIP payload, 1 byte: 41 (bad encoding)");
    EXPECT_FALSE(bad.Good);
    EXPECT_EQ(frames[1].Raw, Bytes({0xDB, 0x41, 0xC0}));  // the raw bytes stay as received

    const auto cobs = FrameAll(TFrameMode::Cobs, CobsEncode(Bytes({0x11, 0x00})));
    ASSERT_EQ(cobs.size(), 1u);
    // The payload ends in a zero, encoded as 02 11 01 00; the summary shows that it survives the
    // round trip.
    EXPECT_EQ((*DecoderFor("cobs"))(cobs[0]).Summary, "COBS payload, 2 bytes: 11 00");
    for (const char* token : {"modbus", "nmea", "slip", "cobs", "hex"})
        EXPECT_TRUE(DecoderFor(token)) << token;
    // An unknown token gives an empty result that tests as false, so callers must check it before
    // calling the decoder.
    EXPECT_FALSE(DecoderFor("can"));
}

}  // namespace
