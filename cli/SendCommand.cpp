// kavlin-cli send: a file to the port in blocks of 256 bytes, or byte by byte
// with the pacing delays, as the session's file send; the run ends once the
// device's output has drained. Progress on stderr when it is a terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "cli/Commands.h"
#include "terminal/FileReader.h"
#include "terminal/SendQueue.h"

namespace {

void ShowProgress(std::uint64_t done, std::uint64_t total) {
    constexpr int kWidth = 30;
    const int filled = total ? static_cast<int>(done * kWidth / total) : kWidth;
    const unsigned percent = total ? static_cast<unsigned>(done * 100 / total) : 100;
    std::fprintf(stderr, "\r[%s%s] %3u%% %llu/%llu bytes", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), percent,
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
    std::fflush(stderr);
}

// The file's blocks for the session's queue, read by a TFileReader. Under
// pacing a CR that ends a block waits for the next block, so the pause after
// it knows the byte after it (CR LF is one line end, also across blocks).
class TSendBlocks {
  public:
    TSendBlocks(TFileReader& reader, bool paced) : FReader(reader), FPaced(paced) {}
    TFileBlocks::TState Take(std::string& block, std::string& error) {
        const TFileBlocks::TState state = FReader.Take(block, error);
        if (state == TFileBlocks::TState::Wait) return state;
        if (state != TFileBlocks::TState::Block) {
            if (FHeld.empty()) return state;
            block = std::exchange(FHeld, {});  // the file ends with it
            return TFileBlocks::TState::Block;
        }
        block.insert(0, std::exchange(FHeld, {}));
        if (FPaced && !block.empty() && block.back() == '\r') {
            FHeld = "\r";
            block.pop_back();  // an empty block is passed over
        }
        return state;
    }

  private:
    TFileReader& FReader;
    const bool FPaced;
    std::string FHeld;
};

// Counts and shows what went out; ends the run when the file is through and
// has left the device.
class TSendConsumer : public TSessionConsumer {
  public:
    TSendConsumer(TCliRun& run, std::uint64_t total, bool progress)
        : FRun(run), FTotal(total), FProgress(progress) {}
    void OnChunk(std::string_view, TSessionTime) override {}  // the answers are not kept
    void OnSent(std::string_view bytes, TSessionTime) override {
        FRun.ByteCount += bytes.size();
        if (FProgress) ShowProgress(FRun.ByteCount, FTotal);
    }
    void OnEvent(const TSessionEvent& e) override {
        if (e.Kind != TSessionEvent::TKind::FileEnd || !e.File) return;
        if (e.File->Kind == TFileEnd::TKind::Done) {
            if (FProgress) std::fprintf(stderr, "\n");
            FRun.FinishWhenDrained(kExitOk);
        } else if (e.File->Kind == TFileEnd::TKind::ReadError) {
            FRun.Fail(e.File->Error);
        }
        // Failed: the failing write ends the run; Cancelled: the run is ending.
    }

  private:
    TCliRun& FRun;
    const std::uint64_t FTotal;
    const bool FProgress;
};

}  // namespace

int RunSend(const TCliPortOptions& portOptions, const TSendOptions& o) {
    TComSettings settings;
    try {
        settings = ResolvePortSettings(portOptions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }
    struct stat st {};
    {
        std::ifstream file(o.File, std::ios::binary);
        if (!file || stat(o.File.c_str(), &st) != 0) {
            std::fprintf(stderr, "Cannot open file \"%s\". %s\n", o.File.c_str(),
                         std::strerror(errno));
            return kExitError;
        }
    }
    const std::uint64_t total = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    const TPacing pacing{o.CharDelayMs, o.LineDelayMs};
    const bool progress = isatty(STDERR_FILENO) != 0;

    TCliRun run(settings);
    run.Session.SetPacing(pacing);
    TSendConsumer sender(run, total, progress);
    run.Session.Subscribe(&sender);
    if (!run.Open()) return kExitError;
    // The file is read on a thread of its own; a block it finds wakes the queue.
    TFileReader reader(o.File,
                       [&run] { run.Loop.Post([&run] { run.Session.FileSourceReady(); }); });
    TSendBlocks blocks(reader, pacing.Active());
    run.Session.StartFile(
        {[&blocks](std::string& block, std::string& error) { return blocks.Take(block, error); }});
    return run.Run();
}
