// A link-test run over many ports as TAP version 13 (Test Anything
// Protocol), for harnesses such as `prove` and CI plug-ins that read TAP.
//
//   TAP version 13
//   1..3
//   ok 1 - /dev/ttyUSB0
//     ---
//     duration_s: 10.002
//     out: 200
//     in: 200
//     lost: 0
//     loss_percent: 0           (only when a probe was sent)
//     delay_avg_ms: 4           (delay_avg/p50/p99/max_ms, jitter_ms: only
//     delay_p50_ms: 4            when a probe was answered)
//     port_errors:              (only where the driver counts them)
//       frame: 0                (also parity, overrun, buffer_overrun, break)
//     ...
//   not ok 2 - /dev/ttyUSB1
//     ---
//     message: "loss 2.5 % above --max-loss 1 %"
//     severity: fail
//     limits_missed:
//       - option: "--max-loss"
//         figure: "loss"
//         allowed: 1
//         measured: 2.5         (null when there was no figure)
//         unit: "%"
//     duration_s: 10.002
//     out: 200                  (and the other figures, as above)
//     ...
//   not ok 3 - /dev/ttyUSB9
//     ---
//     message: "ERROR TEXT"
//     severity: error
//     duration_s: 0.001         (figures follow when the port was opened and
//     ...                        the run broke off)
//
// The plan comes first; an empty run is "1..0 # SKIP no ports". Each port
// gets one test line whose description is the port name made visible
// (control bytes and non-UTF-8 bytes as "\xNN") with "\" written "\\" and
// "#" written "\#", so a name can never start a directive. The YAML block
// is indented two spaces; its strings are YAML double-quoted scalars with
// "\\", "\"" and "\xNN" escapes; numbers as ReportNumber prints them.
#pragma once

#include <string>
#include <vector>

#include "report/PortResult.h"

// The whole TAP stream, ending in a newline.
std::string TapText(const std::vector<TPortResult>& ports);

// The description part of a test line for a port name (escaping above).
std::string TapDescription(const std::string& port);
