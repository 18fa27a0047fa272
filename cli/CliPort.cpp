/*
 * Turns command-line options into port settings and runs a command on an event loop until it
 * finishes, fails, times out or is stopped. BlockStopSignals has to come before any thread starts,
 * so that one detached thread can collect SIGINT and SIGTERM with sigwait. That thread sets
 * FStopRequested, which cuts waiting writes short, and posts Stop to the loop of the registered
 * run. Stop, Fail and the default time limit all go through Finish, which stores the exit status
 * and quits the loop; Run then closes the port and returns that status.
 */
#include "cli/CliPort.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "settings/Config.h"
#include "settings/IniFile.h"
#include "terminal/TextToInt.h"

namespace {

template <std::size_t N>
std::string Pick(const std::array<std::string_view, N>& names, const std::string& value,
                 const char* option) {
    // The result is the table's own spelling, not the user's text, so the settings hold listed
    // names only.
    const int i = FindValueName(names, value);
    if (i < 0) {
        std::string list;
        for (std::string_view n : names) list += (list.empty() ? "" : ", ") + std::string(n);
        throw std::runtime_error(std::string(option) + ": '" + value + "' is not one of " + list);
    }
    return std::string(names[static_cast<std::size_t>(i)]);
}

}  // namespace

TComSettings ResolvePortSettings(const TCliPortOptions& o) {
    TComSettings s;
    // The file is loaded first so that the options below override it.
    if (!o.SettingsFile.empty()) {
        std::error_code ec;
        // With ec a failed lookup gives false instead of throwing, so a missing file and a folder
        // end in the same message.
        if (!std::filesystem::is_regular_file(o.SettingsFile, ec)) {
            throw std::runtime_error("--settings: cannot read \"" + o.SettingsFile + "\"");
        }
        TIniFile ini(o.SettingsFile);
        LoadPortSection(ini, s);
    }
    s.Port = o.Port;
    if (o.Baud) {
        const int i = FindValueName(kBaudRateNames, *o.Baud);
        // An unlisted rate, say 12345, becomes "Custom" with CustomBaudRate 12345. Index 0 also
        // takes the number path, where text that is no number gives -1 and is refused, as is 0.
        if (i > 0) {
            s.BaudRate = std::string(kBaudRateNames[static_cast<std::size_t>(i)]);
        } else {
            const std::int32_t rate = TextToIntOr(*o.Baud, -1);
            if (rate <= 0) throw std::runtime_error("--baud: '" + *o.Baud + "' is not a baud rate");
            s.BaudRate = "Custom";
            s.CustomBaudRate = rate;
        }
    }
    if (o.DataBits) s.DataBits = Pick(kDataBitsNames, *o.DataBits, "--data-bits");
    if (o.Parity) s.Parity = Pick(kParityNames, *o.Parity, "--parity");
    if (o.StopBits) s.StopBits = Pick(kStopBitsNames, *o.StopBits, "--stop-bits");
    if (o.Flow) {
        const std::string preset = Pick(kFlowControlNames, *o.Flow, "--flow");
        if (preset == "Custom") throw std::runtime_error("--flow: 'Custom' is not a preset");
        ApplyFlowPreset(preset, s.Flow);
    }
    return s;
}

// After an overflow bytes are lost but the port still works, so the caller can report it and go
// on.
bool EndsRun(const EComPort& e) {
    return e.Kind() != TComErrorKind::Overflow;
}

// Threads inherit the mask of the thread that starts them, so call this first; a signal then stays
// pending until sigwait takes it.
void BlockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a closed stdout is a write error, not a kill
}

// Hands a stop signal to the run that is on (called by the signal thread).
void PostStopSignal(int signal);

namespace {

// The run that a stop signal goes to; set while a run is on.
std::mutex gSignalLock;
// Holds a single run: a second TCliRun would replace the first, and the destructor of either
// clears it.
TCliRun* gSignalRun = nullptr;

// Waits for SIGINT/SIGTERM for the whole program and hands them to the run.
void StartSignalThread() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGINT);
            sigaddset(&set, SIGTERM);
            for (;;) {
                int sig = 0;
                if (sigwait(&set, &sig) != 0) continue;
                PostStopSignal(sig);
            }
        }).detach();
    });
}

}  // namespace

// The lock is held to the end, so the destructor of TCliRun waits here and the run cannot vanish
// while in use.
void PostStopSignal(int signal) {
    std::lock_guard<std::mutex> lock(gSignalLock);
    if (gSignalRun == nullptr) return;
    TCliRun* run = gSignalRun;
    int none = 0;
    // Only the first signal is kept. It is stored before the flag is set, because code that sees
    // FStopRequested reads FSignal at once.
    run->FSignal.compare_exchange_strong(none, signal);
    run->FStopRequested = true;  // a waiting write sees this at once
    run->Loop.Post([run] { run->Stop(run->FSignal.load()); });
}

TCliRun::TCliRun(const TComSettings& settings) {
    Port.SetSettings(settings);
    Port.SetWriteCancel(&FStopRequested);
    OnTimeUp = [this] { Finish(kExitOk); };
    {
        // Registered before the thread starts; otherwise a signal already pending would find no
        // run and be dropped.
        std::lock_guard<std::mutex> lock(gSignalLock);
        gSignalRun = this;
    }
    StartSignalThread();  // a Ctrl+C pressed before now is taken at once
}

TCliRun::~TCliRun() {
    std::lock_guard<std::mutex> lock(gSignalLock);
    gSignalRun = nullptr;
}

// The status follows the shell convention: SIGINT (2) gives 130, SIGTERM (15) gives 143.
void TCliRun::Stop(int signal) {
    FInterrupted = true;
    Finish(128 + signal);
}

bool TCliRun::Open() {
    try {
        Port.Open();
        return true;
    } catch (const EComPort& e) {
        std::fprintf(stderr, "%s\n", e.what());
        FStatus = kExitError;
        return false;
    }
}

int TCliRun::Run(double seconds) {
    // Zero or a negative value means no time limit.
    if (seconds > 0) {
        const auto limit = std::chrono::duration_cast<TEventLoop::Clock::duration>(
            std::chrono::duration<double>(seconds));
        Loop.AddDeadline(TEventLoop::Clock::now() + limit, [this] {
            FTimedOut = true;
            if (OnTimeUp) OnTimeUp();
        });
    }
    // Only a normal return from Loop.Run leaves this loop. After an exception, Stop or Fail sets
    // the status and asks to quit, and the event loop is entered again.
    for (;;) {
        try {
            Loop.Run();
            break;
        } catch (const EComPort& e) {
            if (FStopRequested) {
                // The write the stop request cut short; what it sent counts.
                ByteCount += e.Written();
                Stop(FSignal.load());
            } else {
                Fail(e.what());
            }
        } catch (const std::exception& e) {
            Fail(e.what());
        }
    }
    // A stop request that came while the run was ending still ends it as stopped.
    if (FStopRequested && !FInterrupted) Stop(FSignal.load());
    // An error on closing is printed but does not change the exit status.
    try {
        Port.Close();
    } catch (const EComPort& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    if (FInterrupted) {
        std::fprintf(stderr, "Cancelled after %llu bytes.\n",
                     static_cast<unsigned long long>(ByteCount));
    }
    return FStatus;
}

// Does not end the loop's work on the spot; if called again before Run returns, the later status
// wins.
void TCliRun::Finish(int status) {
    FStatus = status;
    Loop.Quit();
}

void TCliRun::FinishAfterDrain(int status, std::size_t queued) {
    const TComSettings& s = Port.Settings();
    unsigned long baud = s.BaudRate == "Custom" ? static_cast<unsigned long>(s.CustomBaudRate)
                                                : std::strtoul(s.BaudRate.c_str(), nullptr, 10);
    // A rate text without a number reads as 0, which would divide by zero below.
    if (baud == 0) baud = 9600;
    constexpr unsigned long kBitsPerByte = 12;  // start, 8 data, parity, 2 stop bits
    const unsigned long bytes = std::min<unsigned long>(queued, 4096);  // the driver's buffer
    // For 960 bytes at 9600 baud this is 100 + 960 * 12 * 1000 / 9600 = 1300 ms; with 5000 queued,
    // 4096 count and it is 5220 ms.
    const auto drain = std::chrono::milliseconds(100 + bytes * kBitsPerByte * 1000 / baud);
    Loop.AddDeadline(TEventLoop::Clock::now() + drain, [this, status] { Finish(status); });
}

// Returns false with errno ECANCELED when stopped, else with the errno of the failed call; callers
// tell the two apart by it.
bool WriteOut(int fd, std::string_view text, const std::atomic<bool>& stop) {
    while (!text.empty()) {
        // Once stopped, only a reader that takes bytes now gets them.
        pollfd p{fd, POLLOUT, 0};
        // The 100 ms limit bounds how long a stop goes unnoticed while the reader takes nothing.
        const int ready = poll(&p, 1, stop ? 0 : 100);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) {
            if (stop) {
                errno = ECANCELED;
                return false;
            }
            continue;
        }
        // A pipe that polls writable takes PIPE_BUF bytes without waiting.
        const ssize_t n = write(fd, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
        if (n < 0) {
            // EAGAIN goes back to poll, so a non-blocking descriptor is waited for and not treated
            // as failed.
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void TCliRun::Fail(const std::string& message) {
    // Once stopped, the message is not printed and the status is 128 plus the signal, not
    // kExitError.
    if (FStopRequested) {
        Stop(FSignal.load());  // a failure the stop request caused (a cancelled write)
        return;
    }
    std::fprintf(stderr, "%s\n", message.c_str());
    Finish(kExitError);
}
