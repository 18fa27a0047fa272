// TDecoded: what a decoder says about one frame: a one-line summary in words
// (for the frame list) and named fields (for a tooltip), in order. Decoders
// read the frame's bytes and never change them.
//
// Decoders: DecodeModbusRtu (frames/Modbus.h), DecodeNmea (frames/Nmea.h),
// DecodeStuffedPayload below (SLIP and COBS frames: the payload in hex).
// DecoderFor maps the command line's and settings' tokens to a decoder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TFrame;

// Named fields in order: {"Unit", "1"}, {"Function", "03 Read holding registers"}, ...
using TDecodedFields = std::vector<std::pair<std::string, std::string>>;

struct TDecoded {
    std::string Summary;
    TDecodedFields Fields;
    bool Good = true;  // false: a check failed or the frame does not follow the protocol

    // The value of a field, or "" when there is none.
    std::string Field(std::string_view name) const;
};

// Bytes as upper-case hex pairs separated by spaces ("01 0A FF"); the
// second form appends them to out.
std::string HexText(std::string_view bytes);
void AppendHexText(std::string& out, std::string_view bytes);
// v in decimal appended to out; values in decimal separated by ", " ("10, 0, 65535").
void AppendDecimal(std::string& out, std::uint64_t v);
void AppendDecimalList(std::string& out, std::span<const std::uint16_t> values);

// A SLIP or COBS frame: "SLIP payload, 3 bytes: 01 02 03" (kind is "SLIP" or
// "COBS"); a broken escape or code makes it "... (bad encoding)" and not Good.
TDecoded DecodeStuffedPayload(const TFrame& frame, std::string_view kind);

// Decoder tokens: "modbus" (RTU, direction guessed from the layout), "nmea",
// "slip", "cobs", "hex" (the payload in hex). nullopt for any other token.
using TFrameDecoder = std::function<TDecoded(const TFrame&)>;
std::optional<TFrameDecoder> DecoderFor(std::string_view token);
