// Runs a transfer model against a real peer program (lrzsz, Python's
// xmodem) on a pseudo-terminal pair: the peer has the slave as its stdin and
// stdout, the test drives the model on the master with a poll loop and the
// real clock. Used by the transfer tests and the transfer benchmark.
//
// A relay between the two can spoil bytes on their way: every Nth byte in one
// direction dropped or changed, after a number of bytes left alone (and the
// same, with rates of their own, the other way). It can also pace both
// directions as a serial line of a given baud rate would (8N1: ten bits a
// byte); a late wake-up may catch up at most 20 ms of line time. Output the
// model holds back (ReleaseDue) is taken as soon as it is due.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/Transfer.h"

struct TRelayFaults {
    std::uint64_t CorruptEvery = 0;      // every Nth byte changed (0: none)
    std::uint64_t DropEvery = 0;         // every Nth byte dropped (0: none)
    std::uint64_t Skip = 0;              // the first bytes pass untouched
    bool ToPeer = true;                  // spoil model -> peer, else peer -> model
    std::uint64_t BackCorruptEvery = 0;  // the other direction: every Nth byte changed
    std::uint64_t BackDropEvery = 0;     // the other direction: every Nth byte dropped
    std::uint64_t BackSkip = 0;          // the other direction: first bytes untouched
    std::uint64_t BackMax = 0;         // the other direction: at most this many spoilt (0: no cap)
    std::uint32_t Baud = 0;            // pace both directions (0: as fast as the pty goes)
    std::uint32_t AfterPeerMs = 1000;  // how long the model may go on after the peer ended
};

struct TPeerRun {
    bool Finished = false;  // the model finished
    std::string Failure;    // the model's failure text
    int PeerStatus = -1;    // the peer's exit status (-1: killed or signalled)
    double Seconds = 0;
    std::vector<TTransferEventData> Events;
    std::vector<double> EventSeconds;  // when each event was taken, from the start
    std::string PeerLog;               // what the peer wrote to stderr
};

// Starts argv (argv[0] searched on PATH) in folder `cwd`, then drives model
// until it is done and the peer has ended (or `limit` passed: then the model
// is cancelled and the peer killed).
TPeerRun RunWithPeer(TTransfer& model, const std::vector<std::string>& argv, const std::string& cwd,
                     TRelayFaults faults = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(90));

// Milliseconds of the steady clock as the models take them.
std::uint32_t NowMs();
