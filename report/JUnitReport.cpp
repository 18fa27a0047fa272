/*
 * Turns the results of a run into a JUnit XML document held in one string, then hands it to
 * WriteFileAtomically. JUnitXml first counts failures and errors, because the opening tags carry
 * the totals, then appends one test case per port through Case. All output collects in a TXml,
 * whose Attr escapes values, while element text is passed through XmlEscape by Case. The helpers
 * for times and numbers return plain text and keep no state.
 */
#include "report/JUnitReport.h"

#include <charconv>
#include <ctime>

#include "report/AtomicFile.h"

// Escapes text for an attribute value or for element content. Tab and LF differ between the two:
// an XML reader normalizes them to spaces inside an attribute, so there they become character
// references, while in element text they stay raw. For example, a LF between "a" and "b" gives
// "a&#10;b" in an attribute.
std::string XmlEscape(const std::string& s, bool inAttribute) {
    // Runs before the escaping, so it sees the raw text and not the entities added below.
    const std::string visible = VisibleText(s, "\t\n\r");
    std::string out;
    out.reserve(visible.size());
    for (char c : visible) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '\r':
                out += "&#13;";
                break;  // a reader turns a raw CR into LF
            case '\t':
                out += inAttribute ? "&#9;" : "\t";
                break;
            case '\n':
                out += inAttribute ? "&#10;" : "\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Formats UTC without a zone suffix. Rounding down to whole seconds also holds before the epoch:
// half a second before it gives 1969-12-31T23:59:59, not 1970-01-01T00:00:00.
std::string UtcTimestamp(std::chrono::system_clock::time_point t) {
    const std::time_t secs =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

namespace {

std::string Seconds(std::chrono::duration<double> d) {
    double v = d.count();
    // Written as a negated comparison because every comparison with NaN is false; "v <= 0" would
    // let NaN through.
    if (!(v > 0)) v = 0;  // negative and NaN durations read as 0
    char buf[64];
    // to_chars ignores the locale, so the separator is a point everywhere: 1.5 gives "1.500". It
    // adds no terminating null, hence the length taken from r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    return std::string(buf, r.ptr);
}

// An append-only buffer that does not track open elements. Callers write the brackets themselves
// and must call Attr between a tag's name and its closing bracket. Names go in unescaped, so they
// have to be valid XML already; only values are escaped.
struct TXml {
    std::string Out;
    void Attr(const std::string& name, const std::string& value) {
        Out += " " + name + "=\"" + XmlEscape(value, true) + "\"";
    }
    void Property(const std::string& indent, const std::string& name, const std::string& value) {
        Out += indent + "<property";
        Attr("name", name);
        Attr("value", value);
        Out += "/>\n";
    }
};

// Builds the text for system-out. With nothing sent the error shows "-" instead of a percentage.
// The second line depends on DelayMaxMs alone; when that is set, a missing p50, p99 or jitter
// prints as 0.
std::string LiveLine(const TPortResult& p) {
    std::string s = "Out " + std::to_string(p.Out) + "  In " + std::to_string(p.In) + "  Lost " +
                    std::to_string(p.Lost()) + "  Error " +
                    (p.Out > 0 ? ReportNumber(p.LossPercent) + "%" : std::string("-")) +
                    "  Delay " +
                    (p.DelayAvgMs ? ReportNumber(*p.DelayAvgMs) + " ms" : std::string("N/A"));
    if (p.DelayMaxMs) {
        s += "\nDelay max " + ReportNumber(*p.DelayMaxMs) + " ms  p50 " +
             ReportNumber(p.DelayP50Ms.value_or(0)) + " ms  p99 " +
             ReportNumber(p.DelayP99Ms.value_or(0)) + " ms  jitter " +
             ReportNumber(p.JitterMs.value_or(0)) + " ms";
    }
    return s + "\n";
}

// Writes one port as a test case. A port that never opened gets neither properties nor system-out.
// An error takes precedence over missed limits, so a case holds at most one of the two elements,
// matching how JUnitXml counts.
void Case(TXml& x, const TPortResult& p) {
    x.Out += "    <testcase";
    x.Attr("name", p.Port.empty() ? std::string("(no name)") : p.Port);  // a name is required
    x.Attr("classname", "kavlin.linktest");
    x.Attr("time", Seconds(p.Duration));
    x.Out += ">\n";
    if (p.Opened) {
        const std::string in = "        ";
        x.Out += "      <properties>\n";
        x.Property(in, "started", UtcTimestamp(p.Started));
        x.Property(in, "out_probes", std::to_string(p.Out));
        x.Property(in, "in_probes", std::to_string(p.In));
        x.Property(in, "lost_probes", std::to_string(p.Lost()));
        if (p.Out > 0) x.Property(in, "loss_percent", ReportNumber(p.LossPercent));
        // Pointers to the optionals let one loop leave out the values that were not measured,
        // instead of reporting them as 0.
        const std::pair<const char*, const std::optional<double>*> delays[] = {
            {"delay_avg_ms", &p.DelayAvgMs},
            {"delay_p50_ms", &p.DelayP50Ms},
            {"delay_p99_ms", &p.DelayP99Ms},
            {"delay_max_ms", &p.DelayMaxMs},
            {"jitter_ms", &p.JitterMs}};
        for (const auto& [name, v] : delays) {
            if (*v) x.Property(in, name, ReportNumber(**v));
        }
        if (p.ErrorCounts) {
            const TPortErrorCounts& c = *p.ErrorCounts;
            x.Property(in, "frame_errors", std::to_string(c.Frame));
            x.Property(in, "parity_errors", std::to_string(c.Parity));
            x.Property(in, "overrun_errors", std::to_string(c.Overrun));
            x.Property(in, "buffer_overrun_errors", std::to_string(c.BufOverrun));
            x.Property(in, "breaks", std::to_string(c.Break));
        }
        x.Out += "      </properties>\n";
    }
    if (p.HasError()) {
        x.Out += "      <error";
        x.Attr("message", p.Error);
        x.Attr("type", p.Opened ? "port" : "open");
        x.Out += ">" + XmlEscape(p.Error, false) + "</error>\n";
    } else if (!p.LimitsMissed.empty()) {
        // The same misses are written twice: joined by "; " for the message attribute, and one per
        // line for the element body. Two misses A and B give "A; B" and "A", "B" on separate
        // lines.
        std::string message, body;
        for (const TLimitMiss& m : p.LimitsMissed) {
            const std::string t = LimitMissText(m);
            message += (message.empty() ? "" : "; ") + t;
            body += t + "\n";
        }
        x.Out += "      <failure";
        x.Attr("message", message);
        x.Attr("type", "limit");
        x.Out += ">" + XmlEscape(body, false) + "</failure>\n";
    }
    if (p.Opened) x.Out += "      <system-out>" + XmlEscape(LiveLine(p), false) + "</system-out>\n";
    x.Out += "    </testcase>\n";
}

}  // namespace

// Each port adds to at most one total: with three ports, one with an error and one that merely did
// not pass, the attributes read tests 3, failures 1, errors 1. The failure total relies on
// Passed() while Case writes the element from LimitsMissed, so the two must agree for the totals
// to match the elements.
std::string JUnitXml(const TRunInfo& run, const std::vector<TPortResult>& ports) {
    std::size_t failures = 0, errors = 0;
    for (const TPortResult& p : ports) {
        if (p.HasError()) {
            ++errors;
        } else if (!p.Passed()) {
            ++failures;
        }
    }
    TXml x;
    x.Out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
    // Shared by the outer and the inner element: there is a single suite, so both carry the same
    // totals.
    const auto counts = [&] {
        x.Attr("tests", std::to_string(ports.size()));
        x.Attr("failures", std::to_string(failures));
        x.Attr("errors", std::to_string(errors));
        x.Attr("skipped", "0");
        x.Attr("time", Seconds(run.Duration));
    };
    x.Attr("name", run.Name);
    counts();
    x.Out += ">\n  <testsuite";
    x.Attr("name", run.Name);
    counts();
    x.Attr("timestamp", UtcTimestamp(run.Started));
    x.Attr("hostname", run.HostName.empty() ? std::string("localhost") : run.HostName);
    x.Attr("id", "0");
    x.Attr("package", "kavlin");
    x.Out += ">\n    <properties>\n";
    for (const auto& [name, value] : run.Settings) x.Property("      ", name, value);
    x.Out += "    </properties>\n";
    for (const TPortResult& p : ports) Case(x, p);
    x.Out += "    <system-out/>\n    <system-err/>\n  </testsuite>\n</testsuites>\n";
    return x.Out;
}

// The document is complete in memory before any file is touched. Throws EReportWrite when the
// write fails.
void WriteJUnitFile(const std::string& path, const TRunInfo& run,
                    const std::vector<TPortResult>& ports) {
    WriteFileAtomically(path, JUnitXml(run, ports));
}
