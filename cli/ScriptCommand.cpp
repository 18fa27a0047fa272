// kavlin-cli script: the automatic sender's three modes without a window.
#include <cstdio>
#include <ctime>

#include "autosend/Autosend.h"
#include "autosend/ScriptFile.h"
#include "cli/Commands.h"
#include "terminal/TextToInt.h"

// Drives a TAutosendEngine from one repeating loop timer. Settings, script lines and step interval
// are worked out before the port is opened, so a bad option or file returns 2 early. The engine
// reaches the port and stdout through the lambdas given to it, and in the answer mode the receive
// handler feeds it the incoming bytes. When a step leaves the engine stopped, the timer is removed
// and the run ends once the last write has had time to go out.
int RunScript(const TCliPortOptions& portOptions, const TScriptOptions& o) {
    TComSettings settings;
    std::vector<std::string> lines;
    // The clock mode keeps this value, so it compares the time of day about ten times a second.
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
    std::size_t lastWrite = 0;
    TAutosendEngine engine(TAutosendPort{[&] { return run.Port.Connected(); },
                                         [&](const std::string& s) {
                                             run.Port.Write(s);
                                             // Overwritten, not summed: this is the amount
                                             // FinishAfterDrain allows time for, while ByteCount
                                             // keeps the total.
                                             lastWrite = s.size();
                                             run.ByteCount += s.size();
                                         },
                                         [](const std::string& text) {
                                             // One output-view line; its own line end is shown as
                                             // the line break.
                                             std::string_view line = text;
                                             // Removes every trailing CR and LF, so "OK\r\n" is
                                             // printed as "OK" with a single line break.
                                             while (!line.empty() &&
                                                    (line.back() == '\n' || line.back() == '\r'))
                                                 line.remove_suffix(1);
                                             std::fwrite(line.data(), 1, line.size(), stdout);
                                             std::fputc('\n', stdout);
                                             // Flushed per line, so a reader on a pipe sees each
                                             // one as it happens.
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

    run.Port.OnRxChar = [&](std::size_t n) {
        // Read before the mode is tested, so bytes nobody wants are still taken from the port.
        const std::string bytes = run.Port.Read(n);
        if (c.Mode != TAutosendMode::Wait || !engine.Running()) return;
        for (unsigned char b : bytes) engine.CollectAnswerChar(b);
    };
    run.Port.OnError = [&](const EComPort& e) {
        if (EndsRun(e)) {
            run.Fail(e.what());
        } else {
            std::fprintf(stderr, "%s\n", e.what());
        }
    };
    if (!run.Open()) return kExitError;
    engine.SetLines(std::move(lines));
    engine.Start();
    // Declared ahead of the lambda so that the callback can remove its own timer; the id is set
    // before the loop runs the first step.
    TEventLoop::TTimerId stepTimer = 0;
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
        // Removed first, because the loop goes on while the last bytes drain and another step
        // would come here again.
        run.Loop.Remove(stepTimer);
        // With a limit of 20, a retry count of 21 gives status 1 and a count of 20 gives 0.
        run.FinishAfterDrain(notReady ? kExitLimits : kExitOk, lastWrite);
    });
    // No time limit: the run ends with the script, a port error or a stop signal.
    return run.Run();
}
