/*
 * Builds the TAP version 13 stream in one string: the version line, the plan, then a test line and
 * an indented YAML block per port. Port names go through one escaping for the description, while
 * strings inside the YAML go through another. Nothing is kept between calls.
 */
#include "report/TapReport.h"

namespace {

// A YAML double-quoted scalar: quote and backslash escaped first, then the
// control and non-UTF-8 bytes written as the YAML escape "\xNN".
std::string Quoted(const std::string& s) {
    std::string escaped;
    for (char c : s) {
        // Must come before VisibleText: the other way round, the backslash of each "\xNN" it
        // writes would be doubled and read as plain text.
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return "\"" + VisibleText(escaped) + "\"";
}

}  // namespace

// Escapes backslashes and hashes, then makes bytes visible, so "a#b\c" gives "a\#b\\c" and the
// "\xNN" escapes keep their single backslash.
std::string TapDescription(const std::string& port) {
    std::string out;
    for (char c : port) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '#') {
            out += "\\#";
        } else {
            out += c;
        }
    }
    return VisibleText(out);
}

std::string TapText(const std::vector<TPortResult>& ports) {
    std::string out = "TAP version 13\n";
    if (ports.empty()) return out + "1..0 # SKIP no ports\n";
    out += "1.." + std::to_string(ports.size()) + "\n";
    std::size_t n = 0;
    for (const TPortResult& p : ports) {
        ++n;
        out += (p.Passed() ? "ok " : "not ok ") + std::to_string(n) + " - " +
               TapDescription(p.Port) + "\n";
        out += "  ---\n";
        // Appends one top-level key of the YAML block; the value goes in as it is, so free text
        // must pass through Quoted first.
        const auto line = [&](const std::string& key, const std::string& value) {
            out.append("  ").append(key).append(": ").append(value).append("\n");
        };
        // An error takes precedence: missed limits are not listed for a port that has one.
        if (p.HasError()) {
            line("message", Quoted(p.Error));
            line("severity", "error");
        } else if (!p.LimitsMissed.empty()) {
            std::string message;
            for (const TLimitMiss& m : p.LimitsMissed) {
                // Two misses become one message, "A; B".
                message += (message.empty() ? "" : "; ") + LimitMissText(m);
            }
            line("message", Quoted(message));
            line("severity", "fail");
            out += "  limits_missed:\n";
            for (const TLimitMiss& m : p.LimitsMissed) {
                out += "    - option: " + Quoted(m.Option) + "\n";
                out += "      figure: " + Quoted(m.Figure) + "\n";
                out += "      allowed: " + ReportNumber(m.Allowed) + "\n";
                out +=
                    "      measured: " + (m.Measured ? ReportNumber(*m.Measured) : "null") + "\n";
                out += "      unit: " + Quoted(m.Unit) + "\n";
            }
        }
        line("duration_s", ReportNumber(p.Duration.count()));
        // A port that was not opened shows only its duration here, not zero counts.
        if (p.Opened) {
            line("out", std::to_string(p.Out));
            line("in", std::to_string(p.In));
            line("lost", std::to_string(p.Lost()));
            if (p.Out > 0) line("loss_percent", ReportNumber(p.LossPercent));
            const std::pair<const char*, const std::optional<double>*> delays[] = {
                {"delay_avg_ms", &p.DelayAvgMs},
                {"delay_p50_ms", &p.DelayP50Ms},
                {"delay_p99_ms", &p.DelayP99Ms},
                {"delay_max_ms", &p.DelayMaxMs},
                {"jitter_ms", &p.JitterMs}};
            for (const auto& [name, v] : delays) {
                // The first star reaches the optional, the second its value; a figure without a
                // value is left out.
                if (*v) line(name, ReportNumber(**v));
            }
            if (p.ErrorCounts) {
                const TPortErrorCounts& c = *p.ErrorCounts;
                out += "  port_errors:\n";
                out += "    frame: " + std::to_string(c.Frame) + "\n";
                out += "    parity: " + std::to_string(c.Parity) + "\n";
                out += "    overrun: " + std::to_string(c.Overrun) + "\n";
                out += "    buffer_overrun: " + std::to_string(c.BufOverrun) + "\n";
                out += "    break: " + std::to_string(c.Break) + "\n";
            }
        }
        // Closes the block opened by "---", whichever branches ran.
        out += "  ...\n";
    }
    return out;
}
