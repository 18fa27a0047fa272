#include "cli/CliPort.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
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
#include <utility>

#include "base/BaudRate.h"
#include "serial/DeviceBackend.h"
#include "settings/Config.h"
#include "settings/IniFile.h"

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
    if (!o.SettingsFile.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(o.SettingsFile, ec)) {
            throw std::runtime_error("--settings: cannot read \"" + o.SettingsFile + "\"");
        }
        TIniFile ini(o.SettingsFile);
        LoadPortSection(ini, s);
    }
    s.Port = o.Port;
    if (o.Baud) {
        const int i = FindValueName(kBaudRateNames, *o.Baud);
        if (i > 0) {
            s.BaudRate = std::string(kBaudRateNames[static_cast<std::size_t>(i)]);
        } else {
            try {
                s.CustomBaudRate = static_cast<std::int32_t>(ParseBaudRate(*o.Baud));
            } catch (const EBaudRate& e) {
                throw std::runtime_error(std::string("--baud: ") + e.what());
            }
            s.BaudRate = "Custom";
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

TCliRun::TCliRun(const TComSettings& settings, TSessionClocks clocks, TPortIo io)
    : Session(Loop.Poster(), io == TPortIo::OnLoop ? &Loop : nullptr, settings, std::move(clocks)),
      FIo(io) {
    WatchErrors(Session);
    OnTimeUp = [this] { Finish(kExitOk); };
    OnPortError = [this](const std::string& message) { Fail(message); };
    {
        std::lock_guard<std::mutex> lock(gSignalLock);
        gSignalRun = this;
    }
    StartSignalThread();  // a Ctrl+C pressed before now is taken at once
}

std::unique_ptr<TPortSession> TCliRun::MakeSession(const TComSettings& settings) {
    return std::make_unique<TPortSession>(Loop.Poster(), FIo == TPortIo::OnLoop ? &Loop : nullptr,
                                          settings);
}

TCliRun::~TCliRun() {
    std::lock_guard<std::mutex> lock(gSignalLock);
    gSignalRun = nullptr;
}

std::string SendFailureText(const TSendFailure& f, const std::string& port) {
    if (!f.TimedOut) return f.Error;
    std::string name;  // as the port names itself in its errors
    for (char c : port) {
        if (c == '\0') {
            name += "\\0";
        } else {
            name += c;
        }
    }
    return EComPort(TComErrorKind::Timeout, ComMsg::Write, ETIMEDOUT, name,
                    "Only " + std::to_string(f.Written) + " of " + std::to_string(f.Size) +
                        " bytes went out before the write time-out.",
                    f.Written)
        .what();
}

void TCliRun::WatchErrors(TPortSession& session, std::string prefix) {
    for (const auto& e : FErrors) {
        if (&e->Session() == &session) {
            e->Prefix = std::move(prefix);
            return;
        }
    }
    FErrors.push_back(std::make_unique<TErrors>(*this, session));
    FErrors.back()->Prefix = std::move(prefix);
    session.Subscribe(FErrors.back().get());
}

void TCliRun::TErrors::OnEvent(const TSessionEvent& e) {
    using K = TSessionEvent::TKind;
    if (e.Kind == K::Error && e.Error) {
        if (FSession.Waiting()) {  // a loss the session waits out
            if (FRun.OnPortLost) FRun.OnPortLost(Prefix + e.Error->what());
            return;
        }
        if (EndsRun(*e.Error)) {
            FRun.OnPortError(Prefix + e.Error->what());
        } else {
            std::fprintf(stderr, "%s%s\n", Prefix.c_str(), e.Error->what());
        }
    } else if (e.Kind == K::SendFailed && e.Failure) {
        FRun.OnPortError(Prefix + SendFailureText(*e.Failure, FSession.Port().Settings().Port));
    }
}

void TCliRun::Stop(int signal) {
    const bool first = !FInterrupted;
    FInterrupted = true;
    FStatus = 128 + signal;
    if (!first || FEnded || !OnStop || !Session.Connected()) {
        Finish(128 + signal);
        return;
    }
    // The command's last words to the far end, then the end once they left.
    const auto onStop = std::exchange(OnStop, nullptr);
    try {
        onStop();
    } catch (const std::exception&) {
        Finish(128 + signal);
        return;
    }
    const auto end = [this, signal] {
        if (!FEnded) Finish(128 + signal);
    };
    Session.WhenDrained([end](bool) { end(); });
    Loop.AddDeadline(TSessionLoop::Clock::now() + std::chrono::milliseconds(kStopFlushMs), end);
}

bool TCliRun::Open() {
    try {
        Session.Open();
        return true;
    } catch (const EComPort& e) {
        std::fprintf(stderr, "%s\n", e.what());
        FStatus = kExitError;
        return false;
    }
}

int TCliRun::Run(double seconds) {
    if (seconds > 0) {
        const auto limit = std::chrono::duration_cast<TSessionLoop::Clock::duration>(
            std::chrono::duration<double>(seconds));
        Loop.AddDeadline(TSessionLoop::Clock::now() + limit, [this] {
            FTimedOut = true;
            if (OnTimeUp) OnTimeUp();
        });
    }
    for (;;) {
        try {
            Loop.Run();
            break;
        } catch (const std::exception& e) {
            Fail(e.what());  // a stop request makes it a stop (see Fail)
        }
    }
    // A stop request that came while the run was ending still ends it as stopped.
    if (FStopRequested && !FInterrupted) Stop(FSignal.load());
    if (BeforeClose) BeforeClose();
    try {
        Session.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    if (FInterrupted) {
        std::fprintf(stderr, "Cancelled after %llu bytes.\n",
                     static_cast<unsigned long long>(ByteCount));
    }
    return FStatus;
}

void TCliRun::Finish(int status) {
    FStatus = status;
    FEnded = true;
    Loop.Quit();
}

void TCliRun::FinishWhenDrained(int status) {
    Session.WhenDrained([this, status](bool drained) {
        // Not drained: the queue failed or the port closed, and that failure
        // has ended the run already with its own text.
        if (FEnded) return;
        if (!drained) {
            Finish(kExitError);
            return;
        }
        // A stop under way (its last words draining) ends as stopped.
        Finish(FInterrupted ? FStatus : status);
    });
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
    if (FStopRequested) {
        Stop(FSignal.load());  // once stopped, a failure (the close under way) is the stop
        return;
    }
    std::fprintf(stderr, "%s\n", message.c_str());
    Finish(kExitError);
}
