// Runs a transfer model against a real peer program (lrzsz, Python's
// xmodem) on a pseudo-terminal pair: the peer has the slave as its stdin and
// stdout, the test drives the model on the master with a poll loop and the
// real clock. Used by the transfer tests and the transfer benchmark.
//
// A relay between the two can spoil bytes on their way: every Nth byte in one
// direction dropped or changed, after a number of bytes left alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/Transfer.h"

struct TRelayFaults {
    std::uint64_t CorruptEvery = 0;  // every Nth byte changed (0: none)
    std::uint64_t DropEvery = 0;     // every Nth byte dropped (0: none)
    std::uint64_t Skip = 0;          // the first bytes pass untouched
    bool ToPeer = true;              // spoil model -> peer, else peer -> model
    std::uint32_t TurnaroundMs = 0;  // nothing goes to the peer sooner after its last bytes
};

struct TPeerRun {
    bool Finished = false;  // the model finished
    std::string Failure;    // the model's failure text
    int PeerStatus = -1;    // the peer's exit status (-1: killed or signalled)
    double Seconds = 0;
    std::vector<TTransferEventData> Events;
    std::string PeerLog;  // what the peer wrote to stderr
};

// Starts argv (argv[0] searched on PATH) in folder `cwd`, then drives model
// until it is done and the peer has ended (or `limit` passed: then the model
// is cancelled and the peer killed).
TPeerRun RunWithPeer(TTransfer& model, const std::vector<std::string>& argv, const std::string& cwd,
                     TRelayFaults faults = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(90));

// Milliseconds of the steady clock as the models take them.
std::uint32_t NowMs();
