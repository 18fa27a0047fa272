// The subcommands of kavlin-cli, each a function from its options to the
// exit status (see cli/CliPort.h for the statuses). Each prints what it
// shows to stdout and its errors to stderr.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/CliPort.h"
#include "cli/FrameRun.h"
#include "serial/PortList.h"

// The longest run a --duration may ask for: a year, in seconds.
inline constexpr double kMaxRunSeconds = 31536000;

int RunList(bool json);
// What list prints for these ports: a line each (name, description, by-id
// link, "latency timer 16 ms" for a USB adapter whose driver has one), or the
// JSON array (its "latency_timer_ms" only where known). root: "/" on a
// running system, a fake tree in tests.
std::string ListOutput(const std::vector<TPortInfo>& ports, bool json, const std::string& root);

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

// kavlin-cli send --protocol xmodem|xmodem1k|ymodem|zmodem FILE... and
// kavlin-cli receive --protocol ... [DIR] (cli/TransferCommand.cpp): the
// transfer models of transfer/ driven by the port session. Exit status 0 done,
// 1 the transfer failed (or a received file was refused), 2 a port or usage
// error, 130 Ctrl+C (the far end is told with the cancel sequence).
enum class ETransferProtocol { Raw, Xmodem, Xmodem1k, Ymodem, Zmodem };
struct TTransferOptions {
    ETransferProtocol Protocol = ETransferProtocol::Raw;
    std::vector<std::string> Files;  // send
    std::string Folder = ".";        // receive: where files go
    std::string Name;                // receive, XMODEM: the name to store the file as
    bool Overwrite = false;          // receive: replace a file of the same name
    std::string Inject;              // send: "drop:N,corrupt:N,delay:MS" (ParseFaultPlan)
    double StartSeconds = 60;        // how long the far end may take to begin
};
int RunTransferSend(const TCliPortOptions& port, const TTransferOptions& o);
int RunTransferReceive(const TCliPortOptions& port, const TTransferOptions& o);

struct TCaptureOptions {
    bool Hex = false;
    bool Timestamps = false;
    bool Csv = false;  // the numbers of each line as CSV rows (plot/PlotCsvStream.h)
    std::string Out;   // "" stdout
    std::optional<double> Seconds;
    std::optional<std::string> Until;
    // --frames ...: a line per frame (frames/FrameWatch.h FrameLineText)
    // instead of the view's lines; Frames.Frames "" for none.
    TFrameOptions Frames;
};
int RunCapture(const TCliPortOptions& port, const TCaptureOptions& o);

// kavlin-cli reply PORT --rules FILE | --registers FILE (cli/ReplyCommand.cpp):
// the reply rules and the Modbus register table answer what arrives until
// --duration or Ctrl+C, printing each frame and each reply. Framing: as
// --frames says; else Modbus RTU ("auto", the Modbus decoder) with a
// register table or --decode modbus, lines otherwise. Exit status 0 at the
// time limit, 1 when the replies stopped (more than 50 a second), 2 a bad
// file, option or port, 130 Ctrl+C.
struct TReplyOptions {
    std::string Rules;             // "" none
    std::string Registers;         // "" none: a register table file
    std::optional<unsigned> Unit;  // the table's unit instead of the file's
    TFrameOptions Frames;
    std::optional<double> Seconds;  // none: until Ctrl+C
};
int RunReply(const TCliPortOptions& port, const TReplyOptions& o);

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

// kavlin-cli connect PORT: stdin and stdout joined to the port (cli/ConnectCommand.cpp).
struct TConnectOptions {
    bool ListenOnly = false;
    std::string Log;           // "" none: received bytes appended to this file
    std::string Escape = "]";  // Ctrl+this key leaves; "none": no key
    double WaitSeconds = 10;   // how long a lost port may take to come back
};
int RunConnect(const TCliPortOptions& port, const TConnectOptions& o);
// The byte of an --escape text; nullopt for "none". Throws std::runtime_error.
std::optional<char> ConnectEscapeKey(const std::string& text);
