/*
 * Turns the argument list into a TCliCommand with CLI11. ParseCliArgs declares the subcommands,
 * with their options bound to fields of the result or to locals, lets CLI11 fill them, then sets
 * the kind from the subcommand that was named. Checks run in two steps: validators built by the
 * helpers look at one value during the parse, and rules that join several options follow once all
 * values are in. Port options go to a struct per subcommand, of which the chosen one is copied to
 * the result. A refused command line comes back as kind None with its text and status, and nothing
 * is printed here.
 */
#include "cli/Options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "cli/FrameRun.h"
#include "frames/Checks.h"
#include "transfer/Transfer.h"
#include "transfer/TransferFile.h"

#ifndef KAVLIN_VERSION
// A definition given by the build has to be a string literal with its quotes, because
// CliVersionText appends it to a std::string.
#define KAVLIN_VERSION "0"
#endif

namespace {

// Ten significant digits keep the limits used here out of exponent form: 3600000 is shown as
// "3600000", where plain %g would give "3.6e+06". Trailing zeros are dropped, so 100.0 reads
// "100".
std::string Shown(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// A finite number from lo to hi (above lo when lo is excluded), in decimal
// notation with an optional exponent. CLI11 puts the option's name before
// the message.
CLI::Validator Number(double lo, double hi, bool loIncluded, const char* unit) {
    // Built once and used in both messages: Number(0, 100, true, " percent") gives "from 0 to 100
    // percent", Number(0, 3600, false, " seconds") gives "above 0 and at most 3600 seconds".
    const std::string range = std::string(loIncluded ? "from " : "above ") + Shown(lo) +
                              (loIncluded ? " to " : " and at most ") + Shown(hi) + unit;
    // The lambda copies the limits and the range text, as CLI11 calls it during the parse, long
    // after Number has returned. An empty result accepts the value, any other text is the error.
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            std::string_view t = text;
            // std::from_chars takes a minus sign but no plus, so one leading plus is dropped: "+5"
            // reads as 5, while "++5" is refused. The view moves, and the text CLI11 converts
            // afterwards stays as typed.
            if (!t.empty() && t[0] == '+') t.remove_prefix(1);
            double v = 0;
            const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
            // The number has to reach the end of the text. "5ms" stops at the m and "0x10" at the
            // x, so both are refused instead of being read as 5 and 0.
            const bool whole = !t.empty() && t[0] != '+' && end == t.data() + t.size();
            // A result_out_of_range is let through here, so that "1e999", which is a well-formed
            // number, gets the message about the range and not the one about notation. "nan" is
            // read by from_chars without an error and has to be refused by isnan.
            if (!whole || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
                std::isnan(v)) {
                return "'" + text + "' is not a number (" + range + ")";
            }
            // The error code is tested before the comparisons because from_chars leaves v at 0
            // when the value does not fit, and 0 could pass as in range. With loIncluded false the
            // limit itself fails too: 0 seconds is refused, 0.001 is taken.
            if (ec == std::errc::result_out_of_range || std::isinf(v) || v < lo ||
                (v == lo && !loIncluded) || v > hi) {
                return "'" + text + "' is out of range (" + range + ")";
            }
            return {};
        },
        "NUMBER");
}

// Seconds of a run: above 0, at most a year.
CLI::Validator Seconds() {
    return Number(0, kMaxRunSeconds, false, " seconds");
}

// A whole decimal number from lo to hi, for options kept as text (the
// window's fields read them with TextToIntOr, which would take a bad text as
// its default).
CLI::Validator Whole(long long lo, long long hi) {
    const std::string range =
        "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            // Digits alone are accepted, so an empty text, a sign, a space or a decimal point is
            // refused before std::stoll, which would skip leading blanks and stop quietly at the
            // first odd character.
            const bool digits =
                !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            if (!digits) return "'" + text + "' is not " + range;
            // Leading zeros do not count towards the length; for "000" the search finds nothing
            // and min turns npos into the text's size, which leaves no significant digits and the
            // value 0.
            const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
            // More than 18 significant digits count as hi + 1 without being converted, as
            // std::stoll throws on a value beyond long long. Any 18 digits fit. This holds while
            // hi stays below 10^18. For Whole(1, 3600000), "0007" has one significant digit and
            // gives 7, and twenty nines give 3600001, which is out of range.
            const long long v = text.size() - first > 18 ? hi + 1 : std::stoll(text);
            if (v < lo || v > hi) return "'" + text + "' is out of range (" + range + ")";
            return {};
        },
        "INTEGER");
}

// The port argument and the line options every port subcommand takes.
// many: the command takes several ports (linktest), none required there.
// name, what: the port argument's name and help (the tap's side A).
void AddPortOptions(CLI::App* cmd, TCliPortOptions& p, std::vector<std::string>* many = nullptr,
                    const std::string& name = "PORT",
                    const std::string& what =
                        "Port: a device (/dev/ttyUSB0, ttyUSB0, COM1) or a network or "
                        "loop-back name the window accepts") {
    // CLI11 keeps a reference to the list or to the fields of p and writes to it during the parse,
    // so both must outlive app.parse. In the list form p.Port stays untouched and the caller has
    // to check itself that a port was given.
    if (many) {
        cmd->add_option(name, *many, what + "; several are tested at once");
    } else {
        cmd->add_option(name, p.Port, what)->required();
    }
    cmd->add_option("--baud", p.Baud, "Baud rate (a listed rate, or any other as a custom rate)");
    cmd->add_option("--data-bits", p.DataBits, "Data bits: 5, 6, 7 or 8");
    cmd->add_option("--parity", p.Parity, "Parity: None, Odd, Even, Mark or Space");
    cmd->add_option("--stop-bits", p.StopBits, "Stop bits: 1, 1.5 or 2");
    cmd->add_option("--flow", p.Flow, "Flow control: Hardware, Software or None");
    cmd->add_option("--settings", p.SettingsFile,
                    "Take the line settings from the [ComPort] section of a Kavlin settings "
                    "file (the options above override it)");
}

// --frames, --gap, --check and --decode (cli/FrameRun.h), checked here so
// a bad value is refused before anything runs.
void AddFrameOptions(CLI::App* cmd, TFrameOptions& f, const std::string& framesHelp) {
    cmd->add_option("--frames", f.Frames, framesHelp)
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // A validator sees the value of its own option alone, and --gap may come later on
                // the command line. FrameOptionsError checks the pair once both are known.
                if (text == "gap") return {};  // with --gap, checked after parsing
                try {
                    TComSettings line;  // a rate, so "auto" can be checked
                    line.BaudRate = "9600";
                    // Called for the exception it throws on a bad mode; the framing it returns is
                    // dropped, and f.Frames keeps the text.
                    FramingOf(text, std::nullopt, line);
                } catch (const std::exception& e) {
                    const std::string why = e.what();  // CLI11 names the option itself
                    // Cuts the ten characters of "--frames: " from the front of the message, or
                    // the option's name would appear twice in what the user reads.
                    return why.starts_with("--frames: ") ? why.substr(10) : why;
                }
                return {};
            },
            "MODE"));
    cmd->add_option("--gap", f.GapMs, "--frames gap: milliseconds of silence that end a frame")
        ->check(Number(0, 3600000, false, " milliseconds"));
    cmd->add_option("--check", f.Check,
                    "Verify this check on every frame: crc16modbus, crc16ccitt, crc16xmodem, "
                    "crc16kermit, crc32, crc8, sum8, xor8")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // As with --frames, the parsed check is thrown away and the name is kept. Only
                // ECheck becomes a message for the option; another exception would leave the
                // parse, and ParseCliArgs catches nothing but CLI::ParseError.
                try {
                    ParseCheck(text);
                } catch (const ECheck& e) {
                    return e.what();
                }
                return {};
            },
            "NAME"));
    cmd->add_option("--decode", f.Decode,
                    "Read every frame as modbus (RTU), nmea, slip, cobs or hex (the payload)")
        ->check(CLI::IsMember({"modbus", "nmea", "slip", "cobs", "hex"}));
}

// What is wrong with frame options after parsing ("" nothing): --gap belongs to
// --frames gap, which needs it.
std::string FrameOptionsError(const std::string& command, const TFrameOptions& f, bool needFrames) {
    // Empty texts and an unset GapMs mean that the option was not given. needFrames is true for
    // capture and false for reply, which picks a framing by itself: "--check crc32" without
    // --frames is an error for the first and fine for the second.
    if (f.Frames == "gap" && !f.GapMs) return command + ": --frames gap needs --gap MS";
    if (f.GapMs && f.Frames != "gap") return command + ": --gap is for --frames gap";
    if (needFrames && f.Frames.empty() && (!f.Check.empty() || !f.Decode.empty())) {
        return command + ": --check and --decode need --frames";
    }
    return {};
}

// Expects a name that an IsMember list has already let through. Whatever is not matched, "raw"
// included, becomes Raw, so a protocol added to those lists needs its line here as well or it
// would run as Raw.
ETransferProtocol TransferProtocolOf(const std::string& name) {
    if (name == "xmodem") return ETransferProtocol::Xmodem;
    if (name == "xmodem1k") return ETransferProtocol::Xmodem1k;
    if (name == "ymodem") return ETransferProtocol::Ymodem;
    if (name == "zmodem") return ETransferProtocol::Zmodem;
    return ETransferProtocol::Raw;
}

}  // namespace

std::string CliVersionText() {
    return std::string("kavlin-cli ") + KAVLIN_VERSION;
}

// Works in three stages: declare, parse, then choose and cross-check. The options hold references
// into r and into the locals below, so none of these may be replaced or go out of scope before
// app.parse returns.
TCliCommand ParseCliArgs(const std::vector<std::string>& args) {
    TCliCommand r;
    CLI::App app{
        "kavlin-cli: Kavlin's serial link test, echo server, script sender, file "
        "sender, capture and reply rules, without a window.\nExit status: 0 done and within the "
        "limits, 1 outside the limits, 2 an error.",
        "kavlin-cli"};
    // CLI11 reports --version, like --help, by throwing out of the parse, so its text takes the
    // same way as an error and ends up in r.Out with a status of success.
    app.set_version_flag("--version", CliVersionText());
    // Exactly one subcommand: none or a second one is a parse error. The chain of parsed() tests
    // at the end relies on this.
    app.require_subcommand(1);

    CLI::App* list =
        app.add_subcommand("list", "List the serial ports with description and by-id name");
    list->add_flag("--json", r.ListJson, "Print a JSON array");

    // Each subcommand has a port struct of its own, copied to r.Port when that subcommand is the
    // one parsed. Here the positional ports go to r.Rack.Ports instead, and ltPort receives the
    // line options.
    TCliPortOptions ltPort;
    TLinkTestOptions& lt = r.LinkTest;
    CLI::App* linktest = app.add_subcommand(
        "linktest", "Run the link test: probes out, answers back (needs an echo at the far end)");
    AddPortOptions(linktest, ltPort, &r.Rack.Ports);
    linktest->add_option("--interval", lt.IntervalMs, "Milliseconds between probes (default 50)")
        ->check(CLI::Range(1u, 3600000u));
    auto* count = linktest->add_option("--count", lt.Count, "Send this many probes, then stop")
                      ->check(CLI::Range(1u, 4000000000u));
    auto* duration =
        linktest->add_option("--duration", lt.Seconds, "Send probes for this many seconds")
            ->check(Seconds());
    // The exclusion works in both directions, so one call is enough. Giving neither is allowed and
    // leaves Count and Seconds at their defaults.
    count->excludes(duration);
    linktest
        ->add_option("--max-loss", lt.MaxLossPercent,
                     "Highest loss in percent that passes (default 0)")
        ->check(Number(0, 100, true, " percent"));
    linktest->add_option("--max-delay", lt.MaxDelayMs,
                         "Highest round-trip delay in ms of any probe that passes");
    linktest->add_flag("--json", lt.Json, "End with the figures as one JSON object on stdout");
    // Many ports at once (cli/Rack.h).
    linktest->add_option("--ports-from", r.Rack.PortsFrom,
                         "Test the ports listed in this file (one a line, with options of its "
                         "own; - reads stdin)");
    // Without allow_extra_args(false) a list option goes on taking the arguments after it, and
    // "--pair A:B COM3" would swallow the port COM3. Each further pair needs its own --pair.
    linktest
        ->add_option("--pair", r.Rack.Pairs,
                     "A:B: A sends the probes, B echoes them back (ports cabled together)")
        ->allow_extra_args(false);
    linktest
        ->add_option("--match", r.Rack.Match,
                     "KEY=VALUE: also test the local ports whose serial, usb (VID:PID), by-id, "
                     "driver or name match (every --match must)")
        ->allow_extra_args(false);
    linktest->add_option("--junit", r.Rack.JUnit, "Write a JUnit XML report to this file");
    // Excluding by name looks the option up at once, so --json has to be declared before this
    // line; CLI11 throws for an unknown name, and that happens outside the try block around the
    // parse.
    linktest->add_flag("--tap", r.Rack.Tap, "Print the results as TAP version 13")
        ->excludes("--json");
    linktest->add_option("--metrics", r.Rack.Metrics,
                         "Write Prometheus metrics to this file (node exporter textfile)");

    TCliPortOptions echoPort;
    CLI::App* echo = app.add_subcommand("echo", "Send every received byte straight back");
    AddPortOptions(echo, echoPort);
    echo->add_option("--duration", r.EchoSeconds, "Stop after this many seconds (default: Ctrl+C)")
        ->check(Seconds());

    TCliPortOptions scriptPort;
    TScriptOptions& sc = r.Script;
    CLI::App* script =
        app.add_subcommand("script", "Send a script file line by line (the automatic sender)");
    AddPortOptions(script, scriptPort);
    // Positionals are filled in the order they are declared. AddPortOptions has to come first, so
    // that the first word is the port and the second the file.
    script->add_option("FILE", sc.File, "Script file: one entry per line")->required();
    auto* interval =
        script->add_option("--interval", sc.IntervalSeconds, "Seconds between lines (default 1)");
    // Flags held in locals because two of them stand for one field: they are turned into sc.Mode
    // after the parse, and with neither set the mode keeps its default.
    bool clockMode = false;
    bool answerMode = false;
    auto* clock = script->add_flag("--clock", clockMode,
                                   "Send each line at the time of day it starts with (hh:mm)");
    auto* answer = script->add_flag(
        "--answer", answerMode, "Send each line when the device has answered --ok to --question");
    // All three pairs are excluded: --interval with each of the two modes here, and the modes with
    // each other on the next line. At most one of clockMode and answerMode can therefore be true
    // later.
    interval->excludes(clock)->excludes(answer);
    clock->excludes(answer);
    script->add_option("--line-end", sc.LineEnd,
                       "Line end after each line: none, CR, LF, CRLF (default CRLF)");
    // needs works one way: --question without --answer is a parse error, while --answer without
    // --question passes the parse.
    script->add_option("--question", sc.Question, "Answer mode: the question asked")->needs(answer);
    script->add_option("--question-end", sc.QuestionEnd, "Line end of the question");
    script->add_option("--ok", sc.Ok, "Answer mode: the answer that means ready")->needs(answer);
    script->add_option("--ok-end", sc.OkEnd, "Line end of the ready answer");
    script->add_option("--retry", sc.Retry, "Answer mode: the answer that asks for the line again")
        ->needs(answer);
    script->add_option("--retry-end", sc.RetryEnd, "Line end of the retry answer");
    // The value stays text in sc.Limit, so Whole has to refuse what a later conversion would turn
    // into a default. 0 is allowed here, unlike for --wait, and the upper end is the largest
    // 32-bit signed int.
    script
        ->add_option("--limit", sc.Limit,
                     "Answer mode: questions without an answer before \"Device not ready\" "
                     "(default 20)")
        ->check(Whole(0, 2147483647))
        ->needs(answer);
    script->add_option("--wait", sc.WaitMs, "Answer mode: milliseconds between steps (default 100)")
        ->check(Whole(1, 3600000))
        ->needs(answer);

    TCliPortOptions sendPort;
    TSendOptions& so = r.Send;
    CLI::App* send = app.add_subcommand(
        "send", "Send a file in blocks of 256 bytes, or files with XMODEM, YMODEM or ZMODEM");
    AddPortOptions(send, sendPort);
    // Kept in a local since the place of the names depends on --protocol, which may follow them:
    // raw takes the first into so.File, the others take the whole list into xo.Files.
    std::vector<std::string> sendFiles;
    send->add_option("FILE", sendFiles, "The file (several with --protocol ymodem or zmodem)")
        ->required();
    // The option pointers are kept to ask count() after the parse. That tells whether the option
    // was typed, even with a value equal to the default, which the field alone cannot show.
    auto* charDelay =
        send->add_option("--char-delay", so.CharDelayMs, "Milliseconds after every byte (raw)");
    auto* lineDelay = send->add_option("--line-delay", so.LineDelayMs,
                                       "Milliseconds more after every line end (raw)");
    // File-transfer protocols (cli/TransferCommand.cpp).
    TTransferOptions& xo = r.Transfer;
    std::string sendProtocol = "raw";
    send->add_option("--protocol", sendProtocol,
                     "raw (default: the bytes as they are), xmodem, xmodem1k, ymodem or zmodem")
        ->check(CLI::IsMember({"raw", "xmodem", "xmodem1k", "ymodem", "zmodem"}));
    auto* inject = send->add_option("--inject", xo.Inject,
                                    "Spoil outgoing blocks: drop:N,corrupt:N,delay:MS (every Nth "
                                    "block dropped or changed, every block held back MS)");
    // The plan filled here is dropped and xo.Inject keeps the text. What ParseFaultPlan returns is
    // used as the validator's answer, so an empty text accepts the value.
    inject->check(CLI::Validator(
        [](std::string& text) {
            TFaultPlan plan;
            return ParseFaultPlan(text, plan);
        },
        "FAULTS"));
    // receive binds its own --start-timeout to the same field. The two cannot collide, as one run
    // has one subcommand.
    send->add_option("--start-timeout", xo.StartSeconds,
                     "Seconds the receiver may take to begin (default 60)")
        ->check(Number(0, 3600, false, " seconds"));

    TCliPortOptions recvPort;
    std::string recvProtocol;
    CLI::App* receive =
        app.add_subcommand("receive", "Receive files with XMODEM, YMODEM or ZMODEM into a folder");
    AddPortOptions(receive, recvPort);
    receive->add_option("DIR", xo.Folder, "The folder the files go to (default: the current one)");
    receive->add_option("--protocol", recvProtocol, "xmodem, xmodem1k, ymodem or zmodem")
        ->check(CLI::IsMember({"xmodem", "xmodem1k", "ymodem", "zmodem"}))
        ->required();
    receive->add_option("--name", xo.Name,
                        "XMODEM: the name the file is stored as in DIR (XMODEM carries none)");
    receive->add_flag("--overwrite", xo.Overwrite,
                      "Replace a file of the same name (else such a file is refused)");
    receive
        ->add_option("--start-timeout", xo.StartSeconds,
                     "Seconds the sender may take to begin (default 60)")
        ->check(Number(0, 3600, false, " seconds"));

    TCliPortOptions capPort;
    TCaptureOptions& co = r.Capture;
    CLI::App* capture =
        app.add_subcommand("capture", "Print what arrives, line by line as the window shows it");
    AddPortOptions(capture, capPort);
    CLI::Option* captureHex =
        capture->add_flag("--hex", co.Hex, "One line per byte: #HH and the character");
    CLI::Option* captureTimes =
        capture->add_flag("--timestamps", co.Timestamps, "Start each line with its time of day");
    capture
        ->add_flag("--csv", co.Csv,
                   "Print the numbers of each line as CSV rows (time_s and a column per series; "
                   "a header line again when the series change)")
        ->excludes(captureTimes)
        ->excludes(captureHex);
    capture->add_option("--out", co.Out, "Write to this file instead of stdout");
    capture
        ->add_option("--duration", co.Seconds,
                     "Stop after this many seconds (with --until: give up then, status 1)")
        ->check(Seconds());
    capture->add_option("--until", co.Until, "Stop once this text has arrived");
    AddFrameOptions(capture, co.Frames,
                    "Print a line per frame instead: gap (with --gap), auto (3.5 characters, "
                    "Modbus RTU), slip, cobs, delim:HEX or fixed:N");
    // AddFrameOptions hands back no option, so --frames is fetched by name, which needs that call
    // and the declaration of --csv to come first. --timestamps is not excluded and can go with
    // frames.
    capture->get_option("--frames")->excludes(captureHex)->excludes("--csv");

    // A device stand-in (cli/ReplyCommand.cpp).
    TCliPortOptions replyPort;
    TReplyOptions& ro = r.Reply;
    CLI::App* reply = app.add_subcommand(
        "reply",
        "Answer what arrives by reply rules and a Modbus register table (a device stand-in), "
        "printing every frame and reply");
    AddPortOptions(reply, replyPort);
    reply->add_option("--rules", ro.Rules,
                      "Reply rules, one a line: match hex|text PATTERN ; reply hex|text BYTES "
                      "[; check NAME] [; delay MS]; a line \"registers ...\" sets the table");
    reply->add_option("--registers", ro.Registers,
                      "Answer Modbus RTU reads and writes of holding registers from the table in "
                      "this file (unit N start A count N values V..., # comments)");
    reply->add_option("--unit", ro.Unit, "The register table's Modbus unit (1 to 247)")
        ->check(CLI::Range(1u, 247u));
    reply->add_option("--duration", ro.Seconds, "Stop after this many seconds (default: Ctrl+C)")
        ->check(Seconds());
    AddFrameOptions(reply, ro.Frames,
                    "How frames are cut: gap (with --gap), auto, slip, cobs, delim:HEX or "
                    "fixed:N (default: auto with a register table or --decode modbus, else lines)");

    TCliPortOptions tapPort;
    TTapOptions& to = r.Tap;
    CLI::App* tap = app.add_subcommand(
        "tap",
        "Sit between a device's port A and its host's port B, pass every byte and modem line "
        "on, and print both directions as one timeline (A> from the device, <B from the host; "
        "+time: the turnaround after the other side)");
    // The null list selects the form with one required port, shown as A. It must be declared
    // before B, as the order of the two positionals decides which side each name becomes.
    AddPortOptions(tap, tapPort, nullptr, "A",
                   "The device's port (a device, or a name the window accepts)");
    tap->add_option("B", to.B,
                    "The host's port: a second device, tcp://, rfc2217://, or pty:///path, which "
                    "the host program opens instead of the device (its rate and stop bits are "
                    "then set on A too)")
        ->required();
    tap->add_flag("--hex", to.Hex, "Bytes as hex pairs instead of text");
    tap->add_flag("--timestamps", to.Timestamps,
                  "Start each line with its time of day in microseconds");
    tap->add_option("--duration", to.Seconds, "Stop after this many seconds (default: Ctrl+C)")
        ->check(Seconds());
    tap->add_option("--pcap", to.Pcap, "Also write the bursts to this pcapng file");
    tap->add_option("--gap", to.GapMs,
                    "Milliseconds of silence that end a burst (default 3.5 characters at the "
                    "rate)")
        ->check(Number(0, 3600000, false, " milliseconds"));
    tap->add_flag("--reconnect", to.Reconnect,
                  "Wait for a side that vanished and go on when it is back");

    // A console for farm frameworks (cli/ConnectCommand.cpp).
    TCliPortOptions conPort;
    CLI::App* connect = app.add_subcommand(
        "connect", "Join standard input and output to the port (raw; Ctrl+] leaves)");
    AddPortOptions(connect, conPort);
    connect->add_flag("--listen-only", r.Connect.ListenOnly, "Show the port; send nothing");
    connect->add_option("--log", r.Connect.Log, "Append what the port sends to this file");
    connect->add_option("--escape", r.Connect.Escape,
                        "Ctrl+KEY leaves: a letter, one of @[\\]^_, or none (default ])");
    connect
        ->add_option("--wait", r.Connect.WaitSeconds,
                     "Seconds a lost port may take to come back (default 10)")
        ->check(Seconds());

    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        // Only a copy is handed over, as this overload of parse consumes the vector it is given.
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        // Given streams, exit writes the help, version or error text into them instead of to the
        // console. It returns 0 for help and version and a code of CLI11's own for errors, which
        // the line for Status folds into kExitError. Kind is still None at this point.
        const int rc = app.exit(e, out, err);
        r.Out = out.str();
        r.Err = err.str();
        r.Status = rc == 0 ? kExitOk : kExitError;
        return r;
    }

    using K = TCliCommand::TKind;
    if (list->parsed()) {
        r.Kind = K::List;
    } else if (linktest->parsed()) {
        r.Kind = K::LinkTest;
        r.Port = ltPort;
        r.Rack.Json = lt.Json;
        // A run with a single port reads its name from r.Port, while the list in r.Rack.Ports
        // stays complete for a run with several.
        if (!r.Rack.Ports.empty()) r.Port.Port = r.Rack.Ports.front();
        // PORT cannot be marked as required, since ports may also come from options such as
        // --ports-from or --pair. A linktest with no source of ports is caught here, worded like
        // CLI11's own message for a missing argument.
        if (!r.Rack.Wanted() && r.Rack.Ports.empty()) {
            r.Kind = K::None;
            r.Err = "PORT is required\nRun with --help for more information.\n";
            r.Status = kExitError;
        }
    } else if (connect->parsed()) {
        r.Kind = K::Connect;
        r.Port = conPort;
    } else if (echo->parsed()) {
        r.Kind = K::Echo;
        r.Port = echoPort;
    } else if (script->parsed()) {
        r.Kind = K::Script;
        r.Port = scriptPort;
        if (clockMode) sc.Mode = TScriptOptions::TMode::Clock;
        if (answerMode) sc.Mode = TScriptOptions::TMode::Answer;
    } else if (send->parsed()) {
        r.Port = sendPort;
        std::string error;
        if (sendProtocol == "raw") {
            r.Kind = K::Send;
            // front() is valid because FILE is required, so the list holds at least one name.
            so.File = sendFiles.front();
            if (sendFiles.size() > 1)
                error = "send: raw sends one file (several need ymodem or zmodem)";
            // Tested last and so it wins: with two files and --inject under raw, the message is
            // the one about --inject.
            if (inject->count() > 0) error = "send: --inject needs a --protocol other than raw";
        } else {
            r.Kind = K::XSend;
            xo.Protocol = TransferProtocolOf(sendProtocol);
            xo.Files = sendFiles;
            // Refuses the delays whenever they were typed, even as 0. This comes before the count
            // of files, so a command line with both mistakes reports the delays.
            if (charDelay->count() > 0 || lineDelay->count() > 0) {
                error = "send: --char-delay and --line-delay are for --protocol raw only";
            } else if (sendFiles.size() > 1 && (xo.Protocol == ETransferProtocol::Xmodem ||
                                                xo.Protocol == ETransferProtocol::Xmodem1k)) {
                error = "send: " + sendProtocol + " sends one file (several need ymodem or zmodem)";
            }
        }
        if (!error.empty()) {
            // Undoes the kind set above, so that the caller prints Err and ends with Status
            // instead of starting a transfer. The other subcommands with checks after the parse do
            // the same.
            r.Kind = K::None;
            r.Err = error + "\n";
            r.Status = kExitError;
        }
    } else if (receive->parsed()) {
        r.Kind = K::Receive;
        r.Port = recvPort;
        xo.Protocol = TransferProtocolOf(recvProtocol);
        const bool x =
            xo.Protocol == ETransferProtocol::Xmodem || xo.Protocol == ETransferProtocol::Xmodem1k;
        std::string error;
        // The name is needed for the two XMODEM kinds and refused for the others, so "--protocol
        // zmodem --name a.bin" is an error and not silently ignored.
        if (x && xo.Name.empty()) {
            error =
                "receive: XMODEM carries no file name: give the name to store it as with --name "
                "NAME";
        } else if (!x && !xo.Name.empty()) {
            error = "receive: --name is for xmodem and xmodem1k (" + recvProtocol +
                    " takes the names the sender gives)";
        } else if (x) {
            std::string safe, note;
            // The name passes only when SafeReceivedName returns an empty text and leaves note
            // empty too. The result in safe is not used: xo.Name goes on as it was typed.
            if (!SafeReceivedName(xo.Name, safe, note).empty() || !note.empty()) {
                error = "receive: --name \"" + xo.Name +
                        "\" is not a plain file name (the file goes into DIR)";
            }
        }
        if (!error.empty()) {
            r.Kind = K::None;
            r.Err = error + "\n";
            r.Status = kExitError;
        }
    } else if (capture->parsed()) {
        r.Kind = K::Capture;
        r.Port = capPort;
        const std::string error = FrameOptionsError("capture", co.Frames, true);
        if (!error.empty()) {
            r.Kind = K::None;
            r.Err = error + "\n";
            r.Status = kExitError;
        }
    } else if (reply->parsed()) {
        r.Kind = K::Reply;
        r.Port = replyPort;
        std::string error = FrameOptionsError("reply", ro.Frames, false);
        // Rules and registers may be given together, but one of them is needed. An error about the
        // frame options is kept and not replaced by this one.
        if (error.empty() && ro.Rules.empty() && ro.Registers.empty()) {
            error = "reply: nothing to answer with: give --rules FILE or --registers FILE";
        }
        if (!error.empty()) {
            r.Kind = K::None;
            r.Err = error + "\n";
            r.Status = kExitError;
        }
    } else if (tap->parsed()) {
        r.Kind = K::Tap;
        r.Port = tapPort;
    } else {
        r.Status = kExitError;
    }
    return r;
}
