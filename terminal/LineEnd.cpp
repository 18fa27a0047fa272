/*
 * Maps line-end names to the bytes a sender appends, and finds the line end that closes a line.
 * WithLineEnd tries the name as a check first and falls back on a plain line end.
 */
#include "terminal/LineEnd.h"

std::string LineEndToStr(std::string_view name) {
    if (name == "CR") return "\r";
    if (name == "LF") return "\n";
    if (name == "CRLF") return "\r\n";
    if (name == "LFCR") return "\n\r";
    return {};
}

std::optional<TCheckKind> LineEndCheck(std::string_view name) {
    for (const TCheckLineEnd& c : kCheckLineEnds) {
        if (c.Name == name) return c.Check;
    }
    return std::nullopt;
}

std::string WithLineEnd(std::string_view bytes, std::string_view name) {
    if (const std::optional<TCheckKind> check = LineEndCheck(name)) {
        return AppendCheck(*check, bytes);
    }
    std::string out(bytes);
    out += LineEndToStr(name);
    return out;
}

std::string ByteTraceLine(std::string_view lead, unsigned char b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string line;
    // Two digits, two spaces and the byte make the 5.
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
    // Two equal bytes are two line ends, so "\r\r" gives 1 while "\n\r" gives 2.
    if (n >= 2 && isEnd(line[n - 2]) && line[n - 2] != line[n - 1]) return 2;
    return 1;
}
