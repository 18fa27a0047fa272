// Line-end names and the byte trace line shared by all senders.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "frames/Checks.h"

// The five names the line-end selectors offer, in list order.
inline constexpr std::string_view kLineEndNames[] = {"none", "CR", "LF", "CRLF", "LFCR"};

// The further choices a macro's line-end selector may offer after those
// five: a check appended to what is sent, computed over the bytes before it
// (frames/Checks.h, wire order of its catalogue entry). Shown and stored in
// the settings file ([Makro] Makro1End ...) as these texts, exactly; the
// five names above keep their stored values.
struct TCheckLineEnd {
    std::string_view Name;
    TCheckKind Check;
};
inline constexpr TCheckLineEnd kCheckLineEnds[] = {
    {"+ CRC16 Modbus", TCheckKind::Crc16Modbus},
    {"+ CRC16 CCITT", TCheckKind::Crc16Ccitt},
    {"+ CRC16 XMODEM", TCheckKind::Crc16Xmodem},
    {"+ CRC16 Kermit", TCheckKind::Crc16Kermit},
    {"+ CRC32", TCheckKind::Crc32},
    {"+ CRC8", TCheckKind::Crc8},
    {"+ Sum8", TCheckKind::Sum8},
    {"+ XOR8", TCheckKind::Xor8},
};

// Bytes of a line-end name: "CR" 13, "LF" 10, "CRLF" 13 10, "LFCR" 10 13.
// Exact, case-sensitive match; any other text gives "" (a check choice too:
// its bytes depend on what comes before, see WithLineEnd).
std::string LineEndToStr(std::string_view name);
// The check of a check choice ("+ CRC16 Modbus"), exact match; else nullopt.
std::optional<TCheckKind> LineEndCheck(std::string_view name);
// What a sender sends for bytes and a line-end choice: the bytes and the
// line end's bytes, or, for a check choice, the bytes and their check. Any
// other name: the bytes alone (as LineEndToStr gives nothing for it).
std::string WithLineEnd(std::string_view bytes, std::string_view name);

// lead + two upper-case hex digits of b + two spaces + b itself (raw).
std::string ByteTraceLine(std::string_view lead, unsigned char b);

// Length (0, 1 or 2) of the line end that closes a text line of the view: its
// last byte when that is CR or LF, with the byte before it when that is the
// other of the two (CR LF, LF CR). The view draws these bytes as its line
// break and the text log writes its own line break in their place; every other
// CR or LF of the line stays visible ("a\r\r\n" shows as "a^M").
std::size_t ClosingLineEnd(std::string_view line);
