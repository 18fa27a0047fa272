// Line-end names and the byte trace line shared by all senders.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The five names the line-end selectors offer, in list order.
inline constexpr std::string_view kLineEndNames[] = {"none", "CR", "LF", "CRLF", "LFCR"};

// Bytes of a line-end name: "CR" 13, "LF" 10, "CRLF" 13 10, "LFCR" 10 13.
// Exact, case-sensitive match; any other text gives "".
std::string LineEndToStr(std::string_view name);

// lead + two upper-case hex digits of b + two spaces + b itself (raw).
std::string ByteTraceLine(std::string_view lead, unsigned char b);

// Length (0, 1 or 2) of the line end that closes a text line of the view: its
// last byte when that is CR or LF, with the byte before it when that is the
// other of the two (CR LF, LF CR). The view draws these bytes as its line
// break and the text log writes its own line break in their place; every other
// CR or LF of the line stays visible ("a\r\r\n" shows as "a^M").
std::size_t ClosingLineEnd(std::string_view line);
