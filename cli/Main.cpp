// kavlin-cli: the link test, echo server, script sender, file sender,
// capture and reply rules of the Kavlin window, for shells, scripts and CI. No window, no display.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Options.h"

namespace {

int Run(int argc, char** argv) {
    BlockStopSignals();
    const TCliCommand c = ParseCliArgs(std::vector<std::string>(argv + 1, argv + argc));
    std::fputs(c.Out.c_str(), stdout);
    std::fputs(c.Err.c_str(), stderr);
    using K = TCliCommand::TKind;
    switch (c.Kind) {
        case K::None:
            return c.Status;
        case K::List:
            return RunList(c.ListJson);
        case K::LinkTest:
            if (c.Rack.Wanted()) return RunRackLinkTest(c.Port, c.LinkTest, c.Rack);
            return RunLinkTest(c.Port, c.LinkTest);
        case K::Echo:
            return RunEcho(c.Port, c.EchoSeconds);
        case K::Script:
            return RunScript(c.Port, c.Script);
        case K::Send:
            return RunSend(c.Port, c.Send);
        case K::Capture:
            return RunCapture(c.Port, c.Capture);
        case K::Connect:
            return RunConnect(c.Port, c.Connect);
        case K::XSend:
            return RunTransferSend(c.Port, c.Transfer);
        case K::Receive:
            return RunTransferReceive(c.Port, c.Transfer);
        case K::Tap:
            return RunTap(c.Port, c.Tap);
        case K::Reply:
            return RunReply(c.Port, c.Reply);
    }
    return kExitError;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing may escape: an unexpected failure is an error with its text.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kavlin-cli: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "kavlin-cli: unexpected failure\n");
    }
    return kExitError;
}
