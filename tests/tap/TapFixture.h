// A tap between two pseudo-terminal pairs: the test plays the device on one
// pair's master (side A opens its slave) and the host on the other (side B),
// with the loop, both sessions and the tap on the test's thread. The sides'
// ports read on threads of their own (the window's tap) or are hosted by the
// loop (kavlin-cli's); TTapBoth runs a fixture's tests both ways.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "serial/SysCalls.h"
#include "session/PortSession.h"
#include "session/SessionLoop.h"
#include "support/Pty.h"
#include "tap/Tap.h"

using namespace std::chrono_literals;

inline TComSettings TapOn(const std::string& port) {
    TComSettings s;
    s.Port = port;
    s.BaudRate = "115200";
    s.StopBits = "1";
    return s;
}

// Reads what the master has now, without waiting.
inline void TakeFrom(int fd, std::string& into) {
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return;
        into.append(buf, static_cast<std::size_t>(n));
    }
}

// Where the ports of the two sides run.
enum class TTapSides { OwnThreads, OnLoop };

inline void PrintTo(TTapSides s, std::ostream* os) {
    *os << (s == TTapSides::OnLoop ? "OnLoop" : "OwnThreads");
}

class TapFixture : public ::testing::Test {
  protected:
    // Opens A on the device pair and B on `bPort` (default: the host pair's
    // slave), each with the given system calls (none: the real ones).
    void StartTap(const std::string& aPort, const std::string& bPort,
                  std::shared_ptr<TSysCalls> aSys = {}, std::shared_ptr<TSysCalls> bSys = {}) {
        TPortHost* host = Sides == TTapSides::OnLoop ? &Loop : nullptr;
        A = std::make_unique<TPortSession>(Loop.Poster(), host, TapOn(aPort));
        B = std::make_unique<TPortSession>(Loop.Poster(), host, TapOn(bPort));
        if (aSys) A->Port().SetSysCalls(std::move(aSys));
        if (bSys) B->Port().SetSysCalls(std::move(bSys));
        A->Open();
        B->Open();
        Tap = std::make_unique<TTap>(*A, *B);
        Tap->Timeline().OnBurst = [this](const TTapBurst& b) { Bursts.push_back(b); };
        Tap->Timeline().OnNote = [this](const TTapNote& n) { Notes.push_back(n); };
        Tap->Start();
        Ticker = Loop.AddTimer(10ms, [this] { Tap->Tick(); });
    }
    void StartTap() { StartTap(Device.SlavePath(), Host.SlavePath()); }
    void TearDown() override {
        if (Tap) Tap->Stop();
        Tap.reset();
    }
    bool Until(const std::function<bool()>& pred, std::chrono::seconds t = 30s) {
        return Loop.RunUntil(pred, t);
    }
    std::size_t CountNotes(TTapNote::TKind kind) const {
        std::size_t n = 0;
        for (const TTapNote& note : Notes) n += note.Kind == kind;
        return n;
    }

    TTapSides Sides = TTapSides::OwnThreads;
    TSessionLoop Loop;
    TPty Device;
    TPty Host;
    std::unique_ptr<TPortSession> A, B;
    std::unique_ptr<TTap> Tap;
    TSessionLoop::TId Ticker = 0;
    std::vector<TTapBurst> Bursts;
    std::vector<TTapNote> Notes;
};

// A fixture whose tests run twice: the sides on threads of their own, and
// hosted by the loop (INSTANTIATE_TEST_SUITE_P(Sides, Suite, BothSides(), SidesName)).
template <class TBase>
class TTapBoth : public TBase, public ::testing::WithParamInterface<TTapSides> {
  protected:
    TTapBoth() { this->Sides = this->GetParam(); }
};

inline auto BothSides() {
    return ::testing::Values(TTapSides::OwnThreads, TTapSides::OnLoop);
}

inline std::string SidesName(const ::testing::TestParamInfo<TTapSides>& i) {
    return i.param == TTapSides::OnLoop ? "OnLoop" : "OwnThreads";
}
