// Goodput of the file-transfer models.
//   kavlin_bench_transfer [MiB in memory, default 8] [MiB unpaced, default 10]
//                         [KiB paced, default 128]
// 1. Model against model in memory (sender and receiver in one thread, no
//    clock waits): the models' own cost per byte, per protocol.
// 2. A pseudo-terminal pair paced as a 115200-baud line (11520 bytes/s, 8N1):
//    ZMODEM and YMODEM (1024-byte blocks) with lrzsz, both ways, as a share
//    of the line rate. Random data: ZMODEM
//    escapes 8 of the 256 byte values, so about 96.5 % is its ceiling.
// 3. Unpaced: our ZMODEM sender -> rz and sz -> our receiver, next to
//    sz -> rz through socat's pseudo-terminals, in the same run (the same
//    for YMODEM: sb -> our receiver next to sb -> rb).
// Figures on a shared, loaded machine are noisy; compare within one run.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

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

double ZmodemInMemory(const std::string& data) {
    TMemorySource source;
    source.Add({"bench.bin", -1, 0}, data);
    TMemorySink sink;
    TZmodemSender sender(source);
    TZmodemReceiver receiver(sink);
    const auto t0 = std::chrono::steady_clock::now();
    std::uint32_t now = 0;
    sender.Start(now);
    receiver.Start(now);
    while (!(sender.Done() && receiver.Done())) {
        const std::string a = sender.TakeOutput();
        const std::string b = receiver.TakeOutput();
        if (!a.empty()) receiver.Receive(a, now);
        if (!b.empty()) sender.Receive(b, now);
        sender.Tick(now);
        receiver.Tick(now);
        if (a.empty() && b.empty()) now += 10;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!receiver.Finished()) std::printf("  (failed: %s)\n", receiver.FailureText().c_str());
    return data.size() / s;
}

void Line(const char* what, double bytesPerSecond) {
    std::printf("  %-52s %10.0f KiB/s\n", what, bytesPerSecond / 1024);
}

// The same, with the share of a paced line's rate.
void PacedLine(const std::string& what, bool ok, double bytes, double seconds, double lineRate) {
    const double rate = bytes / seconds;
    std::printf("  %-52s %8.2f KiB/s  %5.1f %% of the line%s\n", what.c_str(), rate / 1024,
                100 * rate / lineRate, ok ? "" : "  (FAILED)");
}

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// sz/sb -> rz/rb through socat's pseudo-terminals; returns seconds, negative on failure.
double Socat(const std::string& dir, const std::string& send, const std::string& receive) {
    const std::string cmd = "cd " + dir + "/a && socat EXEC:'" + send +
                            "',pty,raw,echo=0 EXEC:'sh -c \"cd ../e && " + receive +
                            "\"',pty,raw,echo=0 2>/dev/null";
    std::filesystem::remove_all(dir + "/e");
    std::filesystem::create_directories(dir + "/e");
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const double s = Seconds(t0);
    return rc == 0 ? s : -s;
}

// A fresh empty folder under dir.
std::string Fresh(const std::string& dir, const std::string& name) {
    std::filesystem::remove_all(dir + "/" + name);
    std::filesystem::create_directories(dir + "/" + name);
    return dir + "/" + name;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
    const std::size_t bigMib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10;
    const std::size_t pacedKib = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 128;
    const std::string data = Random(mib << 20);
    std::printf("Model against model in memory, %zu MiB:\n", mib);
    Line("XMODEM (CRC, 128-byte blocks)", InMemory(EXmodemKind::Crc, data));
    Line("XMODEM-1K", InMemory(EXmodemKind::OneK, data));
    Line("YMODEM", InMemory(EXmodemKind::Ymodem, data));
    Line("ZMODEM", ZmodemInMemory(data));

    namespace fs = std::filesystem;
    char pattern[] = "/tmp/kavlin-bench-transfer-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    fs::create_directories(dir + "/a");
    const std::string big = Random(bigMib << 20), paced = Random(pacedKib << 10);
    std::ofstream(dir + "/a/big.bin", std::ios::binary) << big;
    std::ofstream(dir + "/a/paced.bin", std::ios::binary) << paced;

    const double lineRate = 11520;  // 115200 baud, ten bits a byte
    std::printf("Paced as a 115200-baud line (%.0f bytes/s), %zu KiB:\n", lineRate, pacedKib);
    TRelayFaults line;
    line.Baud = 115200;
    {
        TDiskSource source({dir + "/a/paced.bin"});
        TZmodemSender sender(source);
        const TPeerRun run = RunWithPeer(sender, {"rz", "-q", "-b"}, Fresh(dir, "d"), line,
                                         std::chrono::seconds(300));
        PacedLine("ZMODEM, our sender -> rz", run.Finished, paced.size(), run.Seconds, lineRate);
    }
    {
        TDiskSink sink(Fresh(dir, "f"));
        TZmodemReceiver receiver(sink);
        const TPeerRun run = RunWithPeer(receiver, {"sz", "-q", "-b", "paced.bin"}, dir + "/a",
                                         line, std::chrono::seconds(300));
        PacedLine("ZMODEM, sz -> our receiver", run.Finished, paced.size(), run.Seconds, lineRate);
    }
    {
        TDiskSink sink(Fresh(dir, "h"));
        TXmodemReceiver receiver(EXmodemKind::Ymodem, sink);
        const TPeerRun run = RunWithPeer(receiver, {"sb", "-q", "-b", "paced.bin"}, dir + "/a",
                                         line, std::chrono::seconds(300));
        PacedLine("YMODEM-1K, sb -> our receiver", run.Finished, paced.size(), run.Seconds,
                  lineRate);
    }
    {
        TDiskSource source({dir + "/a/paced.bin"});
        TXmodemSender sender(EXmodemKind::Ymodem, source);
        const TPeerRun run = RunWithPeer(sender, {"rb", "-q", "-b"}, Fresh(dir, "i"), line,
                                         std::chrono::seconds(300));
        PacedLine("YMODEM-1K, our sender -> rb",
                  run.Finished || (run.Failure.empty() && run.PeerStatus == 0), paced.size(),
                  run.Seconds, lineRate);
    }
    std::printf("Unpaced pseudo-terminal pair, %zu MiB:\n", bigMib);
    double ours = 0, theirs = 0;
    {
        TDiskSource source({dir + "/a/big.bin"});
        TZmodemSender sender(source);
        const TPeerRun run =
            RunWithPeer(sender, {"rz", "-q", "-b"}, Fresh(dir, "d"), {}, std::chrono::seconds(300));
        ours = big.size() / run.Seconds;
        Line(run.Finished ? "ZMODEM, our sender -> rz" : "ZMODEM, our sender -> rz (FAILED)", ours);
    }
    double oursIn = 0;
    {
        TDiskSink sink(Fresh(dir, "f"));
        TZmodemReceiver receiver(sink);
        const TPeerRun run = RunWithPeer(receiver, {"sz", "-q", "-b", "big.bin"}, dir + "/a", {},
                                         std::chrono::seconds(300));
        oursIn = big.size() / run.Seconds;
        Line(run.Finished ? "ZMODEM, sz -> our receiver" : "ZMODEM, sz -> our receiver (FAILED)",
             oursIn);
    }
    {
        const double s = Socat(dir, "sz -q -b big.bin", "rz -q -b");
        theirs = big.size() / std::abs(s);
        Line(s > 0 ? "ZMODEM, sz -> rz (socat)" : "ZMODEM, sz -> rz (socat, FAILED)", theirs);
    }
    std::printf("  our sender at %.0f %%, our receiver at %.0f %% of sz -> rz\n",
                100 * ours / theirs, 100 * oursIn / theirs);
    {
        TDiskSink sink(Fresh(dir, "b"));
        TXmodemReceiver receiver(EXmodemKind::Ymodem, sink);
        const TPeerRun run = RunWithPeer(receiver, {"sb", "-q", "-b", "big.bin"}, dir + "/a", {},
                                         std::chrono::seconds(300));
        Line(run.Finished ? "YMODEM, sb -> our receiver" : "YMODEM, sb -> our receiver (FAILED)",
             big.size() / run.Seconds);
    }
    {
        const double s = Socat(dir, "sb -q -b big.bin", "rb -q -b");
        Line(s > 0 ? "YMODEM, sb -> rb (socat)" : "YMODEM, sb -> rb (socat, FAILED)",
             big.size() / std::abs(s));
    }
    fs::remove_all(dir);
    return 0;
}
