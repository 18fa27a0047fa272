#include "cli/CliPort.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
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

bool EndsRun(const EComPort& e) {
    return e.Kind() != TComErrorKind::Overflow;
}

void BlockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a closed stdout is a write error, not a kill
}

namespace {

// The one loop that a stop signal goes to; set while a run is on.
std::mutex gSignalLock;
TEventLoop* gSignalLoop = nullptr;
std::function<void()> gSignalHandler;

// Waits for SIGINT/SIGTERM for the whole program and posts them to the run.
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
                std::lock_guard<std::mutex> lock(gSignalLock);
                if (gSignalLoop) gSignalLoop->Post(gSignalHandler);
            }
        }).detach();
    });
}

}  // namespace

TCliRun::TCliRun(const TComSettings& settings) {
    Port.SetSettings(settings);
    OnTimeUp = [this] { Finish(kExitOk); };
    StartSignalThread();
    std::lock_guard<std::mutex> lock(gSignalLock);
    gSignalLoop = &Loop;
    gSignalHandler = [this] {
        if (FInterrupted) {
            Finish(FStatus);  // a second Ctrl+C ends at once
            return;
        }
        FInterrupted = true;
        if (OnInterrupt) {
            OnInterrupt();
        } else {
            Finish(kExitOk);
        }
    };
}

TCliRun::~TCliRun() {
    std::lock_guard<std::mutex> lock(gSignalLock);
    gSignalLoop = nullptr;
    gSignalHandler = nullptr;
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
    if (seconds > 0) {
        const auto limit = std::chrono::duration_cast<TEventLoop::Clock::duration>(
            std::chrono::duration<double>(seconds));
        Loop.AddDeadline(TEventLoop::Clock::now() + limit, [this] {
            FTimedOut = true;
            if (OnTimeUp) OnTimeUp();
        });
    }
    for (;;) {
        try {
            Loop.Run();
            break;
        } catch (const EComPort& e) {
            Fail(e.what());
        } catch (const std::exception& e) {
            Fail(e.what());
        }
    }
    try {
        Port.Close();
    } catch (const EComPort& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return FStatus;
}

void TCliRun::Finish(int status) {
    FStatus = status;
    Loop.Quit();
}

void TCliRun::FinishAfterDrain(int status, std::size_t queued) {
    const TComSettings& s = Port.Settings();
    unsigned long baud = s.BaudRate == "Custom" ? static_cast<unsigned long>(s.CustomBaudRate)
                                                : std::strtoul(s.BaudRate.c_str(), nullptr, 10);
    if (baud == 0) baud = 9600;
    constexpr unsigned long kBitsPerByte = 12;  // start, 8 data, parity, 2 stop bits
    const unsigned long bytes = std::min<unsigned long>(queued, 4096);  // the driver's buffer
    const auto drain = std::chrono::milliseconds(100 + bytes * kBitsPerByte * 1000 / baud);
    Loop.AddDeadline(TEventLoop::Clock::now() + drain, [this, status] { Finish(status); });
}

void TCliRun::Fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    Finish(kExitError);
}
