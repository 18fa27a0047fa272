// kavlin-cli send: a file to the port in blocks of 256 bytes, or byte by byte
// with the pacing delays; progress on stderr when it is a terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "cli/Commands.h"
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

}  // namespace

int RunSend(const TCliPortOptions& portOptions, const TSendOptions& o) {
    TComSettings settings;
    try {
        settings = ResolvePortSettings(portOptions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }
    std::ifstream file(o.File, std::ios::binary);
    struct stat st {};
    if (!file || stat(o.File.c_str(), &st) != 0) {
        std::fprintf(stderr, "Cannot open file \"%s\". %s\n", o.File.c_str(), std::strerror(errno));
        return kExitError;
    }
    const std::uint64_t total = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    const TPacing pacing{o.CharDelayMs, o.LineDelayMs};
    const bool progress = isatty(STDERR_FILENO) != 0;

    TCliRun run(settings);
    run.Port.OnRxChar = [&](std::size_t n) { run.Port.Read(n); };  // the answers are not kept
    run.Port.OnError = [&](const EComPort& e) {
        if (EndsRun(e)) {
            run.Fail(e.what());
        } else {
            std::fprintf(stderr, "%s\n", e.what());
        }
    };
    if (!run.Open()) return kExitError;

    std::string block;    // the block going out
    std::size_t pos = 0;  // next byte of it
    std::string next;     // the block after it, read ahead for the line-end rule
    std::uint64_t sent = 0;
    bool atEnd = false;
    auto readBlock = [&](std::string& into) {
        into.resize(kFileBlockSize);
        file.read(into.data(), static_cast<std::streamsize>(into.size()));
        into.resize(static_cast<std::size_t>(file.gcount()));
        if (file.bad()) throw std::runtime_error("Cannot read file \"" + o.File + "\".");
    };
    // Finishes once the device has had time to take the bytes still queued
    // (closing the port drops them).
    auto finish = [&] {
        if (progress) std::fprintf(stderr, "\n");
        run.FinishAfterDrain(kExitOk,
                             static_cast<std::size_t>(std::min<std::uint64_t>(sent, 4096)));
    };
    std::function<void()> step = [&] {
        if (pos == block.size()) {
            block.swap(next);
            pos = 0;
            if (!atEnd) {
                readBlock(next);
                atEnd = next.empty();
            }
            if (block.empty()) {
                finish();
                return;
            }
        }
        if (!pacing.Active()) {
            run.Port.Write(block);  // a port error leaves Run as a failure
            sent += block.size();
            run.ByteCount = sent;
            pos = block.size();
            if (progress) ShowProgress(sent, total);
            run.Loop.Post(step);
            return;
        }
        run.Port.Write(block.data() + pos, 1);
        ++sent;
        run.ByteCount = sent;
        // The byte and the one after it decide the pause (CR LF is one line end).
        std::string pair(1, block[pos]);
        ++pos;
        if (pos < block.size()) {
            pair += block[pos];
        } else if (!next.empty()) {
            pair += next[0];
        }
        if (progress) ShowProgress(sent, total);
        const unsigned pause = PaceDelayAfter(pacing, pair, 0);
        run.Loop.AddDeadline(TEventLoop::Clock::now() + std::chrono::milliseconds(pause), step);
    };
    try {
        readBlock(next);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }
    atEnd = next.empty();
    run.Loop.Post(step);
    return run.Run();
}
