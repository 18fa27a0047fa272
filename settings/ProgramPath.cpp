#include "settings/ProgramPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex gLock;
std::string gOverride;

std::string ReadSelfExe() {
    std::vector<char> buf(256);
    // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
    // incomplete. Only a strictly shorter one is accepted: 255 bytes pass at first, 256 lead to a
    // retry with 512.
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buf.size()) {
            return WithoutDeletedMark(std::string(buf.data(), static_cast<std::size_t>(n)));
        }
        buf.resize(buf.size() * 2);  // possibly cut: try again with more room
    }
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path.empty() ? "" : "./";
    return path.substr(0, slash + 1);
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is missing still counts as
    // existing.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string WithoutDeletedMark(const std::string& linkTarget) {
    static const std::string mark = " (deleted)";
    // A file whose real name ends in the mark still exists under that name and is left alone.
    // Otherwise "/opt/kavlin (deleted)" becomes "/opt/kavlin".
    if (linkTarget.size() > mark.size() &&
        linkTarget.compare(linkTarget.size() - mark.size(), mark.size(), mark) == 0 &&
        !Exists(linkTarget)) {
        return linkTarget.substr(0, linkTarget.size() - mark.size());
    }
    return linkTarget;
}

std::string ProgramFilePath() {
    {
        std::lock_guard<std::mutex> hold(gLock);
        // The copy is made while the lock is held, so a concurrent SetProgramFilePath cannot
        // change the string under it.
        if (!gOverride.empty()) return gOverride;
    }
    static const std::string self = ReadSelfExe();  // taken once, at the first call
    return self;
}

void SetProgramFilePath(const std::string& path) {
    std::lock_guard<std::mutex> hold(gLock);
    gOverride = path;
}

std::string IniPathFor(const std::string& programFile) {
    const std::size_t slash = programFile.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = programFile.rfind('.');
    // A dot before nameStart belongs to a folder: "/a.b/prog" has its dot at 2 and its name at 5,
    // giving "/a.b/prog.ini".
    if (dot == std::string::npos || dot < nameStart) return programFile + ".ini";
    return programFile.substr(0, dot) + ".ini";
}

std::string ProgramFolder() {
    return FolderOf(ProgramFilePath());
}

std::string UserSettingsFilePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::string(home) + "/.config";
    } else {
        return {};
    }
    if (base.back() != '/') base += '/';
    return base + "kavlin/kavlin.ini";
}

std::string SettingsFilePath() {
    const std::string program = ProgramFilePath();
    std::string beside = IniPathFor(program);
    if (program.empty() || Exists(beside)) return beside;
    const std::string folder = FolderOf(program);
    if (access(folder.c_str(), W_OK | X_OK) == 0) return beside;
    const std::string user = UserSettingsFilePath();
    return user.empty() ? beside : user;
}

bool MakeSettingsFolder(const std::string& settingsFile) {
    const std::string folder = FolderOf(settingsFile);
    if (folder.empty()) return false;
    // Creates the path prefix by prefix, starting at 1 to pass over a leading '/'. For "/a/b/" the
    // steps are "/a", "/a/b" and "/a/b/", the last one finding the folder already there.
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string SettingsFileHelpLine() {
    const std::string path = SettingsFilePath();
    const bool perUser = path == UserSettingsFilePath() && path != IniPathFor(ProgramFilePath());
    return "Settings file: " + path +
           (perUser ? " (per user: the program's folder is read-only)" : "");
}

std::string SettingsWriteProblem(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // ENOENT is no problem in itself, since a new file can be created; the folder check below
        // then decides.
        if (errno != ENOENT) return std::strerror(errno);  // a symlink loop, a folder missing, ...
    } else if (S_ISDIR(st.st_mode)) {
        return std::strerror(EISDIR);
    } else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return "the file is read-only";
    } else if (access(path.c_str(), W_OK) != 0) {
        return std::strerror(errno);
    }
    std::string folder = FolderOf(path);
    if (folder.empty()) folder = "./";
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return "its folder cannot be written: " + std::string(std::strerror(errno));
    }
    return {};
}
