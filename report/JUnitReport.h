// A link-test run over many ports as a JUnit XML report, for CI servers
// (Jenkins, GitLab, GitHub actions that read test results).
//
// Shape (one suite per run, one case per port; tests/report/junit.xsd is the
// schema it is checked against, the Ant/Jenkins JUnit shape):
//
//   <testsuites name tests failures errors skipped time>
//     <testsuite name tests failures errors skipped time timestamp hostname id package>
//       <properties>  the run's settings (TRunInfo::Settings)  </properties>
//       <testcase name="PORT" classname="kavlin.linktest" time="SECONDS">  ("(no name)"
//                                                                  for an empty one)
//         <properties>  out_probes, in_probes, lost_probes, loss_percent,
//                       delay_avg_ms, delay_p50_ms, delay_p99_ms, delay_max_ms,
//                       jitter_ms (the delays only when a probe was answered),
//                       frame_errors, parity_errors, overrun_errors,
//                       buffer_overrun_errors, breaks (only where the driver
//                       counts them), started (UTC)  </properties>
//         <failure message="loss 2.5 % above --max-loss 1 %" type="limit">  one line per
//                  missed limit  </failure>          -- a missed limit, or
//         <error message="ERROR TEXT" type="open|port">ERROR TEXT</error>
//                                                    -- could not open / broke off
//         <system-out>  the figures as the live line shows them  </system-out>
//       </testcase>
//       <system-out/> <system-err/>
//     </testsuite>
//   </testsuites>
//
// Per-case <properties> are read by Jenkins' JUnit plugin and most report
// viewers; consumers that ignore them still see the figures in the case's
// <system-out>. An error case (port not opened) carries no figures.
//
// Text: every name, value and message is made visible UTF-8 (VisibleText in
// report/PortResult.h: control bytes, which XML 1.0 cannot carry at all even
// as character references, and bytes that are not UTF-8 become "\xNN") and
// then XML-escaped (& < > " ' as entities; tab, LF and CR inside attributes as
// character references so a reader's attribute normalisation keeps them).
// Timestamps are UTC without a zone ("2026-12-16T15:58:04"), the form the
// Ant schema requires; times are seconds with three decimals, C locale.
//
// No clock or host is read here: both come in TRunInfo / TPortResult.
#pragma once

#include <string>
#include <vector>

#include "report/PortResult.h"

// The whole report, an XML 1.0 document in UTF-8 ending in a newline.
std::string JUnitXml(const TRunInfo& run, const std::vector<TPortResult>& ports);

// JUnitXml written to path with WriteFileAtomically (report/AtomicFile.h):
// throws EReportWrite on any failure, leaving an earlier report in place.
void WriteJUnitFile(const std::string& path, const TRunInfo& run,
                    const std::vector<TPortResult>& ports);

// Text escaped for XML character data (inAttribute false) or a double-quoted
// attribute value (true), after VisibleText with tab, LF and CR kept.
std::string XmlEscape(const std::string& s, bool inAttribute);

// "2026-12-16T15:58:04": UTC, whole seconds (truncated), no zone.
std::string UtcTimestamp(std::chrono::system_clock::time_point t);
