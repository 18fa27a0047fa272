// kavlin-cli's command line: which subcommand runs with which options.
// Parsing prints nothing and starts nothing, so it can be tested (and
// fuzzed) on its own; main() prints Out and Err and runs the command.
#pragma once

#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Rack.h"

struct TCliCommand {
    enum class TKind {
        None,
        List,
        LinkTest,
        Echo,
        Script,
        Send,
        Capture,
        Connect,
        XSend,
        Receive,
        Tap,
        Reply
    };
    TKind Kind = TKind::None;  // None: the run ends with Status (help, version, an error)
    int Status = kExitOk;
    std::string Out, Err;  // what to print before running (help text, an error)

    TCliPortOptions Port;  // every kind but List (the tap's side A)
    bool ListJson = false;
    TLinkTestOptions LinkTest;
    TRackOptions Rack;  // linktest over many ports (cli/Rack.h)
    TConnectOptions Connect;
    double EchoSeconds = 0;  // 0: until Ctrl+C
    TScriptOptions Script;
    TSendOptions Send;
    TCaptureOptions Capture;
    TTransferOptions Transfer;  // XSend (send --protocol), Receive
    TTapOptions Tap;
    TReplyOptions Reply;
};

// args without the program name. Never throws for any arguments (only on
// memory exhaustion).
TCliCommand ParseCliArgs(const std::vector<std::string>& args);

// The version line printed by --version.
std::string CliVersionText();
