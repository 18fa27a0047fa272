#include "settings/ProgramPath.h"

#include <unistd.h>

#include <mutex>
#include <vector>

namespace {

std::mutex gLock;
std::string gOverride;

std::string ReadSelfExe() {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < buf.size()) {
            return std::string(buf.data(), n);
        }
        buf.resize(buf.size() * 2);  // possibly cut: try again with more room
    }
}

}  // namespace

std::string ProgramFilePath() {
    {
        std::lock_guard<std::mutex> hold(gLock);
        if (!gOverride.empty()) {
            return gOverride;
        }
    }
    return ReadSelfExe();
}

void SetProgramFilePath(const std::string& path) {
    std::lock_guard<std::mutex> hold(gLock);
    gOverride = path;
}

std::string IniPathFor(const std::string& programFile) {
    const std::size_t slash = programFile.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = programFile.rfind('.');
    if (dot == std::string::npos || dot < nameStart) {
        return programFile + ".ini";
    }
    return programFile.substr(0, dot) + ".ini";
}

std::string SettingsFilePath() {
    return IniPathFor(ProgramFilePath());
}

std::string ProgramFolder() {
    const std::string path = ProgramFilePath();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "./";
    }
    return path.substr(0, slash + 1);
}
