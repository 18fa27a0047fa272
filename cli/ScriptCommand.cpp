// kavlin-cli script: the automatic sender's three modes without a window.
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>

#include "autosend/Autosend.h"
#include "autosend/ScriptFile.h"
#include "cli/Commands.h"
#include "terminal/TextToInt.h"

namespace {

// The answer mode takes received bytes one at a time (the engine's answer
// buffer may end a question between two bytes); the other modes let them go.
// Counts the bytes that went out.
class TScriptConsumer : public TSessionConsumer {
  public:
    TScriptConsumer(TCliRun& run, TAutosendEngine& engine, bool answers)
        : FRun(run), FEngine(engine), FAnswers(answers) {}
    bool ByteByByte() const override { return FAnswers; }
    void OnChunk(std::string_view bytes, TSessionTime) override {
        if (!FAnswers || !FEngine.Running()) return;
        for (const char b : bytes) FEngine.CollectAnswerChar(static_cast<unsigned char>(b));
    }
    void OnSent(std::string_view bytes, TSessionTime) override { FRun.ByteCount += bytes.size(); }

  private:
    TCliRun& FRun;
    TAutosendEngine& FEngine;
    const bool FAnswers;
};

// The lines the script prints ("Auto: ...", "Error: Device not ready") in
// order, the line of a write once the write went out, as when writes waited
// for the device: a write that failed prints none.
class TScriptTrace {
  public:
    // Starts a write through start(done); the next Line is its line.
    void Write(const std::function<void(std::function<void()>)>& start) {
        FLines.push_back({});
        const std::uint64_t id = FFirst + FLines.size() - 1;
        FAwaiting = true;
        try {
            start([this, id] {
                if (id < FFirst) return;
                FLines[id - FFirst].Done = true;
                Flush();
            });
        } catch (...) {
            FLines.pop_back();  // nothing was queued
            FAwaiting = false;
            throw;
        }
    }
    void Line(const std::string& text) {
        if (FAwaiting) {
            FLines.back().Text = text;
            FAwaiting = false;
        } else {
            FLines.push_back({true, text});
        }
        Flush();
    }

  private:
    struct TLine {
        bool Done = false;
        std::optional<std::string> Text;
    };
    void Flush() {
        while (!FLines.empty() && FLines.front().Done && FLines.front().Text) {
            Print(*FLines.front().Text);
            FLines.pop_front();
            ++FFirst;
        }
    }
    // One output-view line; its own line end is shown as the line break.
    static void Print(std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    std::deque<TLine> FLines;
    std::uint64_t FFirst = 0;  // the number of lines printed (the id of the first held)
    bool FAwaiting = false;    // the last write waits for its line
};

}  // namespace

int RunScript(const TCliPortOptions& portOptions, const TScriptOptions& o) {
    TComSettings settings;
    std::vector<std::string> lines;
    std::uint32_t intervalMs = 100;
    try {
        settings = ResolvePortSettings(portOptions);
        lines = LoadScriptFile(o.File);
        if (o.Mode == TScriptOptions::TMode::Interval) {
            try {
                intervalMs = TAutosendEngine::ParseIntervalSeconds(o.IntervalSeconds, '.').Ms;
            } catch (const std::exception& e) {
                throw std::runtime_error(std::string("--interval: ") + e.what());
            }
            // A zero interval is a timer that never fires in the window; here it
            // would wait for ever.
            if (intervalMs == 0)
                throw std::runtime_error("--interval: the interval must be above 0");
        } else if (o.Mode == TScriptOptions::TMode::Answer) {
            intervalMs = TAutosendEngine::WaitIntervalMs(o.WaitMs);  // checked by the parser
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }

    TCliRun run(settings);
    TScriptTrace trace;
    TAutosendEngine engine(TAutosendPort{[&] { return run.Session.Connected(); },
                                         [&](const std::string& s) {
                                             // The bytes go out in turn; their line
                                             // is printed once they did.
                                             trace.Write([&](std::function<void()> done) {
                                                 run.Session.Write(s, false, std::move(done));
                                             });
                                         },
                                         [&](const std::string& text) { trace.Line(text); }});
    TAutosendControls c;
    c.Mode = o.Mode == TScriptOptions::TMode::Interval ? TAutosendMode::Interval
             : o.Mode == TScriptOptions::TMode::Clock  ? TAutosendMode::Autotiming
                                                       : TAutosendMode::Wait;
    c.FileLineEnd = o.LineEnd;
    c.Question = o.Question;
    c.QuestionLineEnd = o.QuestionEnd;
    c.Answer = o.Ok;
    c.AnswerLineEnd = o.OkEnd;
    c.RetryAnswer = o.Retry;
    c.RetryLineEnd = o.RetryEnd;
    c.RetryCount = o.Limit;

    TScriptConsumer answers(run, engine, c.Mode == TAutosendMode::Wait);
    run.Session.Subscribe(&answers);
    if (!run.Open()) return kExitError;
    engine.SetLines(std::move(lines));
    engine.Start();
    TSessionLoop::TId stepTimer = 0;
    stepTimer = run.Loop.AddTimer(std::chrono::milliseconds(intervalMs), [&] {
        const std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        engine.Step(c, local.tm_hour, local.tm_min);  // a port error leaves Run as a failure
        if (engine.Running()) return;
        // The engine stops itself at the end of the script, or in the answer
        // mode when the retries ran out ("Device not ready").
        const bool notReady =
            c.Mode == TAutosendMode::Wait && engine.Retries() > TextToIntOr(c.RetryCount, 20);
        run.Loop.Remove(stepTimer);
        run.FinishWhenDrained(notReady ? kExitLimits : kExitOk);
    });
    return run.Run();
}
