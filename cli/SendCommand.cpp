// kavlin-cli send: a file to the port in blocks of 256 bytes, or byte by byte
// with the pacing delays, as the session's file send; the run ends once the
// device's output has drained. Progress on stderr when it is a terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "cli/Commands.h"
#include "terminal/FileReader.h"
#include "terminal/FileSend.h"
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

std::string ReadErrorText(const std::string& path) {
    return "Cannot read file \"" + path + "\".";
}

// A regular file read on the loop's thread, 64 KiB at a time (a disk read
// does not hold the loop long), handed on in blocks of kFileBlockSize.
class TRegularFileBlocks {
  public:
    explicit TRegularFileBlocks(std::string path) : FPath(std::move(path)) {}
    ~TRegularFileBlocks() {
        if (FFd >= 0) ::close(FFd);
    }
    TRegularFileBlocks(const TRegularFileBlocks&) = delete;
    TRegularFileBlocks& operator=(const TRegularFileBlocks&) = delete;

    TFileBlocks::TState Take(std::string& block, std::string& error) {
        if (FAt == FBuffer.size()) {
            if (FEnded) return TFileBlocks::TState::End;
            if (FFd < 0) FFd = ::open(FPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            if (FFd < 0) {
                return Failed("Cannot open file \"" + FPath + "\". " + std::strerror(errno), error);
            }
            FBuffer.resize(kReadBytes);
            ssize_t n = 0;
            do {
                n = ::read(FFd, FBuffer.data(), FBuffer.size());
            } while (n < 0 && errno == EINTR);
            if (n < 0) return Failed(ReadErrorText(FPath), error);
            FBuffer.resize(static_cast<std::size_t>(n));
            FAt = 0;
            if (n == 0) {
                FEnded = true;
                return TFileBlocks::TState::End;
            }
        }
        const std::size_t take = std::min(kFileBlockSize, FBuffer.size() - FAt);
        block.assign(FBuffer, FAt, take);
        FAt += take;
        return TFileBlocks::TState::Block;
    }

  private:
    static constexpr std::size_t kReadBytes = std::size_t{64} * 1024;
    TFileBlocks::TState Failed(std::string text, std::string& error) {
        error = std::move(text);
        FEnded = true;
        FBuffer.clear();
        FAt = 0;
        return TFileBlocks::TState::Error;
    }
    const std::string FPath;
    int FFd = -1;
    std::string FBuffer;
    std::size_t FAt = 0;
    bool FEnded = false;
};

// The file's blocks for the session's queue, from either source. Under
// pacing a CR that ends a block waits for the next block, so the pause after
// it knows the byte after it (CR LF is one line end, also across blocks).
class TSendBlocks {
  public:
    TSendBlocks(TFileBlocks source, bool paced) : FSource(std::move(source)), FPaced(paced) {}
    TFileBlocks::TState Take(std::string& block, std::string& error) {
        const TFileBlocks::TState state = FSource.Take(block, error);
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
    TFileBlocks FSource;
    const bool FPaced;
    std::string FHeld;
};

// Counts and shows what went out; ends the run when the file is through and
// has left the device.
class TSendConsumer : public TSessionConsumer {
  public:
    TSendConsumer(TCliRun& run, std::string path, std::uint64_t total, bool progress)
        : FRun(run), FPath(std::move(path)), FTotal(total), FProgress(progress) {}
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
            // A file that failed while being read says so in send's own words.
            const bool read = e.File->Error.starts_with("Cannot read file");
            FRun.Fail(read ? ReadErrorText(FPath) : e.File->Error);
        }
        // Failed: the failing write ends the run; Cancelled: the run is ending.
    }

  private:
    TCliRun& FRun;
    const std::string FPath;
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
    TSendConsumer sender(run, o.File, total, progress);
    run.Session.Subscribe(&sender);
    if (!run.Open()) return kExitError;
    // A pipe or a device is read on a thread of its own (it may wait for
    // data); a block it finds wakes the queue.
    std::optional<TRegularFileBlocks> regular;
    std::optional<TFileReader> reader;
    TFileBlocks source;
    if (S_ISREG(st.st_mode)) {
        regular.emplace(o.File);
        source.Take = [&regular](std::string& block, std::string& error) {
            return regular->Take(block, error);
        };
    } else {
        reader.emplace(o.File,
                       [&run] { run.Loop.Post([&run] { run.Session.FileSourceReady(); }); });
        source.Take = [&reader](std::string& block, std::string& error) {
            return reader->Take(block, error);
        };
    }
    TSendBlocks blocks(std::move(source), pacing.Active());
    run.Session.StartFile(
        {[&blocks](std::string& block, std::string& error) { return blocks.Take(block, error); }});
    return run.Run();
}
