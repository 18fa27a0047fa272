// Debian's ser2net (4.x) started by a test: it serves one device (a
// pseudo-terminal slave, say) on 127.0.0.1 on two free TCP ports, one raw and
// one Telnet with RFC 2217, from a configuration the harness writes into a
// temporary folder; or several devices, each on two ports of its own, from
// one server, as a farm's exporter serves the ports of a rack. The constructor returns once both
// ports listen; the destructor stops the server. Failures (ser2net missing, not listening in time)
// show in Ok() and Problem(), with ser2net's own output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class TSer2net {
  public:
    explicit TSer2net(const std::string& device, const std::string& lineSettings = "9600n81");
    explicit TSer2net(const std::vector<std::string>& devices,
                      const std::string& lineSettings = "9600n81");
    ~TSer2net();
    TSer2net(const TSer2net&) = delete;
    TSer2net& operator=(const TSer2net&) = delete;

    bool Ok() const { return FProblem.empty(); }
    std::string Problem() const;  // what went wrong, with ser2net's output

    // The first device's ports; i: the i-th device's.
    int RawPort(std::size_t i = 0) const { return FRawPorts.at(i); }
    int TelnetPort(std::size_t i = 0) const { return FTelnetPorts.at(i); }
    std::string RawUrl(std::size_t i = 0) const {
        return "tcp://127.0.0.1:" + std::to_string(RawPort(i));
    }
    std::string Rfc2217Url(std::size_t i = 0) const {
        return "rfc2217://127.0.0.1:" + std::to_string(TelnetPort(i));
    }

    // Stops the server (SIGTERM, then SIGKILL after a while); open connections drop.
    void Stop();

    // A TCP port on 127.0.0.1 that nothing listens on right now.
    static int FreePort();
    // Whether something listens on the TCP port (from /proc/net/tcp and tcp6).
    static bool Listening(int port);

  private:
    std::string FDir;
    std::string FProblem;
    pid_t FPid = -1;
    std::vector<int> FRawPorts;
    std::vector<int> FTelnetPorts;
};
