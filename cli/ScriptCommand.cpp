// kavlin-cli script: the automatic sender's three modes without a window.
#include <cstdio>
#include <ctime>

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
    TAutosendEngine engine(TAutosendPort{[&] { return run.Session.Connected(); },
                                         [&](const std::string& s) {
                                             run.Session.Write(s);  // the bytes go out in turn
                                         },
                                         [](const std::string& text) {
                                             // One output-view line; its own line end is shown as
                                             // the line break.
                                             std::string_view line = text;
                                             while (!line.empty() &&
                                                    (line.back() == '\n' || line.back() == '\r'))
                                                 line.remove_suffix(1);
                                             std::fwrite(line.data(), 1, line.size(), stdout);
                                             std::fputc('\n', stdout);
                                             std::fflush(stdout);
                                         }});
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
