// NMEA 0183 sentences: "$GPGGA,123519,...*47" read into talker, sentence
// type, fields and the checksum (XOR of the characters between "$" or "!" and
// "*", written as two hex digits).
//
// Who calls it: the frame decoder (`--decode nmea`) on lines or on frames cut
// at CR LF ("delim:0D 0A"). A trailing CR, LF or CR LF is allowed. Nothing is
// thrown; a line that is not a sentence gives Sentence == false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frames/Decoded.h"

enum class TNmeaChecksum { Missing, Good, Bad };

struct TNmeaSentence {
    bool Sentence = false;  // starts with '$' or '!' and has an address field
    char Start = '$';
    std::string Talker;               // "GP", "GN", ...; "P" for proprietary sentences
    std::string Type;                 // "GGA"; proprietary: the rest of the address ("GRME")
    std::vector<std::string> Fields;  // after the address, split at commas
    TNmeaChecksum Checksum = TNmeaChecksum::Missing;
    std::uint8_t Received = 0;
    std::uint8_t Computed = 0;
    std::string Problem;
};

TNmeaSentence ParseNmea(std::string_view line);
// Summary "GP GGA, 14 fields, checksum good" (or "checksum bad: 48, computed
// 47", "no checksum"). Fields: Talker, Sentence, Field 1 .. Field N, Checksum.
TDecoded DecodeNmea(std::string_view line);
