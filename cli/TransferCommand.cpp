// kavlin-cli send --protocol xmodem|xmodem1k|ymodem|zmodem FILE... and
// kavlin-cli receive --protocol ... [DIR]: a transfer model (transfer/) as a
// consumer of the run's port session.
//
// Driving (see transfer/Transfer.h): every received chunk goes to the model's
// Receive; a loop timer (kTickMs) and every block the device took call Tick;
// the model's output goes through the session's Write, taken only while less
// than kRoomBytes wait in the session's queue, so a streaming ZMODEM sender
// runs at the pace the line takes (the model holds the rest). The clock is the
// steady clock in milliseconds.
//
// Turnaround: output the model holds back (an X/YMODEM sender's answer waits
// kSenderTurnaroundMs, transfer/Transfer.h says why; the fault plan's delay)
// is released by a loop deadline at the model's ReleaseDue, not by the next
// tick, which would add up to kTickMs to every block.
//
// The end: a finished transfer prints the figures line (FiguresText) on
// stdout and ends with 0 once its last bytes left the device (so does an
// X/YMODEM send whose every block was acknowledged when the receiver went
// silent or the port failed: only the answer to the end is missing); a failed one
// prints the model's message on stderr, the figures on stdout, and ends with
// 1 once the cancel sequence went out. A file the receiving folder refused
// (the name exists; ZMODEM skips it and goes on) makes the status 1 too. A
// port error ends the run with 2 (cli/CliPort.h); a file being received is
// kept as "<name>.part". Ctrl+C cancels the model: the cancel sequence (CAN
// x8) goes out before the port closes, then status 130.
//
// Progress (stderr, when it is a terminal, at most every kProgressMs): the
// file, blocks, bytes of total, rate and retries on one line.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "linktest/TickCount.h"
#include "transfer/Transfer.h"
#include "transfer/TransferFile.h"
#include "transfer/Xmodem.h"
#include "transfer/Zmodem.h"

namespace {

constexpr unsigned kTickMs = 10;
constexpr std::size_t kRoomBytes = std::size_t{32} * 1024;
constexpr std::uint32_t kProgressMs = 200;
constexpr std::uint32_t kClosingSilenceMs = 3000;

EXmodemKind KindOf(ETransferProtocol p) {
    switch (p) {
        case ETransferProtocol::Xmodem1k:
            return EXmodemKind::OneK;
        case ETransferProtocol::Ymodem:
            return EXmodemKind::Ymodem;
        default:
            return EXmodemKind::Crc;  // a receiver falls back to the sum when asked
    }
}

TTransferLimits LimitsOf(const TTransferOptions& o) {
    TTransferLimits limits;
    limits.StartTimeoutMs = static_cast<std::uint32_t>(o.StartSeconds * 1000);
    return limits;
}

// The folder's sink, counting the files it refused (a name that exists).
class TCountingSink : public TTransferSink {
  public:
    TCountingSink(const std::string& folder, bool overwrite)
        : FDisk(folder, overwrite ? EExistingFile::Replace : EExistingFile::Refuse) {}
    std::string OpenWith(const TFileInfo& info, EExistingFile rule,
                         std::string& storedName) override {
        return Count(FDisk.OpenWith(info, rule, storedName));
    }
    EExistingFile Existing() const override { return FDisk.Existing(); }
    ETaken Taken(const std::string& name) const override { return FDisk.Taken(name); }
    std::string Write(std::string_view bytes) override { return FDisk.Write(bytes); }
    std::string Close(bool complete) override { return FDisk.Close(complete); }
    std::string Resume(const TFileInfo& info, std::string& storedName,
                       std::uint64_t& have) override {
        return Count(FDisk.Resume(info, storedName, have));
    }
    unsigned Refused() const { return FRefused; }

  private:
    std::string Count(std::string error) {
        if (!error.empty()) ++FRefused;
        return error;
    }
    TDiskSink FDisk;
    unsigned FRefused = 0;
};

std::string Rate(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
    } else {
        std::snprintf(text, sizeof text, "%.1f KiB/s", bytesPerSecond / 1024.0);
    }
    return text;
}

// Drives one model through the run's session; see the top of the file.
class TTransferDriver : public TSessionConsumer {
  public:
    // sink: the receiving folder (nullptr for a sender).
    TTransferDriver(TCliRun& run, TTransfer& model, bool xSender, std::uint64_t total,
                    const TCountingSink* sink)
        : FRun(run),
          FModel(model),
          FXSender(xSender),
          FTotal(total),
          FSink(sink),
          FProgress(isatty(STDERR_FILENO) != 0) {}
    ~TTransferDriver() override {
        if (FTimer != 0) FRun.Loop.Remove(FTimer);
        if (FRelease != 0) FRun.Loop.Remove(FRelease);
        FRun.OnStop = nullptr;
        FRun.OnPortError = [run = &FRun](const std::string& message) { run->Fail(message); };
    }
    TTransferDriver(const TTransferDriver&) = delete;
    TTransferDriver& operator=(const TTransferDriver&) = delete;

    // A sender's count of files (the figures of a silent close count them all).
    std::uint32_t Files = 0;

    void Start() {
        FStartMs = TickCount();
        FModel.Start(FStartMs);
        FTimer = FRun.Loop.AddTimer(std::chrono::milliseconds(kTickMs), [this] { Pump(); });
        FRun.OnStop = [this] {
            // Ctrl+C: the model's cancel sequence goes out before the close.
            FModel.Cancel(TickCount());
            TakeEvents();
            if (FShown) std::fprintf(stderr, "\n");
            const std::string out = FModel.TakeOutput();
            if (!out.empty()) FRun.Session.Write(out);
            FEnded = true;
        };
        FRun.OnPortError = [this](const std::string& message) {
            // A receiver that took every block may hang the line up before
            // its answer to the end left it (rb behind socat does): done.
            if (!FEnded && AllAcknowledged()) {
                End(true, true);
                return;
            }
            FRun.Fail(message);
        };
        Pump();
    }
    void OnChunk(std::string_view bytes, TSessionTime) override {
        if (FEnded) return;
        const std::uint32_t now = TickCount();
        FModel.Receive(bytes, now);
        FLastRxMs = now;
        Pump();
    }
    void OnSent(std::string_view bytes, TSessionTime) override {
        FQueued -= std::min<std::uint64_t>(FQueued, bytes.size());
        if (!FEnded) Pump();
    }

  private:
    void Pump() {
        if (FEnded) return;
        if (FPumping) {
            FAgain = true;
            return;
        }
        FPumping = true;
        do {
            FAgain = false;
            const std::uint32_t now = TickCount();
            FModel.Tick(now);
            if (FModel.Done() || FQueued < kRoomBytes) {
                std::string out = FModel.TakeOutput();
                if (!out.empty()) {
                    FQueued += out.size();
                    FRun.Session.Write(std::move(out));
                }
            }
            ArmRelease(now);
            TakeEvents();
            if (FModel.Done() && FModel.PendingOutput() == 0) {
                End(false);
                break;
            }
            if (AllAcknowledgedAndSilent(now)) {
                End(true);
                break;
            }
        } while (FAgain && !FEnded);
        FPumping = false;
    }

    // A deadline at the time the model's held-back output is due.
    void ArmRelease(std::uint32_t now) {
        std::uint32_t at = 0;
        if (FRelease != 0 || !FModel.ReleaseDue(at)) return;
        const auto wait = std::max<std::int32_t>(0, static_cast<std::int32_t>(at - now));
        FRelease = FRun.Loop.AddDeadline(
            TSessionLoop::Clock::now() + std::chrono::milliseconds(wait), [this] {
                FRelease = 0;
                Pump();
            });
    }

    void TakeEvents() {
        for (const TTransferEventData& e : FModel.TakeEvents()) {
            switch (e.Kind) {
                case ETransferEvent::Started:
                    FWhat = e.Text;
                    break;
                case ETransferEvent::FileOpened:
                    FFile = e.File.Name;
                    FFileSize = e.File.Size;
                    FFileBase = FModel.Figures().FileBytes;
                    break;
                case ETransferEvent::Retry:
                    ++FRetries;
                    break;
                case ETransferEvent::Note:
                    Say(e.Text);
                    break;
                case ETransferEvent::FileClosed:
                    if (!e.Text.empty()) Say("\"" + e.File.Name + "\": " + e.Text);
                    break;
                default:
                    break;
            }
        }
        FRun.ByteCount = FModel.Figures().FileBytes;
        ShowProgress(false);
    }

    // A line for the user on stderr, below the progress line.
    void Say(const std::string& text) {
        if (FShown) std::fprintf(stderr, "\n");
        FShown = false;
        std::fprintf(stderr, "%s\n", text.c_str());
    }

    void ShowProgress(bool last) {
        if (!FProgress) return;
        const std::uint32_t now = TickCount();
        if (!last && FShown && now - FShownAt < kProgressMs) return;
        FShownAt = now;
        const TTransferFigures f = FModel.Figures();
        const double seconds = (now - FStartMs) / 1000.0;
        std::string line = FFile.empty() ? FWhat : FFile;
        line += "  blocks " + std::to_string(f.Blocks);
        if (FTotal != 0) {  // a sender knows the whole batch
            line += "  " + std::to_string(f.FileBytes) + " of " + std::to_string(FTotal) + " bytes";
        } else if (FFileSize >= 0) {
            line += "  " + std::to_string(f.FileBytes - FFileBase) + " of " +
                    std::to_string(FFileSize) + " bytes";
        } else {
            line += "  " + std::to_string(f.FileBytes) + " bytes";
        }
        if (seconds > 0.5) line += "  " + Rate(f.FileBytes / seconds);
        line += "  retries " + std::to_string(FRetries);
        std::fprintf(stderr, "\r%-78s", line.c_str());
        std::fflush(stderr);
        FShown = true;
    }

    // An X/YMODEM sender whose every data block was acknowledged, while the
    // far end has been silent for kClosingSilenceMs since: the receiver took
    // everything and its answer to the closing EOT or empty block 0 got lost
    // (lrzsz's rx and rb may exit before it leaves).
    bool AllAcknowledgedAndSilent(std::uint32_t now) const {
        return AllAcknowledged() && now - FLastRxMs >= kClosingSilenceMs;
    }
    bool AllAcknowledged() const {
        return FXSender && FTotal != 0 && FModel.Figures().FileBytes >= FTotal;
    }

    // silentClose: every block was acknowledged, the end was not (see
    // AllAcknowledgedAndSilent). portGone: the port failed; nothing waits to
    // drain.
    void End(bool silentClose, bool portGone = false) {
        FEnded = true;
        if (FTimer != 0) {
            FRun.Loop.Remove(FTimer);
            FTimer = 0;
        }
        if (FRelease != 0) {
            FRun.Loop.Remove(FRelease);
            FRelease = 0;
        }
        FRun.OnStop = nullptr;
        ShowProgress(true);
        if (FShown) std::fprintf(stderr, "\n");
        FShown = false;
        int status = kExitOk;
        if (silentClose) {
            Say("Every block was acknowledged; the receiver did not answer the end of the "
                "transfer.");
        } else if (FModel.Failed()) {
            std::fprintf(stderr, "%s\n", FModel.FailureText().c_str());
            status = kExitLimits;
        } else if (FSink != nullptr && FSink->Refused() != 0) {
            status = kExitLimits;
        }
        TTransferFigures figures = FModel.Figures();
        if (silentClose) figures.Files = std::max(figures.Files, Files);
        std::printf("%s\n", FiguresText(figures).c_str());
        std::fflush(stdout);
        if (portGone) {
            FRun.Finish(status);
        } else {
            FRun.FinishWhenDrained(status);
        }
    }

    TCliRun& FRun;
    TTransfer& FModel;
    const bool FXSender;
    const std::uint64_t FTotal;
    const TCountingSink* const FSink;
    const bool FProgress;
    TSessionLoop::TId FTimer = 0;
    TSessionLoop::TId FRelease = 0;  // the deadline of held-back output
    std::uint64_t FQueued = 0;       // written to the session, not yet out
    std::uint32_t FLastRxMs = 0;
    bool FPumping = false, FAgain = false, FEnded = false;
    std::uint32_t FStartMs = 0;
    std::string FWhat, FFile;
    std::int64_t FFileSize = -1;
    std::uint64_t FFileBase = 0;
    std::uint64_t FRetries = 0;
    bool FShown = false;
    std::uint32_t FShownAt = 0;
};

int RunModel(const TCliPortOptions& portOptions, TTransfer& model, bool xSender,
             std::uint64_t total, std::uint32_t files, const TCountingSink* sink) {
    TComSettings settings;
    try {
        settings = ResolvePortSettings(portOptions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }
    TCliRun run(settings);
    TTransferDriver driver(run, model, xSender, total, sink);
    driver.Files = files;
    run.Session.Subscribe(&driver);
    if (!run.Open()) return kExitError;
    driver.Start();
    return run.Run();
}

}  // namespace

int RunTransferSend(const TCliPortOptions& port, const TTransferOptions& o) {
    TFaultPlan faults;
    if (const std::string error = ParseFaultPlan(o.Inject, faults); !error.empty()) {
        std::fprintf(stderr, "--inject: %s\n", error.c_str());
        return kExitError;
    }
    std::unique_ptr<TDiskSource> source;
    try {
        source = std::make_unique<TDiskSource>(o.Files);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < source->Count(); ++i) {
        total += static_cast<std::uint64_t>(std::max<std::int64_t>(0, source->Info(i).Size));
    }
    std::unique_ptr<TTransfer> model;
    const bool z = o.Protocol == ETransferProtocol::Zmodem;
    if (z) {
        model = std::make_unique<TZmodemSender>(*source, LimitsOf(o));
    } else {
        model = std::make_unique<TXmodemSender>(KindOf(o.Protocol), *source, LimitsOf(o));
    }
    model->SetFaults(faults);
    return RunModel(port, *model, !z, total, static_cast<std::uint32_t>(source->Count()), nullptr);
}

int RunTransferReceive(const TCliPortOptions& port, const TTransferOptions& o) {
    struct stat st {};
    if (stat(o.Folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        access(o.Folder.c_str(), W_OK) != 0) {
        std::fprintf(stderr, "Cannot receive into \"%s\": not a folder that can be written.\n",
                     o.Folder.c_str());
        return kExitError;
    }
    TCountingSink sink(o.Folder, o.Overwrite);
    std::unique_ptr<TTransfer> model;
    if (o.Protocol == ETransferProtocol::Zmodem) {
        model = std::make_unique<TZmodemReceiver>(sink, LimitsOf(o));
    } else {
        model = std::make_unique<TXmodemReceiver>(
            KindOf(o.Protocol), sink, o.Name.empty() ? "received.bin" : o.Name, LimitsOf(o));
    }
    return RunModel(port, *model, false, 0, 0, &sink);
}
