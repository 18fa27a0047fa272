/*
 * Finds the tty behind a port name, reads that tty's latency timer from sysfs and puts it into a
 * sentence for the user. The steps form a chain: the port becomes a tty name, the name a path, the
 * path a number, the number a text. A name that leads to no tty, or a file that cannot be read,
 * ends the chain early with an empty string or no value.
 */
#include "plot/LatencyTimer.h"

#include <charconv>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// root + "/" + rel without a doubled slash ("/" + "sys" is "/sys").
std::string Under(const std::string& root, std::string rel) {
    std::string base = root;
    while (!base.empty() && base.back() == '/') base.pop_back();
    while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    return base + "/" + rel;
}

bool TtyName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::string LatencyTimerTty(const std::string& port, const std::string& root) {
    if (port.empty() || port.find("://") != std::string::npos) return "";
    // A bare name is taken as it is, without a look at the file system.
    if (port.find('/') == std::string::npos) return TtyName(port) ? port : "";
    std::error_code ec;
    const fs::path path = Under(root, port);
    std::string name = fs::path(port).filename().string();
    if (fs::is_symlink(path, ec)) {
        const fs::path target = fs::read_symlink(path, ec);
        // Only the last part of the link's target counts: ../../ttyUSB0 gives ttyUSB0. If the link
        // cannot be read, the port's own last part stays.
        if (!ec) name = target.filename().string();
    }
    return TtyName(name) ? name : "";
}

std::string LatencyTimerPath(const std::string& tty) {
    return "/sys/bus/usb-serial/devices/" + tty + "/latency_timer";
}

std::optional<int> ReadLatencyTimer(const std::string& port, const std::string& root) {
    const std::string tty = LatencyTimerTty(port, root);
    if (tty.empty()) return std::nullopt;
    std::ifstream in(Under(root, LatencyTimerPath(tty)));
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    int ms = 0;
    const auto r = std::from_chars(line.data(), line.data() + line.size(), ms);
    // The whole line must be one number from 0 up: 16 passes, while 16ms, -1 and an empty line
    // give no value.
    if (r.ec != std::errc() || r.ptr != line.data() + line.size() || ms < 0) return std::nullopt;
    return ms;
}

std::string LatencyTimerAdvice(const std::string& tty, int ms) {
    std::string text = tty + ": latency timer " + std::to_string(ms) + " ms";
    if (ms > 1) {
        text += "; to lower it (until the adapter is plugged in again): echo 1 | sudo tee " +
                LatencyTimerPath(tty);
    }
    return text;
}

std::string LatencyTimerText(const std::string& port, const std::string& root) {
    const std::optional<int> ms = ReadLatencyTimer(port, root);
    if (!ms) return "";
    return LatencyTimerAdvice(LatencyTimerTty(port, root), *ms);
}
