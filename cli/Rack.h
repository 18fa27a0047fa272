// kavlin-cli linktest over many ports at once (a test rack, a board farm).
//
//   kavlin-cli linktest PORT PORT... [--ports-from FILE] [--pair A:B]...
//                       [--match KEY=VALUE]... [--json | --tap]
//                       [--junit FILE] [--metrics FILE]
//
// Every port runs at the same time in one process: one TSessionLoop (the
// TCliRun's), one TPortSession and one TLinkSession per port, each with its
// own probe timer, interval, count and limits (a ports file may set them per
// port, report/PortsFile.h, and the line's settings too: --baud, --parity,
// ...; a bad one is an error before any port opens). `--pair A:B`: A sends the probes, B (another
// port of the same run) writes back all it receives, for ports cabled to each
// other; the pair is reported as "A:B". `--match` adds the local ports whose
// facts match every term (report/PortMatch.h).
//
// The rack form runs when more than one port is named, or any of --ports-from,
// --pair, --match, --tap, --junit, --metrics is given; a single plain PORT
// keeps the one-port run with its live figures (cli/LinkTestCommand.cpp).
//
// Output, each port once it has finished (passed, missed a limit, or broke
// off), in the order they finish:
//   text:   "PORT: Out 30  In 30  Lost 0  Error 0%  Delay 2 ms  max 4 ms  p50 2 ms
//            p99 4 ms  jitter 0.5 ms  PASSED" ("FAILED: loss 100 % above
//            --max-loss 0 %", "ERROR: <the port's text>"), then
//            "N of M ports passed";
//   --json: one object per port per line (the one-port run's keys, plus
//           "limits_missed", "error" and, where the driver counts receive
//           errors (TIOCGICOUNT; not pseudo-terminals or network ports),
//           "port_errors" {"frame","parity","overrun","buffer_overrun",
//           "break"} counted during the run, when there are any), then one summary
//           object {"summary":true,"ports","passed","failed","errors",
//           "duration_s","status"};
//   --tap:  the TAP 13 stream (report/TapReport.h), whole, at the end.
// Errors go to stderr as well, with the port's own text (which names it).
// --junit and --metrics write their files once every port has ended
// (report/JUnitReport.h, report/MetricsReport.h; written atomically).
//
// Exit status: 0 every port passed; 1 a port missed a limit, none broke;
// 2 a port could not be opened or broke off (vanished, write failed), or a
// report file could not be written, or bad input (no port, a port twice,
// a bad ports file or --match term); 130 Ctrl+C (ports still running end
// with their figures so far, reports are written).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/DelayFacts.h"
#include "report/PortMatch.h"
#include "report/PortResult.h"

struct TRackOptions {
    std::vector<std::string> Ports;  // the PORT arguments
    std::string PortsFrom;           // "" none, "-" stdin
    std::vector<std::string> Pairs;  // "A:B"
    std::vector<std::string> Match;  // "KEY=VALUE"
    std::string JUnit, Metrics;      // "" none
    bool Tap = false;
    bool Json = false;
    // True when the rack form runs (see the top).
    bool Wanted() const {
        return Ports.size() > 1 || !PortsFrom.empty() || !Pairs.empty() || !Match.empty() ||
               !JUnit.empty() || !Metrics.empty() || Tap;
    }
};

// One port of a rack run with its own settings.
struct TRackEntry {
    std::string Port;
    std::string EchoPort;  // a pair's echoing side; "" none
    unsigned IntervalMs = 50;
    std::optional<unsigned> Count;
    double MaxLossPercent = 0;
    std::optional<unsigned> MaxDelayMs;
    // The line's settings of this port alone (a ports file's line), over
    // the command line's; text as the options of the same names take it.
    std::optional<std::string> Baud, DataBits, Parity, StopBits, Flow;
    std::string From;          // where the port was named, for messages ("ports.txt line 3")
    std::string Name() const;  // Port, or "A:B" for a pair
};

int RunRackLinkTest(const TCliPortOptions& port, const TLinkTestOptions& lt, const TRackOptions& o);

// The ports of a run in order: PORT arguments, the ports file, pairs, then
// the --match choice (from facts, or the system's ports when null; a port
// named already is not added again). Throws std::runtime_error (and
// EPortsFile, EPortMatch) for a port given twice, a bad pair, a bad file or
// term, or a --match that chooses nothing.
std::vector<TRackEntry> RackEntries(const TRackOptions& o, const TLinkTestOptions& lt,
                                    const std::vector<TPortFacts>* facts = nullptr);
// Where "A:B" splits (npos: nowhere): the first colon that is not a scheme's
// "://" nor a network name's "host:port" ("tcp://h:5000:/dev/ttyS1" splits
// after 5000).
std::size_t PairSplit(const std::string& pair);
// The facts --match reads, for every local port (serial/PortList.h).
std::vector<TPortFacts> LocalPortFacts();

// A port's JSON line and text line (see the top); facts: the latency timer
// and delay histogram (cli/DelayFacts.h), none for a port that did not open.
std::string PortResultJson(const TPortResult& r, unsigned intervalMs,
                           const TDelayFacts* facts = nullptr);
std::string PortResultLine(const TPortResult& r);
// 2 when a port has an error, else 1 when one missed a limit, else 0.
int RackStatus(const std::vector<TPortResult>& results);
// --tap to stdout, --junit and --metrics files; a file that cannot be
// written is printed to stderr and sets failed.
void WriteRackReports(const TRackOptions& o, const TRunInfo& info,
                      const std::vector<TPortResult>& results, bool& failed);
