/*
 * Turns a list of ports into entries, one for each line that holds a field. ReadPortsFile gathers
 * all bytes of its source into one string and passes it with a display name to ParsePortsFile,
 * which cuts it into lines and has Fields split each one. Whole and Percent give a number or
 * nothing, and ParsePortsFile turns nothing into an exception carrying the line number. Entries
 * and the map of seen ports are local, so a throw discards all of them.
 */
#include "report/PortsFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

namespace {

// An empty result stands for a blank or comment-only line. "#" is tested only where a field
// starts, so "a#b #c" gives the single field "a#b".
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] == '#') break;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// The whole string must be digits: from_chars takes no leading blank or "+", and no "-" for an
// unsigned type. "20ms" fails because parsing stops before the end, and a number too large for
// unsigned fails through r.ec.
std::optional<unsigned> Whole(const std::string& s, unsigned lo, unsigned hi) {
    unsigned v = 0;
    const char* end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, v);
    if (s.empty() || r.ec != std::errc() || r.ptr != end || v < lo || v > hi) return std::nullopt;
    return v;
}

// The fixed format leaves an exponent unread, so "1e1" stops at "e" and is refused. from_chars
// also accepts "nan", which would pass both range comparisons, hence the isfinite test.
std::optional<double> Percent(const std::string& s) {
    double v = 0;
    const char* end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, v, std::chars_format::fixed);
    if (s.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(v) || v < 0 || v > 100) {
        return std::nullopt;
    }
    return v;
}

}  // namespace

std::vector<TPortsFileEntry> ParsePortsFile(const std::string& text, const std::string& where) {
    std::vector<TPortsFileEntry> entries;
    std::map<std::string, int> seen;  // port -> line
    std::size_t pos = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    int lineNo = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        // A last line without LF runs to the end of the text; pos then lands one past the size,
        // which ends the loop.
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Always throws, so the code after a failed check may rely on it, such as reading f[++i]
        // or dereferencing value.
        const auto fail = [&](const std::string& why) -> void {
            std::string text = where.empty() ? std::string("line ") : where + ":";
            text.append(std::to_string(lineNo)).append(": ").append(why);
            throw EPortsFile(text);
        };
        const std::vector<std::string> f = Fields(line);
        if (f.empty()) continue;
        if (f[0].rfind("--", 0) == 0) fail("option \"" + f[0] + "\" before the port");
        for (char c : f[0]) {
            // Where char is signed, the bytes of a UTF-8 name are negative and would count as
            // below 0x20 without the cast.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                fail("port name holds a control character");
            }
        }
        TPortsFileEntry e;
        e.Port = f[0];
        e.Line = lineNo;
        for (std::size_t i = 1; i < f.size(); ++i) {
            std::string opt = f[i];
            std::optional<std::string> value;
            // Only the first "=" splits, so a value may contain more of them. "--count=" yields an
            // empty value rather than a missing one, so the next field is not taken for it.
            if (const std::size_t eq = opt.find('='); eq != std::string::npos) {
                value = opt.substr(eq + 1);
                opt.resize(eq);
            }
            // The line's settings, as text for the run to check.
            std::optional<std::string>* line = opt == "--baud"        ? &e.Baud
                                               : opt == "--data-bits" ? &e.DataBits
                                               : opt == "--parity"    ? &e.Parity
                                               : opt == "--stop-bits" ? &e.StopBits
                                               : opt == "--flow"      ? &e.Flow
                                                                      : nullptr;
            // A null pointer here means a numeric option or an unknown one; the four numeric names
            // are ruled out first.
            if (opt != "--interval" && opt != "--count" && opt != "--max-loss" &&
                opt != "--max-delay" && line == nullptr) {
                if (opt.rfind("--", 0) != 0) fail("unexpected \"" + f[i] + "\" after the port");
                fail("unknown option \"" + opt +
                     "\" (options: --interval, --count, --max-loss, --max-delay, --baud, "
                     "--data-bits, --parity, --stop-bits, --flow)");
            }
            if (!value) {
                if (i + 1 >= f.size()) fail(opt + " needs a value");
                // Advancing i consumes the value, so the loop does not read it as an option. The
                // next field is taken whatever it looks like: "--count --interval" fails as a bad
                // count.
                value = f[++i];
            }
            const std::string& v = *value;
            const auto twice = [&](bool given) {
                if (given) fail(opt + " given twice");
            };
            if (line != nullptr) {
                // Has to run before the assignment, which would make every option look already
                // given.
                twice(line->has_value());
                if (v.empty()) fail(opt + " needs a value");
                *line = v;
            } else if (opt == "--interval") {
                twice(e.IntervalMs.has_value());
                e.IntervalMs = Whole(v, 1, 3600000);
                if (!e.IntervalMs)
                    fail("--interval \"" + v + "\" is not a whole number from 1 to 3600000");
            } else if (opt == "--count") {
                twice(e.Count.has_value());
                e.Count = Whole(v, 1, 2147483647u);
                if (!e.Count)
                    fail("--count \"" + v + "\" is not a whole number from 1 to 2147483647");
            } else if (opt == "--max-delay") {
                twice(e.MaxDelayMs.has_value());
                e.MaxDelayMs = Whole(v, 0, 3600000);
                if (!e.MaxDelayMs)
                    fail("--max-delay \"" + v + "\" is not a whole number from 0 to 3600000");
            } else {
                twice(e.MaxLossPercent.has_value());
                e.MaxLossPercent = Percent(v);
                if (!e.MaxLossPercent)
                    fail("--max-loss \"" + v + "\" is not a number from 0 to 100");
            }
        }
        // emplace leaves an existing element alone, so it->second is still the line that listed
        // the port first. This comes before the entry is moved from, while e.Port is intact.
        if (const auto [it, fresh] = seen.emplace(e.Port, lineNo); !fresh) {
            fail(e.Port + " already listed on line " + std::to_string(it->second));
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<TPortsFileEntry> ReadPortsFile(const std::string& path) {
    const bool stdIn = path == "-";
    const std::string name = stdIn ? std::string("(standard input)") : path;
    const int fd = stdIn ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EPortsFile("Cannot read ports file " + name + ": " + std::strerror(errno));
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // A signal interrupted the read before any data arrived; try again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may overwrite errno, so the reason is saved first. Standard input was not
            // opened here and stays open.
            const int err = errno;
            if (!stdIn) close(fd);
            throw EPortsFile("Cannot read ports file " + name + ": " + std::strerror(err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (!stdIn) close(fd);
    return ParsePortsFile(text, name);
}
