// kavlin-cli on ports beyond local devices: the built-in loop-back needs
// nothing, an RFC 2217 port is served by the real ser2net, and a refused
// connection is an open failure like a missing device.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "cli/CliProcess.h"
#include "support/Pty.h"
#include "support/PtyEcho.h"
#include "support/Ser2net.h"

namespace {

// Parses the last line of the output as JSON. Trailing newlines go first, so "a\nb\n" yields "b";
// output with no newline inside is parsed whole. Output that is empty or not JSON makes parse
// throw, which fails the test.
nlohmann::json LastJsonLine(const std::string& out) {
    std::string s = out;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    const std::size_t nl = s.rfind('\n');
    return nlohmann::json::parse(s.substr(nl == std::string::npos ? 0 : nl + 1));
}

TEST(NetCli, LinkTestOnLoopAndOverRfc2217LosesNothing) {
    TCliResult r = RunCli({"linktest", "loop://", "--interval", "20", "--count", "20", "--json"});
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    nlohmann::json j = LastJsonLine(r.Out);
    EXPECT_EQ(j["out"], 20);
    EXPECT_EQ(j["lost"], 0);

    TPty pty;
    pty.HoldSlave();
    TSer2net server(pty.SlavePath());
    ASSERT_TRUE(server.Ok()) << server.Problem();
    // Declared after the pseudo-terminal and the server, so it is destroyed before them and its
    // descriptor stays open for as long as it runs.
    TEcho echo(pty.MasterFd());
    r = RunCli({"linktest", server.Rfc2217Url(), "--interval", "50", "--count", "20", "--json"});
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    j = LastJsonLine(r.Out);
    EXPECT_EQ(j["port"], server.Rfc2217Url());
    EXPECT_EQ(j["out"], 20);
    EXPECT_EQ(j["lost"], 0);
}

TEST(NetCli, RefusedConnectionExitsTwoNamingThePort) {
    // The test depends on nothing listening on this port when the CLI connects.
    const std::string name = "tcp://127.0.0.1:" + std::to_string(TSer2net::FreePort());
    const TCliResult r = RunCli({"linktest", name, "--count", "3"});
    EXPECT_EQ(r.Status, 2) << r.Out << r.Err;
    // The full name, scheme and port number included, must appear in the error stream, not in the
    // standard output.
    EXPECT_NE(r.Err.find("Unable to open com port " + name + ": Connection refused"),
              std::string::npos)
        << r.Err;
}

}  // namespace
