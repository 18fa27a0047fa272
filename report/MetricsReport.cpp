/*
 * Turns the results of a run into Prometheus text and hands it to the atomic file writer.
 * MetricsText takes one TWriter through the families in turn, and for each family the writer asks
 * the sample function about every port before it adds the HELP and TYPE header. The sample
 * functions decide whether a port has a sample by calling emit or returning without it, so a
 * figure that was not measured leaves no line rather than a misleading zero. The run's start time
 * carries no port label, so it is appended by hand after the writer's output.
 */
#include "report/MetricsReport.h"

#include <functional>

#include "report/AtomicFile.h"

// VisibleText runs first, so the backslash of a "\xNN" it produces is doubled here like any other:
// byte 0x01 is written as \\x01 and a reader gets the text \x01 back. LF must be in the keep list,
// or it would arrive as "\x0A" and never reach its own branch.
std::string PromLabelValue(const std::string& s) {
    std::string out;
    for (char c : VisibleText(s, "\n")) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

struct TFamily {
    const char* Name;
    const char* Type;
    const char* Help;
};

// Keeps only a reference to the results, so the vector must outlive the writer. Out grows by one
// complete family per call, in call order.
class TWriter {
  public:
    explicit TWriter(const std::vector<TPortResult>& ports) : FPorts(ports) {}
    // One family: sample(port, emit) calls emit(extra labels, value) for each
    // sample; a label text starting with "_" is a name suffix instead
    // ("_sum", "_count" of a summary).
    void Family(
        const TFamily& f,
        const std::function<void(const TPortResult&,
                                 const std::function<void(const std::string&, double)>&)>& sample) {
        // Samples are gathered apart from Out because the header must come before them, yet may be
        // written only once it is known that at least one port gave a sample.
        std::string body;
        for (const TPortResult& p : FPorts) {
            sample(p, [&](const std::string& labels, double v) {
                // Extra labels must bring their own leading comma, as they follow the port label
                // directly: ",dir=\"in\"" gives NAME{port="X",dir="in"}, while "_sum" gives
                // NAME_sum{port="X"}.
                const bool suffix = !labels.empty() && labels[0] == '_';
                body += std::string(f.Name) + (suffix ? labels : "") + "{port=\"" +
                        PromLabelValue(p.Port) + "\"" + (suffix ? "" : labels) + "} " +
                        ReportNumber(v) + "\n";
            });
        }
        if (body.empty()) return;
        Out += std::string("# HELP ") + f.Name + " " + f.Help + "\n";
        Out += std::string("# TYPE ") + f.Name + " " + f.Type + "\n";
        Out += body;
    }
    std::string Out;

  private:
    const std::vector<TPortResult>& FPorts;
};

}  // namespace

std::string MetricsText(const TRunInfo& run, const std::vector<TPortResult>& ports) {
    TWriter w(ports);
    using TEmit = std::function<void(const std::string&, double)>;
    w.Family(
        {"kavlin_link_port_opened", "gauge", "Whether the port could be opened (1) or not (0)."},
        [](const TPortResult& p, const TEmit& e) { e("", p.Opened ? 1 : 0); });
    w.Family({"kavlin_link_test_passed", "gauge",
              "Whether the port's link test met its limits (1) or not (0)."},
             [](const TPortResult& p, const TEmit& e) { e("", p.Passed() ? 1 : 0); });
    w.Family({"kavlin_link_test_duration_seconds", "gauge", "How long the port's link test ran."},
             [](const TPortResult& p, const TEmit& e) {
                 // A zero, negative or NaN duration fails the comparison and is written as 0.
                 e("", p.Duration.count() > 0 ? p.Duration.count() : 0);
             });
    w.Family({"kavlin_link_probes_total", "counter",
              "Probes sent (out) and answered (in) in the last run."},
             [](const TPortResult& p, const TEmit& e) {
                 // The figures of a port that was not opened mean nothing. An opened port that
                 // sent no probe still gets both samples, with the value 0.
                 if (!p.Opened) return;
                 e(",dir=\"out\"", static_cast<double>(p.Out));
                 e(",dir=\"in\"", static_cast<double>(p.In));
             });
    w.Family({"kavlin_link_loss_ratio", "gauge", "Share of probes not answered, 0 to 1."},
             [](const TPortResult& p, const TEmit& e) {
                 // LossPercent is also 0 when nothing was sent, so without the Out test such a
                 // port would look loss-free. A loss of 2.5 % is written as 0.025.
                 if (p.Opened && p.Out > 0) e("", p.LossPercent / 100);
             });
    // Quantiles already computed by the link test: a summary, as the format
    // has it for them (a gauge may not carry a quantile label).
    w.Family({"kavlin_link_rtt_seconds", "summary",
              "Round-trip delay of answered probes in the last run."},
             [](const TPortResult& p, const TEmit& e) {
                 // The summary is written whole or not at all: if one of these figures is missing,
                 // the port gets neither quantiles nor sum and count.
                 if (!p.Opened || p.In <= 0 || !p.DelayP50Ms || !p.DelayP99Ms || !p.DelayAvgMs) {
                     return;
                 }
                 e(",quantile=\"0.5\"", *p.DelayP50Ms / 1000);
                 e(",quantile=\"0.99\"", *p.DelayP99Ms / 1000);
                 // The sum from the average the link test reports (whole ms).
                 e("_sum", *p.DelayAvgMs * static_cast<double>(p.In) / 1000);
                 // With an average of 12 ms over 50 answers the sum is 0.6 and the count 50, so
                 // sum divided by count gives the average back as 0.012 s.
                 e("_count", static_cast<double>(p.In));
             });
    w.Family(
        {"kavlin_link_rtt_max_seconds", "gauge", "Longest round-trip delay of an answered probe."},
        [](const TPortResult& p, const TEmit& e) {
            // This tests whether the figure is present, not its value, so a longest delay of 0 ms
            // is still reported.
            if (p.Opened && p.DelayMaxMs) e("", *p.DelayMaxMs / 1000);
        });
    w.Family({"kavlin_link_jitter_seconds", "gauge",
              "Mean absolute difference of consecutive round-trip delays."},
             [](const TPortResult& p, const TEmit& e) {
                 if (p.Opened && p.JitterMs) e("", *p.JitterMs / 1000);
             });
    w.Family({"kavlin_port_errors_total", "counter",
              "Receive errors the driver counted during the last run, by kind."},
             [](const TPortResult& p, const TEmit& e) {
                 // A driver without counters must not look like one that counted no errors, so the
                 // port is left out instead of getting zeros.
                 if (!p.Opened || !p.ErrorCounts) return;
                 const TPortErrorCounts& c = *p.ErrorCounts;
                 e(",kind=\"frame\"", static_cast<double>(c.Frame));
                 e(",kind=\"parity\"", static_cast<double>(c.Parity));
                 e(",kind=\"overrun\"", static_cast<double>(c.Overrun));
                 e(",kind=\"buffer_overrun\"", static_cast<double>(c.BufOverrun));
                 e(",kind=\"break\"", static_cast<double>(c.Break));
             });
    std::string out = w.Out;
    // The double keeps fractions of a second. ReportNumber picks the shortest text, so a round
    // value may appear as 1.8e+09, which the format accepts.
    const double started = std::chrono::duration<double>(run.Started.time_since_epoch()).count();
    out +=
        "# HELP kavlin_link_test_last_run_timestamp_seconds When the last link-test run began, "
        "in Unix time.\n";
    out += "# TYPE kavlin_link_test_last_run_timestamp_seconds gauge\n";
    out += "kavlin_link_test_last_run_timestamp_seconds " + ReportNumber(started) + "\n";
    return out;
}

void WriteMetricsFile(const std::string& path, const TRunInfo& run,
                      const std::vector<TPortResult>& ports) {
    WriteFileAtomically(path, MetricsText(run, ports));
}
