// Helpers shared by the transfer tests: random file contents, a scratch
// folder, and a link that runs two models against each other in memory on a
// simulated clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "transfer/Transfer.h"

inline std::string RandomBytes(std::size_t n, std::uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

inline std::string AllByteValues() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

// A folder of its own under /tmp, removed at the end.
class TScratchFolder {
  public:
    TScratchFolder() {
        char pattern[] = "/tmp/kavlin-transfer-XXXXXX";
        FPath = mkdtemp(pattern);
    }
    ~TScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    const std::string& Path() const { return FPath; }

  private:
    std::string FPath;
};

// Runs sender and receiver against each other until both are done or the
// simulated time limit passed; `spoil` may change bytes from the sender.
// Returns the simulated milliseconds taken.
template <typename Spoil>
std::uint32_t RunPair(TTransfer& sender, TTransfer& receiver, Spoil spoil,
                      std::uint32_t limitMs = 3'600'000, std::uint32_t start = 1000) {
    std::uint32_t now = start;
    sender.Start(now);
    receiver.Start(now);
    while (!(sender.Done() && receiver.Done()) && now - start < limitMs) {
        std::string a = sender.TakeOutput();
        std::string b = receiver.TakeOutput();
        spoil(a);
        if (!a.empty()) receiver.Receive(a, now);
        if (!b.empty()) sender.Receive(b, now);
        sender.Tick(now);
        receiver.Tick(now);
        const bool held = sender.PendingOutput() != 0 || receiver.PendingOutput() != 0;
        now += (a.empty() && b.empty() && !held) ? 50 : 1;
    }
    // Whatever the last answers were, they reach the other side.
    receiver.Receive(sender.TakeOutput(), now);
    sender.Receive(receiver.TakeOutput(), now);
    return now - start;
}

inline std::uint32_t RunPair(TTransfer& sender, TTransfer& receiver) {
    return RunPair(sender, receiver, [](std::string&) {});
}
