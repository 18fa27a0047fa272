// kavlin-cli echo: every received byte goes straight back.
#include <cstdio>
#include <string>

#include "cli/Commands.h"

namespace {

// Writes each received chunk back through the session's queue; counts what went out.
class TEchoConsumer : public TSessionConsumer {
  public:
    explicit TEchoConsumer(TCliRun& run) : FRun(run) {}
    void OnChunk(std::string_view bytes, TSessionTime) override {
        FRun.Session.Write(std::string(bytes));  // a closed port throws: the run fails with it
    }
    void OnSent(std::string_view bytes, TSessionTime) override { FRun.ByteCount += bytes.size(); }

  private:
    TCliRun& FRun;
};

}  // namespace

int RunEcho(const TCliPortOptions& portOptions, double seconds) {
    TComSettings settings;
    try {
        settings = ResolvePortSettings(portOptions);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }
    TCliRun run(settings);
    TEchoConsumer echo(run);
    run.Session.Subscribe(&echo);
    if (!run.Open()) return kExitError;
    return run.Run(seconds);
}
