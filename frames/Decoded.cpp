/*
 * Turns a frame into readable text and picks a decoder by token. DecoderFor returns a callable
 * that passes the right part of the frame to its protocol's decoder; the stuffed-payload one is
 * here and builds its summary and fields with HexText.
 */
#include "frames/Decoded.h"

#include "frames/Framer.h"
#include "frames/Modbus.h"
#include "frames/Nmea.h"

std::string TDecoded::Field(std::string_view name) const {
    for (const auto& [key, value] : Fields) {
        // The first match wins if a name occurs twice.
        if (key == name) return value;
    }
    return {};
}

std::string HexText(std::string_view bytes) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!out.empty()) out += ' ';
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

TDecoded DecodeStuffedPayload(const TFrame& frame, std::string_view kind) {
    TDecoded d;
    const bool bad = (frame.Flags & kFrameBadEncoding) != 0;
    // Only the framer's encoding flag decides this; the payload is shown even when it is bad.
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
    // Tokens are compared exactly, so upper case is not accepted.
    if (token == "modbus") {
        return [](const TFrame& f) { return DecodeModbusRtu(f.Payload, TModbusRole::Guess); };
    }
    // NMEA gets the raw bytes, line end included, while the others work on the payload.
    if (token == "nmea") return [](const TFrame& f) { return DecodeNmea(f.Raw); };
    if (token == "slip") return [](const TFrame& f) { return DecodeStuffedPayload(f, "SLIP"); };
    if (token == "cobs") return [](const TFrame& f) { return DecodeStuffedPayload(f, "COBS"); };
    if (token == "hex") return [](const TFrame& f) { return DecodeStuffedPayload(f, "Frame"); };
    return std::nullopt;
}
