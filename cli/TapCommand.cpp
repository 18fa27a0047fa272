// kavlin-cli tap A B: sits between the device's port A and the host's port B
// (often pty:///some/link, which the host program opens instead of the
// device), passes every byte and line on and prints both directions as one
// timeline (tap/Tap.h, tap/TapTimeline.h) until Ctrl+C or --duration;
// --pcap writes the bursts as a capture file Wireshark opens
// (tap/TapPcap.h). A side's port error ends the run with status 2 and names
// the side (with --reconnect a vanished side is waited for instead).
//
// Own parser: the command takes two ports and the line options for A (B
// follows the host where it reports its settings, else takes A's).
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <thread>

#include "cli/Commands.h"
#include "session/PortSession.h"
#include "session/SessionLoop.h"
#include "tap/Tap.h"
#include "tap/TapPcap.h"

namespace {

struct TTapCliOptions {
    TCliPortOptions A;
    std::string B;
    bool Hex = false;
    bool Timestamps = false;
    std::optional<double> Seconds;
    std::string Pcap;
    std::optional<double> GapMs;
    bool Reconnect = false;
};

// The local zone's offset from UTC now, in microseconds.
std::int64_t ZoneOffsetUs() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<std::int64_t>(local.tm_gmtoff) * 1000000;
}

// Waits for SIGINT/SIGTERM (blocked in every thread by main) and hands the
// signal to the loop; ends when told to.
class TStopWatch {
  public:
    explicit TStopWatch(TSessionLoop& loop, std::function<void(int)> onSignal)
        : FThread([this, &loop, onSignal = std::move(onSignal)] {
              sigset_t set;
              sigemptyset(&set);
              sigaddset(&set, SIGINT);
              sigaddset(&set, SIGTERM);
              const timespec wait{0, 100000000L};  // 100 ms
              while (!FDone) {
                  const int sig = sigtimedwait(&set, nullptr, &wait);
                  if (sig > 0) {
                      FStop = true;
                      loop.Post([onSignal, sig] { onSignal(sig); });
                      return;
                  }
              }
          }) {}
    ~TStopWatch() {
        FDone = true;
        FThread.join();
    }
    const std::atomic<bool>& Stop() const { return FStop; }

  private:
    std::atomic<bool> FDone{false};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

int Run(const TTapCliOptions& o) {
    TComSettings aSettings;
    try {
        aSettings = ResolvePortSettings(o.A);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }
    TComSettings bSettings = aSettings;
    bSettings.Port = o.B;

    TSessionLoop loop;
    TPortSession a(loop.Poster(), aSettings);
    TPortSession b(loop.Poster(), bSettings);
    const auto open = [](TPortSession& s, char side) {
        try {
            s.Open();
            return true;
        } catch (const EComPort& e) {
            std::fprintf(stderr, "Side %c (%s): %s\n", side, s.Port().Settings().Port.c_str(),
                         e.what());
            return false;
        }
    };
    if (!open(a, 'A') || !open(b, 'B')) return kExitError;
    a.SetReconnect(o.Reconnect);
    b.SetReconnect(o.Reconnect);

    std::unique_ptr<TTapPcapWriter> pcap;
    if (!o.Pcap.empty()) {
        try {
            pcap = std::make_unique<TTapPcapWriter>(o.Pcap, aSettings.Port + " <-> " + o.B);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return kExitError;
        }
    }

    int status = kExitOk;
    std::uint64_t moved = 0;
    TTap tap(a, b);
    TStopWatch stop(loop, [&](int sig) {
        status = 128 + sig;
        loop.Quit();
    });
    TTapTextOptions text;
    text.Hex = o.Hex;
    text.Timestamps = o.Timestamps;
    text.ZoneOffsetUs = ZoneOffsetUs();
    std::string line;  // kept between lines: its room is reused
    const auto print = [&] {
        line += '\n';
        if (status != kExitOk) return;  // ending: a stalled reader must not hold us
        if (!WriteOut(1, line, stop.Stop())) {
            if (errno != ECANCELED) {
                std::fprintf(stderr, "kavlin-cli: cannot write the timeline: %s\n",
                             std::strerror(errno));
                status = kExitError;
                loop.Quit();
            }
        }
    };
    const auto capture = [&](const auto& write) {
        if (!pcap) return;
        try {
            write();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            pcap.reset();
            status = kExitError;
            loop.Quit();
        }
    };
    tap.Timeline().OnBurst = [&](const TTapBurst& burst) {
        moved += burst.Bytes.size();
        capture([&] { pcap->Burst(burst); });
        line.clear();
        AppendBurstLine(line, burst, text);
        print();
    };
    tap.Timeline().OnNote = [&](const TTapNote& note) {
        capture([&] { pcap->Note(note); });
        line = NoteLine(note, text);
        print();
    };
    tap.OnSideLost = [&](char side, const EComPort& e) {
        if (o.Reconnect) return;  // waited for; the timeline says it
        std::fprintf(stderr, "Side %c (%s): %s\n", side,
                     (side == 'A' ? a : b).Port().Settings().Port.c_str(), e.what());
        if (status == kExitOk) status = kExitError;
        loop.Quit();
    };
    if (o.GapMs) tap.SetGapUs(static_cast<std::uint64_t>(std::llround(*o.GapMs * 1000)));

    std::string bName = o.B;
    if (!b.Port().PeerPath().empty()) bName += " (the host opens " + b.Port().PeerPath() + ")";
    std::fprintf(stderr, "Tap: A %s, B %s. Ctrl+C ends.\n", aSettings.Port.c_str(), bName.c_str());
    tap.Start();
    loop.AddTimer(std::chrono::milliseconds(10), [&] { tap.Tick(); });
    if (o.Seconds) {
        loop.AddDeadline(
            TSessionLoop::Clock::now() + std::chrono::milliseconds(std::llround(*o.Seconds * 1000)),
            [&] { loop.Quit(); });
    }
    loop.Run();
    tap.Stop();
    std::fprintf(stderr, "%s\n", CountersText(tap.Timeline().Counters()).c_str());
    if (status >= 128) {
        std::fprintf(stderr, "Cancelled after %llu bytes.\n",
                     static_cast<unsigned long long>(moved));
    }
    return status;
}

}  // namespace

int RunTapCommand(const std::vector<std::string>& args) {
    TTapCliOptions o;
    CLI::App app{
        "kavlin-cli tap: sit between the device's port A and the host's port B, pass every "
        "byte and modem line on, and print both directions as one timeline (A> from the "
        "device, <B from the host; +time: the turnaround after the other side). B may be "
        "pty:///path, which the host program opens instead of the device.\nExit status: 0 "
        "done, 2 an error (a side's port error names the side), 130 Ctrl+C.",
        "kavlin-cli tap"};
    app.add_option("A", o.A.Port, "The device's port (a device, or a name the window accepts)")
        ->required();
    app.add_option("B", o.B, "The host's port: a second device, tcp://, rfc2217://, or pty:///path")
        ->required();
    app.add_option("--baud", o.A.Baud, "Baud rate of A (B takes A's unless its host sets its own)");
    app.add_option("--data-bits", o.A.DataBits, "Data bits: 5, 6, 7 or 8");
    app.add_option("--parity", o.A.Parity, "Parity: None, Odd, Even, Mark or Space");
    app.add_option("--stop-bits", o.A.StopBits, "Stop bits: 1, 1.5 or 2");
    app.add_option("--flow", o.A.Flow, "Flow control: Hardware, Software or None");
    app.add_option("--settings", o.A.SettingsFile,
                   "Take A's line settings from the [ComPort] section of a Kavlin settings file");
    app.add_flag("--hex", o.Hex, "Bytes as hex pairs instead of text");
    app.add_flag("--timestamps", o.Timestamps,
                 "Start each line with its time of day in microseconds");
    app.add_option("--duration", o.Seconds, "Stop after this many seconds (default: Ctrl+C)")
        ->check(CLI::Range(0.001, kMaxRunSeconds));
    app.add_option("--pcap", o.Pcap, "Also write the bursts to this pcapng file");
    app.add_option("--gap", o.GapMs,
                   "Milliseconds of silence that end a burst (default 3.5 characters at the rate)")
        ->check(CLI::Range(0.001, 3600000.0));
    app.add_flag("--reconnect", o.Reconnect,
                 "Wait for a side that vanished and go on when it is back");
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        const int rc = app.exit(e, out, err);
        std::fputs(out.str().c_str(), stdout);
        std::fputs(err.str().c_str(), stderr);
        return rc == 0 ? kExitOk : kExitError;
    }
    return Run(o);
}
