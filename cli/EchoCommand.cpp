// kavlin-cli echo: every received byte goes straight back.
#include <cstdio>
#include <string>

#include "cli/Commands.h"

// Works through the receive handler alone: the settings are resolved, both handlers are set, the
// port is opened, and the loop then runs until the time limit, a stop signal or a port error that
// ends the run.
int RunEcho(const TCliPortOptions& portOptions, double seconds) {
    TComSettings settings;
    try {
        settings = ResolvePortSettings(portOptions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }
    TCliRun run(settings);
    run.Port.OnRxChar = [&](std::size_t n) {
        try {
            const std::string bytes = run.Port.Read(n);
            run.Port.Write(bytes);
            // Counted after Write, so a write that throws adds nothing to the number in the cancel
            // message.
            run.ByteCount += bytes.size();
        } catch (const EComPort& e) {
            if (EndsRun(e)) run.Fail(e.what());
        }
    };
    run.Port.OnError = [&](const EComPort& e) {
        if (EndsRun(e)) {
            run.Fail(e.what());
        } else {
            std::fprintf(stderr, "%s\n", e.what());
        }
    };
    if (!run.Open()) return kExitError;
    return run.Run(seconds);
}
