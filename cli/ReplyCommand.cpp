// kavlin-cli reply: a device stand-in. The frame view answers what arrives by
// the reply rules and the Modbus register table, through the session's write
// path, and prints every frame and every reply as the window shows them.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/Commands.h"
#include "cli/FrameRun.h"
#include "frames/FrameWatch.h"

namespace {

// The rules and the table the options name. Throws std::runtime_error.
TReplySetup RepliesOf(const TReplyOptions& o) {
    TReplySetup setup;
    if (!o.Rules.empty()) setup = ReadRulesFile(o.Rules);
    if (!o.Registers.empty()) {
        if (setup.Registers) {
            throw std::runtime_error("reply: two register tables: " + o.Registers +
                                     " and the registers line of " + o.Rules);
        }
        setup.Registers = ReadRegisterFile(o.Registers);
    }
    if (o.Unit) {
        if (!setup.Registers) {
            throw std::runtime_error(
                "reply: --unit is the register table's unit: give --registers FILE (or a "
                "registers line in the rules file)");
        }
        setup.Registers->Unit = static_cast<std::uint8_t>(*o.Unit);
    }
    if (setup.Rules.empty() && !setup.Registers) {
        throw std::runtime_error(
            o.Rules.empty() ? "reply: nothing to answer with: give --rules FILE or "
                              "--registers FILE"
                            : "reply: " + o.Rules + " holds no rules and no register table");
    }
    return setup;
}

std::string Counted(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
}

std::string Summary(const TFrameWatch& watch) {
    std::string s =
        FrameCountText(watch) + ", " + Counted(watch.RepliesSent(), " reply", " replies");
    const auto& rules = watch.Replies().Rules();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        s += "; rule " + std::to_string(i + 1) + " matched " + std::to_string(rules[i].Matches);
    }
    if (const auto& slave = watch.Replies().Slave()) {
        s += "; register table answered " + std::to_string(slave->Answered());
    }
    return s;
}

}  // namespace

int RunReply(const TCliPortOptions& portOptions, const TReplyOptions& o) {
    TComSettings settings;
    TFrameWatchSetup setup;
    try {
        settings = ResolvePortSettings(portOptions);
        TReplySetup replies = RepliesOf(o);
        TFrameOptions frames = o.Frames;
        // A register table speaks Modbus RTU: frames by its gap and layout.
        if (frames.Frames.empty() && (replies.Registers || frames.Decode == "modbus")) {
            frames.Frames = "auto";
            if (frames.Decode.empty()) frames.Decode = "modbus";
        }
        setup = FrameWatchSetupOf(frames, settings, std::move(replies));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }

    TCliRun run(settings);
    TFrameWatch watch(setup);
    TWatchTimer timer(watch, run.Loop);
    bool writeFailed = false;
    const auto print = [&](const std::string& line) {
        if (writeFailed) return;
        if (!WriteOut(STDOUT_FILENO, line + "\n", run.StopRequested()) && errno != ECANCELED) {
            writeFailed = true;
            run.Fail(std::string("Cannot write to stdout: ") + std::strerror(errno));
        }
    };
    watch.OnFrame = [&](const TFrameRecord& r) { print(FrameLineText(r)); };
    watch.OnReply = [&](const TReplyRecord& r) {
        run.ByteCount += r.Bytes.size();
        print(ReplyLineText(r));
    };
    watch.OnNotice = [&](const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        // A stand-in that stopped answering has failed its run.
        if (text == TReplyEngine::kStopMessage) run.Finish(kExitLimits);
    };
    watch.Attach(&run.Session);
    watch.SetRepliesOn(true);
    if (!run.Open()) return kExitError;
    // A pseudo-terminal pair of its own: say where the device's peer connects.
    if (const std::string peer = run.Port().PeerPath(); !peer.empty()) {
        std::fprintf(stderr, "Answering on %s (the other program opens %s)\n",
                     settings.Port.c_str(), peer.c_str());
    }
    const int status = run.Run(o.Seconds.value_or(0));
    watch.Detach();
    std::fprintf(stderr, "%s\n", Summary(watch).c_str());
    return status;
}
