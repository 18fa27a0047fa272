/*
 * Builds the sentences that explain a failed open: who may use the device, who holds it, or which
 * ports exist instead. The facts are looked up at the time of the call, from file metadata, the
 * user and group databases and /proc. A lookup that finds nothing falls back to a number, a vaguer
 * sentence or an empty string.
 */
#include "serial/OpenHint.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "serial/ComError.h"
#include "serial/PortList.h"

namespace {

std::string GroupName(gid_t gid) {
    std::vector<char> buf(16384);
    group g{};
    group* found = nullptr;
    // A return of 0 with found still null means there is no such group, so both are tested. The
    // name lies in buf and is copied into the result before buf goes away; an entry too big for
    // buf shows as the number.
    if (getgrgid_r(gid, &g, buf.data(), buf.size(), &found) == 0 && found) {
        return found->gr_name;
    }
    return std::to_string(gid);
}

std::string UserName(uid_t uid) {
    std::vector<char> buf(16384);
    passwd p{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &p, buf.data(), buf.size(), &found) == 0 && found) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

// Gives "process 1234 (cat)", or just "process 1234" when the name cannot be read, as for a
// process that has ended.
std::string Described(int pid) {
    const std::string name = ProcessName(pid);
    return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

// The pid holding a flock on the file (from /proc/locks), or 0.
int FlockHolder(const struct stat& st) {
    std::ifstream in("/proc/locks");
    std::string line;
    while (std::getline(in, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"
        std::istringstream fields(line);
        std::string num, type, mode, access, id;
        long pid = 0;
        if (!(fields >> num >> type)) {
            continue;
        }
        // A blocked request has "->" where a held lock has its type, and its pid is not the
        // holder's.
        if (type == "->") {
            continue;  // a waiter
        }
        if (!(fields >> mode >> access >> pid >> id) || type != "FLOCK") {
            continue;
        }
        unsigned maj = 0, min = 0;
        unsigned long long ino = 0;
        // The id is the file system's device in hex and the inode in decimal: 00:05:87 is major 0,
        // minor 5, inode 87. Hence the comparison with st_dev, not with the st_rdev of the serial
        // device itself.
        if (std::sscanf(id.c_str(), "%x:%x:%llu", &maj, &min, &ino) == 3 &&
            maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino && pid > 0) {
            return static_cast<int>(pid);
        }
    }
    return 0;
}

}  // namespace

std::string ProcessName(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::vector<int> ProcessesHolding(const std::string& devicePath) {
    std::vector<int> pids;
    struct stat want {};
    if (stat(devicePath.c_str(), &want) != 0) {
        return pids;
    }
    DIR* proc = opendir("/proc");
    if (!proc) {
        return pids;
    }
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Keeps only entries that are numbers throughout; "self" parses as 0 and is skipped.
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        const std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        // Other users' fd directories are normally closed to an ordinary user, so an empty result
        // does not prove that nobody has the device open.
        if (!fds) {
            continue;
        }
        while (dirent* f = readdir(fds)) {
            if (f->d_name[0] == '.') {
                continue;
            }
            struct stat st {};
            // stat follows the link to the open file, so a process that opened the device through
            // a symbolic link matches too.
            if (stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && st.st_dev == want.st_dev &&
                st.st_ino == want.st_ino) {
                pids.push_back(static_cast<int>(pid));
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return pids;
}

std::string PermissionHint(const std::string& devicePath) {
    struct stat st {};
    if (stat(devicePath.c_str(), &st) != 0) {
        return {};
    }
    // The port is opened for reading and writing, so the group needs both bits: mode 0660 passes,
    // 0640 does not. Group 0 skips the advice to join and gets the plain sentence further down.
    const bool groupMay = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
    if (groupMay && st.st_gid != 0) {
        const std::string group = GroupName(st.st_gid);
        return "The device belongs to group \"" + group +
               "\", which you are not in. Add yourself with `sudo usermod -aG " + group +
               " $USER`, then log out and in again.";
    }
    if (groupMay) {
        return "Only the owner \"" + UserName(st.st_uid) + "\" and group \"" +
               GroupName(st.st_gid) + "\" may open the device.";
    }
    return "Only its owner \"" + UserName(st.st_uid) + "\" may open the device.";
}

// Goes from the most direct evidence to the least: a flock held now, then the pid from the lock
// file (0 when none is known), then a scan of all processes for open descriptors.
std::string BusyHint(const std::string& devicePath, int lockPid) {
    struct stat st {};
    if (stat(devicePath.c_str(), &st) == 0) {
        if (const int pid = FlockHolder(st)) {
            return "It is in use by " + Described(pid) + ".";
        }
    }
    if (lockPid > 0) {
        return "It is locked by " + Described(lockPid) + ".";
    }
    const std::vector<int> pids = ProcessesHolding(devicePath);
    if (pids.empty()) {
        return "It is in use by another program.";
    }
    std::string text = "It is open in ";
    // Names at most five processes; any further ones are dropped without a mention.
    for (std::size_t i = 0; i < pids.size() && i < 5; ++i) {
        text += (i ? ", " : "") + Described(pids[i]);
    }
    return text + ".";
}

std::string MissingHint() {
    std::vector<std::string> names;
    try {
        names = SystemPortNames();
    } catch (const EComPort&) {
        return "The device is not present.";
    }
    if (names.empty()) {
        return "The device is not present, and no serial ports are present now.";
    }
    std::string text = "The device is not present. Ports present now: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i ? ", " : "") + names[i];
    }
    return text + ".";
}
