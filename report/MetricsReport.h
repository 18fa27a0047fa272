// A link-test run over many ports as Prometheus metrics, in the text
// exposition format, for the node exporter's textfile collector: the
// command writes e.g. /var/lib/node_exporter/textfile/kavlin.prom after each
// run and the exporter serves it.
//
// Families (each with its HELP and TYPE line; one sample per port, label
// port="NAME"; a family with no sample is left out):
//   kavlin_link_port_opened{port}            gauge   1 opened, 0 could not open
//   kavlin_link_test_passed{port}            gauge   1 passed, 0 failed or error
//   kavlin_link_test_duration_seconds{port}  gauge   the port's run time
//   kavlin_link_probes_total{port,dir="out"|"in"}   counter  probes sent / answered
//   kavlin_link_loss_ratio{port}             gauge   loss as a ratio 0..1 (the
//                                                    rounded percent / 100);
//                                                    only when a probe was sent
//   kavlin_link_rtt_seconds{port,quantile="0.5"|"0.99"}  summary  delay quantiles,
//                                                    with _sum (the average delay
//                                                    times the answered probes)
//                                                    and _count (answered probes)
//   kavlin_link_rtt_max_seconds{port}        gauge
//   kavlin_link_jitter_seconds{port}         gauge   (the rtt families only when
//                                                    a probe was answered)
//   kavlin_port_errors_total{port,kind="frame"|"parity"|"overrun"|
//                             "buffer_overrun"|"break"}  counter  receive errors the
//                                                    driver counted during the run
//                                                    (only where it counts them)
//   kavlin_link_test_last_run_timestamp_seconds  gauge  when the run began (Unix
//                                                    time), for staleness alerts
// A port that could not be opened gets only the first three.
//
// The counters hold the counts of the last run; each run rewrites the file,
// so a counter starts again from its run's count, which rate() and
// increase() treat as a counter reset.
//
// Label values: the port name made visible (VisibleText: control bytes
// other than LF and non-UTF-8 bytes as the text "\xNN"), then backslash,
// double quote and LF escaped as "\\", "\"" and "\n" as the format requires.
// Sample values as ReportNumber prints them. Two results with the same port
// name would give the same series twice, which Prometheus rejects: the
// caller hands in each port once (the ports file and --match never give a
// port twice).
#pragma once

#include <string>
#include <vector>

#include "report/PortResult.h"

// The whole exposition, ending in a newline.
std::string MetricsText(const TRunInfo& run, const std::vector<TPortResult>& ports);

// MetricsText written to path with WriteFileAtomically (report/AtomicFile.h;
// the temporary file is in the same folder and does not end in ".prom", so
// the collector never reads half a file). Throws EReportWrite on failure.
void WriteMetricsFile(const std::string& path, const TRunInfo& run,
                      const std::vector<TPortResult>& ports);

// A label value escaped as above (without the surrounding quotes).
std::string PromLabelValue(const std::string& s);
