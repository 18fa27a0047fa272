/*
 * Turns one text line into a checked NMEA sentence and then into a displayable result. DecodeNmea
 * hands the line to ParseNmea, which strips line ends, verifies the checksum, splits the address
 * and collects the fields. Sentence becomes true only once the address is accepted; a bad checksum
 * does not prevent that, so the fields stay readable and DecodeNmea just marks the result as not
 * good.
 */
#include "frames/Nmea.h"

#include <cstdio>

namespace {

// Gives -1 for a non-hex character, which ParseNmea tests before it combines two digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

}  // namespace

TNmeaSentence ParseNmea(std::string_view line) {
    TNmeaSentence s;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty() || (line[0] != '$' && line[0] != '!')) {
        s.Problem = "does not start with $ or !";
        return s;
    }
    s.Start = line[0];
    std::string_view body = line.substr(1);
    // The last star is taken, so an earlier one is data and enters the XOR. For "$GPGGA*56" the
    // body becomes GPGGA: two of the three 47s cancel, leaving 47 ^ 50 ^ 41 = 56, so the checksum
    // is good.
    const std::size_t star = body.rfind('*');
    if (star != std::string_view::npos) {
        const std::string_view sum = body.substr(star + 1);
        body = body.substr(0, star);
        for (const char c : body) s.Computed ^= static_cast<unsigned char>(c);
        if (sum.size() == 2 && HexDigit(sum[0]) >= 0 && HexDigit(sum[1]) >= 0) {
            s.Received = static_cast<std::uint8_t>(HexDigit(sum[0]) * 16 + HexDigit(sum[1]));
            s.Checksum = s.Received == s.Computed ? TNmeaChecksum::Good : TNmeaChecksum::Bad;
        } else {
            s.Checksum = TNmeaChecksum::Bad;
            s.Problem = "checksum \"" + std::string(sum) + "\" is not two hex digits";
        }
    } else {
        for (const char c : body) s.Computed ^= static_cast<unsigned char>(c);
    }
    const std::size_t comma = body.find(',');
    const std::string_view address = body.substr(0, comma);
    if (address.empty()) {
        s.Problem = "no address field";
        return s;
    }
    // Tested before the general split, otherwise PGRME would become talker PG and type RME. A lone
    // P passes with an empty type.
    if (address[0] == 'P') {
        s.Talker = "P";
        s.Type = std::string(address.substr(1));
    } else if (address.size() >= 3) {
        s.Talker = std::string(address.substr(0, 2));
        s.Type = std::string(address.substr(2));
    } else {
        s.Problem = "address field \"" + std::string(address) + "\" is too short";
        return s;
    }
    s.Sentence = true;
    if (comma != std::string_view::npos) {
        std::string_view rest = body.substr(comma + 1);
        // Empty fields are kept so that positions hold: "1,,2" gives three fields, and a trailing
        // comma adds an empty last one.
        while (true) {
            const std::size_t c = rest.find(',');
            s.Fields.emplace_back(rest.substr(0, c));
            if (c == std::string_view::npos) break;
            rest = rest.substr(c + 1);
        }
    }
    return s;
}

TDecoded DecodeNmea(std::string_view line) {
    const TNmeaSentence s = ParseNmea(line);
    TDecoded d;
    if (!s.Sentence) {
        d.Good = false;
        d.Summary = "Not an NMEA sentence: " + s.Problem;
        d.Fields.emplace_back("Problem", s.Problem);
        return d;
    }
    std::string check;
    switch (s.Checksum) {
        case TNmeaChecksum::Good:
            check = "checksum good";
            break;
        case TNmeaChecksum::Missing:
            check = "no checksum";
            break;
        case TNmeaChecksum::Bad:
            // An empty Problem means two valid digits that differ from the computed sum; otherwise
            // Problem tells why they could not be read.
            check = s.Problem.empty()
                        ? "checksum bad: " + Hex2(s.Received) + ", computed " + Hex2(s.Computed)
                        : "checksum bad: " + s.Problem;
            break;
    }
    // A missing checksum still counts as good.
    d.Good = s.Checksum != TNmeaChecksum::Bad;
    d.Summary = s.Talker + " " + s.Type + ", " + std::to_string(s.Fields.size()) +
                (s.Fields.size() == 1 ? " field, " : " fields, ") + check;
    d.Fields.emplace_back("Talker", s.Talker);
    d.Fields.emplace_back("Sentence", s.Type);
    for (std::size_t i = 0; i < s.Fields.size(); ++i) {
        d.Fields.emplace_back("Field " + std::to_string(i + 1), s.Fields[i]);
    }
    d.Fields.emplace_back("Checksum", check);
    return d;
}
