// Line-end names and the byte trace line shared by all senders.
#pragma once

#include <string>
#include <string_view>

// The five names the line-end selectors offer, in list order.
inline constexpr std::string_view kLineEndNames[] = {"none", "CR", "LF", "CRLF", "LFCR"};

// Bytes of a line-end name: "CR" 13, "LF" 10, "CRLF" 13 10, "LFCR" 10 13.
// Exact, case-sensitive match; any other text gives "".
std::string LineEndToStr(std::string_view name);

// lead + two upper-case hex digits of b + two spaces + b itself (raw).
std::string ByteTraceLine(std::string_view lead, unsigned char b);
