/*
 * Stateless helpers that turn a line-end name into its bytes, build one trace line, and measure
 * the line end that closes a text.
 */
#include "terminal/LineEnd.h"

std::string LineEndToStr(std::string_view name) {
    if (name == "CR") return "\r";
    if (name == "LF") return "\n";
    if (name == "CRLF") return "\r\n";
    if (name == "LFCR") return "\n\r";
    return {};
}

std::string ByteTraceLine(std::string_view lead, unsigned char b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(lead.size() + 5);
    line.append(lead);
    line.push_back(kDigits[b >> 4]);
    line.push_back(kDigits[b & 15]);
    line.append("  ");
    line.push_back(static_cast<char>(b));
    return line;
}

std::size_t ClosingLineEnd(std::string_view line) {
    const auto isEnd = [](char c) { return c == '\r' || c == '\n'; };
    const std::size_t n = line.size();
    if (n == 0 || !isEnd(line[n - 1])) return 0;
    // Two equal bytes are two separate line ends, so "a\n\n" gives 1 while "a\n\r" gives 2.
    if (n >= 2 && isEnd(line[n - 2]) && line[n - 2] != line[n - 1]) return 2;
    return 1;
}
