#include "app/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "serial/ComSettings.h"

namespace {

// Qt's options that take a value, and those that do not.
constexpr const char* kQtValueOptions[] = {"-platform",     "-display",      "-style",
                                           "-stylesheet",   "-geometry",     "-qwindowgeometry",
                                           "-qwindowtitle", "-platformtheme"};
constexpr const char* kQtFlagOptions[] = {"-reverse"};

// Compares whole strings, so "-style=x" matches no entry and ends as an unknown option.
bool IsOneOf(const std::string& a, const auto& list) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* s) { return a == s; });
}

// Starts from a fresh result, so a port or Qt options gathered before the error are not handed
// back with it.
TWindowArgs Error(std::string message) {
    TWindowArgs r;
    r.Action = TWindowArgs::TAction::Error;
    r.Message = std::move(message);
    return r;
}

}  // namespace

TWindowArgs ParseWindowArgs(const std::vector<std::string>& args) {
    TWindowArgs r;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            positional.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "-h" || a == "--help") {
            r.Action = TWindowArgs::TAction::Help;
            return r;
        } else if (a == "-V" || a == "--version") {
            r.Action = TWindowArgs::TAction::Version;
            return r;
        } else if (a == "--settings" || a.rfind("--settings=", 0) == 0) {
            std::string file;
            if (a == "--settings") {
                if (i + 1 >= args.size()) return Error("option '--settings' needs a file name");
                file = args[++i];
            } else {
                file = a.substr(std::string_view("--settings=").size());
            }
            if (file.empty()) return Error("option '--settings' needs a file name");
            r.Settings = file;
        } else if (IsOneOf(a, kQtValueOptions)) {
            if (i + 1 >= args.size()) return Error("option '" + a + "' needs a value");
            r.Qt.push_back(a);
            r.Qt.push_back(args[++i]);
        } else if (IsOneOf(a, kQtFlagOptions)) {
            r.Qt.push_back(a);
        } else {
            return Error("unknown option '" + a + "'");
        }
    }
    if (positional.size() > 2) {
        return Error("too many arguments: '" + positional[2] + "' (expected PORT and BAUD)");
    }
    if (!positional.empty()) {
        if (positional[0].empty()) return Error("empty port name");
        r.Port = positional[0];
    }
    if (positional.size() == 2) {
        const std::string& b = positional[1];
        const int named = FindValueName(kBaudRateNames, b);
        int rate = 0;
        const auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), rate);
        if (named > 0) {
            r.BaudRate = std::string(kBaudRateNames[static_cast<std::size_t>(named)]);
        } else if (ec == std::errc() && end == b.data() + b.size() && rate > 0) {
            r.BaudRate = "Custom";
            r.CustomBaudRate = rate;
        } else {
            return Error("baud rate '" + b + "' is not a number");
        }
    }
    return r;
}

std::string WindowHelpText() {
    return "Usage: kavlin [OPTION] [PORT [BAUD]]\n"
           "Kavlin: serial link tester and terminal.\n"
           "\n"
           "  PORT           the port to start on, as if chosen in the window:\n"
           "                 a device name (ttyUSB0), a path (/dev/ttyACM0,\n"
           "                 /dev/serial/by-id/usb-...), a pseudo-terminal (/dev/pts/3),\n"
           "                 COMn (/dev/ttyS<n-1>), or one of\n"
           "                   tcp://HOST:PORT      raw bytes over TCP (a ser2net port)\n"
           "                   rfc2217://HOST:PORT  Telnet with the line settings (RFC 2217)\n"
           "                   loop://              a built-in port returning every byte\n"
           "                   pty://[/LINK]        a new pseudo-terminal pair for another\n"
           "                                        program (its path also at /LINK)\n"
           "                 HOST is a name, an IPv4 address or [an IPv6 address]\n"
           "  BAUD           the baud rate to start with, e.g. 115200 (a rate outside\n"
           "                 the window's list is used as a custom rate)\n"
           "  --settings FILE\n"
           "                 read and write the settings in FILE instead of kavlin.ini\n"
           "                 (a profile; made at the first close when missing)\n"
           "  -h, --help     show this help and exit\n"
           "  -V, --version  show the version and exit\n"
           "  --             what follows is PORT and BAUD, even when it starts with -\n"
           "Qt's own options (-platform NAME, -display DISPLAY, -style NAME, -reverse,\n"
           "...) are handed on to Qt.\n"
           "\n"
           "Without arguments the window starts on the port and rate of its settings file.\n"
           "Settings: one file, kavlin.ini, for all windows: read when a window opens,\n"
           "written when it closes. It lives beside the program when that file exists or\n"
           "the program's folder can be written, else in $XDG_CONFIG_HOME/kavlin/kavlin.ini\n"
           "(~/.config/kavlin/kavlin.ini).\n"
           "Profiles: --settings FILE, or the window's menu (a right click, or the button\n"
           "in the input view's corner: Profiles > Save as..., Open...), keep a set-up per\n"
           "file; the window's title then names the file.\n"
           "Log: the window's \"Log...\" button captures what arrives to a file, as raw\n"
           "bytes or as a text log with times, sent bytes and events.\n"
           "Exit status: 0 when the window was closed, 1 when the system's port list\n"
           "cannot be read, 2 for a wrong command line.\n";
}
