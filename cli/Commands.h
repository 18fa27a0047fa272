// The subcommands of kavlin-cli, each a function from its options to the
// exit status (see cli/CliPort.h for the statuses). Each prints what it
// shows to stdout and its errors to stderr.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/CliPort.h"

// The longest run a --duration may ask for: a year, in seconds.
inline constexpr double kMaxRunSeconds = 31536000;

int RunList(bool json);

struct TLinkTestOptions {
    unsigned IntervalMs = 50;  // the window's default rate
    std::optional<unsigned> Count;
    std::optional<double> Seconds;
    double MaxLossPercent = 0;
    std::optional<unsigned> MaxDelayMs;
    bool Json = false;
};
int RunLinkTest(const TCliPortOptions& port, const TLinkTestOptions& o);

int RunEcho(const TCliPortOptions& port, double seconds);

struct TScriptOptions {
    std::string File;
    enum class TMode { Interval, Clock, Answer } Mode = TMode::Interval;
    std::string IntervalSeconds = "1";  // the window's Edit5 text
    std::string LineEnd = "CRLF";       // after each script line
    std::string Question, QuestionEnd = "CRLF";
    std::string Ok, OkEnd = "CRLF";
    std::string Retry, RetryEnd = "CRLF";
    std::string Limit = "20";
    std::string WaitMs = "100";  // step interval of the answer mode
};
int RunScript(const TCliPortOptions& port, const TScriptOptions& o);

struct TSendOptions {
    std::string File;
    unsigned CharDelayMs = 0;
    unsigned LineDelayMs = 0;
};
int RunSend(const TCliPortOptions& port, const TSendOptions& o);

struct TCaptureOptions {
    bool Hex = false;
    bool Timestamps = false;
    std::string Out;  // "" stdout
    std::optional<double> Seconds;
    std::optional<std::string> Until;
};
int RunCapture(const TCliPortOptions& port, const TCaptureOptions& o);

// kavlin-cli tap A B ...: parses its own arguments (those after "tap").
// kavlin-cli tap A B: the port options name side A (the device); B is the
// host's port (a second device, a network port, or pty:///path).
struct TTapOptions {
    std::string B;
    bool Hex = false;
    bool Timestamps = false;
    std::optional<double> Seconds;  // none: until Ctrl+C
    std::string Pcap;               // "" none
    std::optional<double> GapMs;    // none: 3.5 character times at the rate
    bool Reconnect = false;
};
int RunTap(const TCliPortOptions& a, const TTapOptions& o);
