/*
 * Runs a real ser2net process for a test and waits until it can be used. The main constructor
 * finds the program, makes a temporary folder, picks two ports per device, writes the YAML file,
 * forks, then polls until the ports listen. A failure on that path sets FProblem and returns
 * without throwing, so the caller has to look at Ok(). FPid is above zero while there is a child
 * to end; Stop() goes by that alone, so a test may call it before the destructor does.
 */
#include "support/Ser2net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string FindSer2net() {
    for (const char* p : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
        if (access(p, X_OK) == 0) return p;
    }
    return {};
}

// A file that cannot be opened gives an empty string, so Problem() also works when the child has
// not made its log.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

int TSer2net::FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which makes the kernel pick a free one at bind;
    // getsockname then tells which. On failure the result is 0.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

bool TSer2net::Listening(int port) {
    char want[8];
    // The kernel's tables show a port as four upper-case hex digits after the address: 8080
    // becomes ":1F90".
    std::snprintf(want, sizeof want, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // State 0A is LISTEN. The last five characters of "0100007F:1F90" are compared, so the
            // address itself does not matter.
            if (state == "0A" && local.size() > 5 &&
                local.compare(local.size() - 5, 5, want) == 0) {
                return true;
            }
        }
    }
    return false;
}

TSer2net::TSer2net(const std::string& device, const std::string& lineSettings)
    : TSer2net(std::vector<std::string>{device}, lineSettings) {}

TSer2net::TSer2net(const std::vector<std::string>& devices, const std::string& lineSettings) {
    const std::string exe = FindSer2net();
    if (exe.empty()) {
        FProblem = "ser2net is not installed (scripts/setup.sh installs it)";
        return;
    }
    char dir[] = "/tmp/kavlin-ser2net-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        FProblem = "cannot make a temporary folder";
        return;
    }
    FDir = dir;
    std::vector<int> taken;
    // FreePort() closes its probe socket, so the kernel may hand out the same number again; taken
    // keeps this server's ports distinct and is also the list waited for below.
    const auto freshPort = [&taken] {
        int port = FreePort();
        while (std::find(taken.begin(), taken.end(), port) != taken.end()) port = FreePort();
        taken.push_back(port);
        return port;
    };
    const std::string config = FDir + "/ser2net.yaml";
    {
        // The inner scope closes the stream, so the configuration is on disk before the child
        // reads it.
        std::ofstream out(config);
        for (std::size_t i = 0; i < devices.size(); ++i) {
            FRawPorts.push_back(freshPort());
            FTelnetPorts.push_back(freshPort());
            out << "connection: &raw" << i << "\n"
                << "  accepter: tcp,127.0.0.1," << FRawPorts.back() << "\n"
                << "  connector: serialdev," << devices[i] << "," << lineSettings << ",local\n"
                << "connection: &telnet" << i << "\n"
                << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << FTelnetPorts.back() << "\n"
                << "  connector: serialdev," << devices[i] << "," << lineSettings << ",local\n";
        }
    }
    const std::string log = FDir + "/ser2net.log";
    const std::string pidFile = FDir + "/ser2net.pid";
    FPid = fork();
    if (FPid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        const int nul = open("/dev/null", O_RDONLY);
        if (nul >= 0) dup2(nul, 0);
        // -n: stay in the foreground; -u: no UUCP lock files.
        execl(exe.c_str(), exe.c_str(), "-n", "-u", "-c", config.c_str(), "-P", pidFile.c_str(),
              static_cast<char*>(nullptr));
        // Reached when execl fails. _exit skips the exit handlers and stdio buffers inherited from
        // the test; the parent then reports that ser2net ended at start.
        _exit(127);
    }
    if (FPid < 0) {
        FProblem = "cannot start ser2net";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto allListen = [&taken] {
        return std::all_of(taken.begin(), taken.end(), [](int port) { return Listening(port); });
    };
    while (!allListen()) {
        int status = 0;
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            // The child is reaped here, so its number may be reused; -1 keeps Stop() from
            // signalling it.
            FPid = -1;
            FProblem = "ser2net ended at start";
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The child still runs here; the destructor's Stop() ends it.
            FProblem = "ser2net does not listen";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string TSer2net::Problem() const {
    if (FProblem.empty()) return {};
    return FProblem + "\n" + (FDir.empty() ? std::string() : ReadFile(FDir + "/ser2net.log"));
}

void TSer2net::Stop() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    int status = 0;
    // 500 rounds of 10 ms give the server about 5 seconds to end by itself.
    for (int i = 0; i < 500; ++i) {
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(FPid, SIGKILL);
    waitpid(FPid, &status, 0);
    FPid = -1;
}

TSer2net::~TSer2net() {
    // The server has to be gone before its files are removed, as rmdir takes only an empty folder.
    Stop();
    if (!FDir.empty()) {
        for (const char* f : {"/ser2net.yaml", "/ser2net.log", "/ser2net.pid"}) {
            unlink((FDir + f).c_str());
        }
        rmdir(FDir.c_str());
    }
}
