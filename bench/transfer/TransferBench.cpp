// Goodput of the file-transfer models.
//   kavlin_bench_transfer [MiB in memory, default 8]
// 1. Model against model in memory (sender and receiver in one thread, no
//    clock waits): the models' own cost per byte, per protocol.
// 2. YMODEM over a pseudo-terminal pair: lrzsz sb -> our receiver and our
//    sender -> lrzsz rb, next to sb -> rb between themselves (through socat's
//    pseudo-terminals) in the same run. Sending to rb waits 50 ms per block
//    before answering it (rb empties its input after each answer; see the
//    transfer tests), so that figure is bound by the pause, not the model.
// 3. ZMODEM: our sender -> lrzsz rz and sz -> our receiver, next to sz -> rz
//    (through socat).
// Figures on a shared, loaded machine are noisy; compare within one run.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "PtyPeer.h"
#include "transfer/Xmodem.h"
#include "transfer/Zmodem.h"

namespace {

std::string Random(std::size_t n) {
    std::mt19937 rng(42);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

double InMemory(EXmodemKind kind, const std::string& data) {
    TMemorySource source;
    source.Add({"bench.bin", -1, 0}, data);
    TMemorySink sink;
    TXmodemSender sender(kind, source);
    TXmodemReceiver receiver(kind, sink, "bench.bin");
    const auto t0 = std::chrono::steady_clock::now();
    std::uint32_t now = 0;
    sender.Start(now);
    receiver.Start(now);
    while (!(sender.Done() && receiver.Done())) {
        const std::string a = sender.TakeOutput();
        const std::string b = receiver.TakeOutput();
        if (!a.empty()) receiver.Receive(a, now);
        if (!b.empty()) sender.Receive(b, now);
        if (a.empty() && b.empty()) {
            sender.Tick(now);
            receiver.Tick(now);
            now += 10;
        }
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!receiver.Finished()) std::printf("  (failed: %s)\n", receiver.FailureText().c_str());
    return data.size() / s;
}

void Line(const char* what, double bytesPerSecond) {
    std::printf("  %-44s %10.0f KiB/s\n", what, bytesPerSecond / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
    const std::string data = Random(mib << 20);
    std::printf("Model against model in memory, %zu MiB:\n", mib);
    Line("XMODEM (CRC, 128-byte blocks)", InMemory(EXmodemKind::Crc, data));
    Line("XMODEM-1K", InMemory(EXmodemKind::OneK, data));
    Line("YMODEM", InMemory(EXmodemKind::Ymodem, data));

    namespace fs = std::filesystem;
    char pattern[] = "/tmp/kavlin-bench-transfer-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    fs::create_directories(dir + "/a");
    fs::create_directories(dir + "/b");
    fs::create_directories(dir + "/c");
    const std::string big = Random(1 << 20), small = Random(256 << 10);
    std::ofstream(dir + "/a/big.bin", std::ios::binary) << big;
    std::ofstream(dir + "/a/small.bin", std::ios::binary) << small;

    std::printf("YMODEM over a pseudo-terminal pair (lrzsz):\n");
    {
        TDiskSink sink(dir + "/b");
        TXmodemReceiver receiver(EXmodemKind::Ymodem, sink);
        const TPeerRun run = RunWithPeer(receiver, {"sb", "-q", "-b", "big.bin"}, dir + "/a");
        Line(run.Finished ? "sb -> our receiver, 1 MiB" : "sb -> our receiver (FAILED)",
             big.size() / run.Seconds);
    }
    {
        TDiskSource source({dir + "/a/small.bin"});
        TXmodemSender sender(EXmodemKind::Ymodem, source);
        TRelayFaults paced;
        paced.TurnaroundMs = 50;
        const TPeerRun run = RunWithPeer(sender, {"rb", "-q", "-b"}, dir + "/c", paced);
        Line("our sender -> rb, 256 KiB (50 ms turnaround)", small.size() / run.Seconds);
    }
    {
        const std::string cmd = "cd " + dir +
                                "/a && socat EXEC:'sb -q -b big.bin',pty,raw,echo=0 "
                                "EXEC:'sh -c \"cd ../c && rb -q -b\"',pty,raw,echo=0 2>/dev/null";
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = std::system(cmd.c_str());
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        Line(rc == 0 ? "sb -> rb (socat), 1 MiB" : "sb -> rb (socat, FAILED)", big.size() / s);
    }
    std::printf("ZMODEM over a pseudo-terminal pair (lrzsz):\n");
    {
        fs::create_directories(dir + "/d");
        TDiskSource source({dir + "/a/big.bin"});
        TZmodemSender sender(source);
        const TPeerRun run = RunWithPeer(sender, {"rz", "-q", "-b"}, dir + "/d");
        Line(run.Finished ? "our sender -> rz, 1 MiB" : "our sender -> rz (FAILED)",
             big.size() / run.Seconds);
    }
    {
        fs::create_directories(dir + "/f");
        TDiskSink sink(dir + "/f");
        TZmodemReceiver receiver(sink);
        const TPeerRun run = RunWithPeer(receiver, {"sz", "-q", "-b", "big.bin"}, dir + "/a");
        Line(run.Finished ? "sz -> our receiver, 1 MiB" : "sz -> our receiver (FAILED)",
             big.size() / run.Seconds);
    }
    {
        fs::create_directories(dir + "/e");
        const std::string cmd = "cd " + dir +
                                "/a && socat EXEC:'sz -q -b big.bin',pty,raw,echo=0 "
                                "EXEC:'sh -c \"cd ../e && rz -q -b\"',pty,raw,echo=0 2>/dev/null";
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = std::system(cmd.c_str());
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        Line(rc == 0 ? "sz -> rz (socat), 1 MiB" : "sz -> rz (socat, FAILED)", big.size() / s);
    }
    fs::remove_all(dir);
    return 0;
}
