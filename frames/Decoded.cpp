/*
 * Writes numbers and bytes as text for frame summaries, and maps a decoder's token to a function
 * that reads a frame. The append functions write straight into the caller's string after making
 * room for the longest result. The functions DecoderFor returns also choose which bytes a protocol
 * sees: NMEA reads the frame's Raw, Modbus and the hex views its Payload.
 */
#include "frames/Decoded.h"

#include <array>

#include "frames/Framer.h"
#include "frames/Modbus.h"
#include "frames/Nmea.h"

// The first match wins if a name occurs twice. An empty value looks the same as a missing field.
std::string TDecoded::Field(std::string_view name) const {
    for (const auto& [key, value] : Fields) {
        if (key == name) return value;
    }
    return {};
}

namespace {

// The decimal digits of v written at p; the end of them. Two digits a step
// from a table: a summary writes a number for every value of a frame.
char* PutDecimal(char* p, std::uint64_t v) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // The length must be known first, because the digits are written from the back. For 1234567
    // the comparisons give 5 and the loop adds two for the remaining 12, making 7.
    int n = v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : 5;
    for (std::uint64_t rest = v / 100000; rest > 0; rest /= 10) ++n;
    char* const end = p + n;
    char* q = end;
    // 1234 writes "34" from index 68 of the table and leaves 12, which the code after the loop
    // writes.
    while (v >= 100) {
        const auto pair = static_cast<std::size_t>(v % 100) * 2;
        v /= 100;
        *--q = kPairs[pair + 1];
        *--q = kPairs[pair];
    }
    if (v >= 10) {
        *--q = kPairs[v * 2 + 1];
        *--q = kPairs[v * 2];
    } else {
        *--q = static_cast<char>('0' + v);
    }
    return end;
}

}  // namespace

void AppendDecimal(std::string& out, std::uint64_t v) {
    // The largest 64-bit value has 20 digits, and no terminating zero is written.
    char digits[20];
    out.append(digits, static_cast<std::size_t>(PutDecimal(digits, v) - digits));
}

void AppendDecimalList(std::string& out, std::span<const std::uint16_t> values) {
    if (values.empty()) return;
    // Written in place: at most "65535, " a value.
    const std::size_t at = out.size();
    // Five digits, a comma and a space make 7. This is an upper bound that is cut back at the end;
    // p stays valid because the string is not resized in between.
    out.resize(at + 7 * values.size());
    char* const begin = out.data();
    char* p = begin + at;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) {
            *p++ = ',';
            *p++ = ' ';
        }
        p = PutDecimal(p, values[i]);
    }
    out.resize(static_cast<std::size_t>(p - begin));
}

std::string HexText(std::string_view bytes) {
    std::string out;
    AppendHexText(out, bytes);
    return out;
}

void AppendHexText(std::string& out, std::string_view bytes) {
    if (bytes.empty()) return;
    // "HH" of every byte value, and the text written in place: three
    // characters a byte, less the last space.
    static constexpr std::array<char, 512> kPairs = [] {
        constexpr char kHex[] = "0123456789ABCDEF";
        std::array<char, 512> pairs{};
        for (std::size_t b = 0; b < 256; ++b) {
            pairs[2 * b] = kHex[b >> 4];
            pairs[2 * b + 1] = kHex[b & 15];
        }
        return pairs;
    }();
    const std::size_t at = out.size();
    // Three bytes need 8 characters, as in "01 0A FF". Empty input has to leave earlier, or the
    // size would come out one less than it was.
    out.resize(at + bytes.size() * 3 - 1);
    char* p = out.data() + at;
    const auto put = [&](char c) {
        const std::size_t b = static_cast<unsigned char>(c);
        p[0] = kPairs[2 * b];
        p[1] = kPairs[2 * b + 1];
    };
    // The first pair stands outside the loop so that a space goes before every later pair and none
    // at the end.
    put(bytes[0]);
    p += 2;
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        *p = ' ';
        ++p;
        put(bytes[i]);
        p += 2;
    }
}

TDecoded DecodeStuffedPayload(const TFrame& frame, std::string_view kind) {
    TDecoded d;
    // A bad encoding only marks the result: the payload is still shown, as far as the frame holds
    // one.
    const bool bad = (frame.Flags & kFrameBadEncoding) != 0;
    d.Good = !bad;
    d.Summary = std::string(kind) + " payload, " + std::to_string(frame.Payload.size()) +
                (frame.Payload.size() == 1 ? " byte" : " bytes");
    if (!frame.Payload.empty()) d.Summary += ": " + HexText(frame.Payload);
    if (bad) d.Summary += " (bad encoding)";
    d.Fields = {{"Payload", HexText(frame.Payload)},
                {"Length", std::to_string(frame.Payload.size())},
                {"Encoding", bad ? "bad" : "good"}};
    return d;
}

std::optional<TFrameDecoder> DecoderFor(std::string_view token) {
    if (token == "modbus") {
        // No direction is known for a single frame here, hence Guess; TFrameWatch pairs requests
        // with responses itself and does not use this entry.
        return [](const TFrame& f) { return DecodeModbusRtu(f.Payload, TModbusRole::Guess); };
    }
    if (token == "nmea") return [](const TFrame& f) { return DecodeNmea(f.Raw); };
    if (token == "slip") return [](const TFrame& f) { return DecodeStuffedPayload(f, "SLIP"); };
    if (token == "cobs") return [](const TFrame& f) { return DecodeStuffedPayload(f, "COBS"); };
    if (token == "hex") return [](const TFrame& f) { return DecodeStuffedPayload(f, "Frame"); };
    return std::nullopt;
}
