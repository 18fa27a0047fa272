#include "serial/PortList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>

#include "serial/ComPort.h"
#include "serial/ComSettings.h"

namespace {

// A ttyS entry exists for every UART slot the kernel reserves; "type" 0
// (PORT_UNKNOWN) means no chip answers behind it.
bool UartPresent(const std::string& entryDir) {
    std::ifstream in(entryDir + "/type");
    long type = 0;
    if (!(in >> type)) {
        return false;
    }
    return type != 0;
}

}  // namespace

std::vector<std::string> SystemPortNames(const std::string& sysroot) {
    const std::string base = sysroot + "/sys/class/tty";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(base.c_str()), &closedir);
    if (!dir) {
        throw EComPort(ComMsg::Registry, errno);
    }

    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* e = readdir(dir.get());
        if (e == nullptr) {
            if (errno != 0) {
                throw EComPort(ComMsg::Registry, errno);
            }
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string entryDir = base;
        entryDir += '/';
        entryDir += name;
        struct stat st {};
        // Virtual consoles, pseudo-terminals and the like have no device behind them.
        if (lstat((entryDir + "/device").c_str(), &st) != 0) {
            continue;
        }
        if (name.rfind("ttyS", 0) == 0 && !UartPresent(entryDir)) {
            continue;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int c = CompareTextNoCase(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}
