// kavlin-cli connect PORT: standard input and output joined to the port, a
// console for board-farm frameworks (a labgrid console, a LAVA
// connection_command) and for people.
//
//   kavlin-cli connect PORT [line options] [--listen-only] [--log FILE]
//                      [--escape KEY] [--wait SECONDS]
//
// Bytes. Everything the port receives goes to stdout as it is (and, with
// --log, is appended to FILE as it is); every byte read from stdin goes to
// the port through the session's write path, unchanged. When stdin is a
// terminal it is put in raw mode (no line editing, no echo, no signals from
// Ctrl+C: that byte goes to the port) and restored at the end.
//
// Leaving. The escape key, Ctrl+] by default (--escape takes a letter or one
// of @[\]^_ for Ctrl+that key, or "none"), read from stdin ends the run with
// status 0; it is never sent. The end of stdin does not end the run (a
// framework that gives no input still sees the port); SIGINT/SIGTERM end it
// (130/143). With --listen-only stdin is not read at all.
//
// The port going away. The session reconnects (serial/Reconnect.h): a port
// that goes and comes back under the same name within --wait seconds
// (default 10) is taken up again, with "--- port lost: ..." and "--- port
// back" on stderr; one that does not come back ends the run with status 2
// and the port's error. Messages go to stderr only: stdout carries the
// port's bytes alone.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/Commands.h"

namespace {

// Stdin in raw mode while alive, when it is a terminal.
class TRawStdin {
  public:
    TRawStdin() {
        if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &FSaved) != 0) return;
        termios raw = FSaved;
        cfmakeraw(&raw);
        raw.c_oflag = FSaved.c_oflag;  // keep the output's line ends as they were set
        FActive = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~TRawStdin() {
        if (FActive) tcsetattr(STDIN_FILENO, TCSANOW, &FSaved);
    }
    TRawStdin(const TRawStdin&) = delete;
    TRawStdin& operator=(const TRawStdin&) = delete;

  private:
    termios FSaved{};
    bool FActive = false;
};

class TConsole : public TSessionConsumer {
  public:
    TConsole(TCliRun& run, int log) : FRun(run), FLog(log) {}
    void OnChunk(std::string_view bytes, TSessionTime) override {
        if (!WriteOut(STDOUT_FILENO, bytes, FRun.StopRequested())) {
            FRun.Fail(std::string("Cannot write to standard output: ") + std::strerror(errno));
            return;
        }
        if (FLog >= 0 && !WriteOut(FLog, bytes, FRun.StopRequested())) {
            FRun.Fail(std::string("Cannot write the log: ") + std::strerror(errno));
        }
    }
    void OnEvent(const TSessionEvent& e) override {
        using K = TSessionEvent::TKind;
        if (e.Kind == K::Back) {
            std::fprintf(stderr, "--- port back\r\n");
            if (OnBack) OnBack();
        } else if (e.Kind == K::Waiting) {
            if (OnWaiting) OnWaiting();
        }
    }
    void OnSent(std::string_view bytes, TSessionTime) override { FRun.ByteCount += bytes.size(); }
    std::function<void()> OnWaiting, OnBack;

  private:
    TCliRun& FRun;
    int FLog;
};

}  // namespace

std::optional<char> ConnectEscapeKey(const std::string& text) {
    if (text == "none") return std::nullopt;
    if (text.size() == 1) {
        const char c = text[0];
        if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 1);
        if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 1);
        if (c >= '@' && c <= '_') return static_cast<char>(c - '@');
    }
    throw std::runtime_error("--escape: '" + text +
                             "' is not a letter, one of @[\\]^_ (Ctrl+that key) or none");
}

int RunConnect(const TCliPortOptions& portOptions, const TConnectOptions& o) {
    TComSettings settings;
    std::optional<char> escape;
    try {
        settings = ResolvePortSettings(portOptions);
        escape = ConnectEscapeKey(o.Escape);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }
    int log = -1;
    if (!o.Log.empty()) {
        log = open(o.Log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log < 0) {
            std::fprintf(stderr, "Cannot open the log %s: %s\n", o.Log.c_str(),
                         std::strerror(errno));
            return kExitError;
        }
    }
    struct TCloser {
        int Fd;
        ~TCloser() {
            if (Fd >= 0) close(Fd);
        }
    } closeLog{log};

    TCliRun run(settings);
    TConsole console(run, log);
    run.Session.Subscribe(&console);
    run.Session.SetReconnect(true);
    TSessionLoop::TId giveUp = 0;
    std::string lostText;
    // A loss: wait for the port (a failure that is no loss ends the run).
    run.OnPortLost = [&](const std::string& message) {
        lostText = message;
        std::fprintf(stderr, "--- port lost: %s\r\n", message.c_str());
    };
    console.OnWaiting = [&] {
        if (giveUp) run.Loop.Remove(giveUp);
        giveUp = run.Loop.AddDeadline(
            TSessionLoop::Clock::now() + std::chrono::duration_cast<TSessionLoop::Clock::duration>(
                                             std::chrono::duration<double>(o.WaitSeconds)),
            [&] {
                giveUp = 0;
                run.Session.EndWaiting();
                run.Fail(lostText.empty() ? "The port did not come back." : lostText);
            });
    };
    console.OnBack = [&] {
        if (giveUp) run.Loop.Remove(giveUp);
        giveUp = 0;
    };
    if (!run.Open()) return kExitError;

    std::unique_ptr<TRawStdin> raw;
    TSessionLoop::TId watch = 0;  // lives as long as the loop that runs the watch
    if (!o.ListenOnly) {
        raw = std::make_unique<TRawStdin>();
        std::fprintf(
            stderr, "--- connected to %s%s\r\n", settings.Port.c_str(),
            escape ? (" (leave with Ctrl+" + std::string(1, static_cast<char>(*escape + '@')) + ")")
                         .c_str()
                   : "");
        watch = run.Loop.WatchFd(STDIN_FILENO, POLLIN, [&](short) {
            char buf[4096];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
            if (n <= 0) {  // the end of input: the port is still shown
                run.Loop.Remove(watch);
                return;
            }
            std::string_view in(buf, static_cast<std::size_t>(n));
            bool leave = false;
            if (escape) {
                const std::size_t at = in.find(*escape);
                if (at != std::string_view::npos) {
                    in = in.substr(0, at);
                    leave = true;
                }
            }
            if (!in.empty() && run.Session.Connected()) run.Session.Write(std::string(in));
            if (!leave) return;
            run.Loop.Remove(watch);
            if (run.Session.Connected()) {
                run.FinishWhenDrained(kExitOk);
            } else {
                run.Finish(kExitOk);
            }
        });
    }
    const int status = run.Run();
    raw.reset();
    return status;
}
