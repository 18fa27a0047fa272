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
//
// Both sides run hosted on the run's loop, with no thread of their own, and
// nothing on the loop waits: the timeline goes out through TLoopOutput, so a
// stdout that takes lines slowly (or not at all) costs lines of the
// timeline, never bytes of the tap.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/TimeOfDay.h"
#include "cli/Commands.h"
#include "cli/LoopOutput.h"
#include "session/PortSession.h"
#include "session/SessionLoop.h"
#include "tap/Tap.h"
#include "tap/TapPcap.h"

namespace {

std::string SideName(char side, const std::string& port) {
    return std::string("Side ") + side + " (" + port + "): ";
}

std::uint64_t SystemNowUs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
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

    // Both sides on the run's loop (no thread per port): a chunk is read,
    // written to the far side and put on the timeline in one step.
    TCliRun run(aSettings, {}, TCliRun::TPortIo::OnLoop);
    TPortSession& a = run.Session;
    const std::unique_ptr<TPortSession> bSession = run.MakeSession(bSettings);
    TPortSession& b = *bSession;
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
    // The timeline never holds the forwarding: stdout is written as far as
    // it takes lines now, and lines it cannot take in time are left out with
    // a note (the capture file still gets every burst).
    TLoopOutput out(run.Loop, STDOUT_FILENO);
    out.BehindLine = [&](std::uint64_t lines) {
        TTapNote n;
        n.TimeUs = SystemNowUs();
        n.Text = std::to_string(lines) +
                 " timeline lines not printed: the output took them too "
                 "slowly (the bytes were passed on)";
        return NoteLine(n, text) + '\n';
    };
    out.OnError = [&](int error) {
        run.Fail(std::string("kavlin-cli: cannot write the timeline: ") + std::strerror(error));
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
        out.Add([&](std::string& lines) {
            AppendBurstLine(lines, burst, text);
            lines += '\n';
        });
    };
    tap.Timeline().OnNote = [&](const TTapNote& note) {
        capture([&] { pcap->Note(note); });
        out.Add([&](std::string& lines) {
            lines += NoteLine(note, text);
            lines += '\n';
        });
    };
    if (o.GapMs) tap.SetGapUs(static_cast<std::uint64_t>(std::llround(*o.GapMs * 1000)));

    std::string bName = o.B;
    if (!b.Port().PeerPath().empty()) bName += " (the host opens " + b.Port().PeerPath() + ")";
    std::fprintf(stderr, "Tap: A %s, B %s. Ctrl+C ends.\n", aSettings.Port.c_str(), bName.c_str());
    tap.Start();
    run.Loop.AddTimer(std::chrono::milliseconds(10), [&] { tap.Tick(); });
    run.BeforeClose = [&] {
        tap.Stop();
        // Ending on Ctrl+C: a stalled reader gets only what it takes at once.
        const bool printed = out.Finish(run.StopRequested());
        std::fprintf(stderr, "%s\n", CountersText(tap.Timeline().Counters()).c_str());
        if (out.LeftOut() > 0) {
            std::fprintf(stderr,
                         "%llu timeline lines not printed: the output took them too slowly\n",
                         static_cast<unsigned long long>(out.LeftOut()));
        }
        if (!printed && !out.Failed()) {
            std::fprintf(stderr,
                         "The end of the timeline was not printed: the output took no more\n");
        }
    };
    const int status = run.Run(o.Seconds.value_or(0));
    try {
        b.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return status;
}
