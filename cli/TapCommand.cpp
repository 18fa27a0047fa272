// kavlin-cli tap A B: sits between the device's port A and the host's port B
// (often pty:///some/link, which the host program opens instead of the
// device), passes every byte and line on and prints both directions as one
// timeline (tap/Tap.h, tap/TapTimeline.h) until Ctrl+C or --duration;
// --pcap writes the bursts as a capture file Wireshark opens
// (tap/TapPcap.h). A side's port error ends the run with status 2 and names
// the side (with --reconnect a vanished side is waited for instead).
//
// The port options name side A; B follows the host where it reports its
// settings (a pty:// side), else takes A's.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/TimeOfDay.h"
#include "cli/Commands.h"
#include "session/PortSession.h"
#include "session/SessionLoop.h"
#include "tap/Tap.h"
#include "tap/TapPcap.h"

namespace {

std::string SideName(char side, const std::string& port) {
    return std::string("Side ") + side + " (" + port + "): ";
}

}  // namespace

int RunTap(const TCliPortOptions& aOptions, const TTapOptions& o) {
    TComSettings aSettings;
    try {
        aSettings = ResolvePortSettings(aOptions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }
    TComSettings bSettings = aSettings;
    bSettings.Port = o.B;

    TCliRun run(aSettings);
    TPortSession& a = run.Session;
    TPortSession b(run.Loop.Poster(), bSettings);
    run.WatchErrors(a, SideName('A', aSettings.Port));
    run.WatchErrors(b, SideName('B', o.B));
    const auto open = [](TPortSession& s, char side) {
        try {
            s.Open();
            return true;
        } catch (const EComPort& e) {
            std::fprintf(stderr, "%s%s\n", SideName(side, s.Port().Settings().Port).c_str(),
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

    // A side's loss ends the run through the run's error watch (named by
    // side), or is waited out with --reconnect; the timeline says it either way.
    TTap tap(a, b);
    TTapTextOptions text;
    text.Hex = o.Hex;
    text.Timestamps = o.Timestamps;
    text.ZoneOffsetUs = LocalUtcOffsetMs() * 1000;
    std::string line;  // kept between lines: its room is reused
    const auto print = [&] {
        line += '\n';
        if (run.StopRequested()) return;  // ending: a stalled reader must not hold us
        if (!WriteOut(1, line, run.StopRequested()) && errno != ECANCELED) {
            run.Fail(std::string("kavlin-cli: cannot write the timeline: ") + std::strerror(errno));
        }
    };
    const auto capture = [&](const auto& write) {
        if (!pcap) return;
        try {
            write();
        } catch (const std::exception& e) {
            pcap.reset();
            run.Fail(e.what());
        }
    };
    tap.Timeline().OnBurst = [&](const TTapBurst& burst) {
        run.ByteCount += burst.Bytes.size();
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
    if (o.GapMs) tap.SetGapUs(static_cast<std::uint64_t>(std::llround(*o.GapMs * 1000)));

    std::string bName = o.B;
    if (!b.Port().PeerPath().empty()) bName += " (the host opens " + b.Port().PeerPath() + ")";
    std::fprintf(stderr, "Tap: A %s, B %s. Ctrl+C ends.\n", aSettings.Port.c_str(), bName.c_str());
    tap.Start();
    run.Loop.AddTimer(std::chrono::milliseconds(10), [&] { tap.Tick(); });
    run.BeforeClose = [&] {
        tap.Stop();
        std::fprintf(stderr, "%s\n", CountersText(tap.Timeline().Counters()).c_str());
    };
    const int status = run.Run(o.Seconds.value_or(0));
    try {
        b.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return status;
}
