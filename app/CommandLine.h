// The window program's command line: `kavlin [--settings FILE] [PORT
// [BAUD]]`, --help, --version. Plain C++ (no Qt): main() parses before any window or display
// exists, so --help and --version work without a display.
//
// Errors are results, not exceptions: an unknown option, a third argument or
// a baud rate that is not a number give Action Error with a message, and the
// program ends with kUsageExitCode.
#pragma once

#include <string>
#include <vector>

inline constexpr int kUsageExitCode = 2;

struct TWindowArgs {
    enum class TAction { Run, Help, Version, Error };
    TAction Action = TAction::Run;
    std::string Port;             // "" when not given
    std::string BaudRate;         // a name of the baud list or "Custom"; "" when not given
    int CustomBaudRate = 0;       // with BaudRate "Custom"
    std::string Settings;         // --settings FILE: the settings file to use; "" the program's
    std::vector<std::string> Qt;  // Qt's own options (-platform xcb, ...), handed on to Qt
    std::string Message;          // with Error: what is wrong
};

// args without the program name. A BAUD of the baud list (any letter case)
// is taken by its list name; another whole number above 0 is a custom rate.
// "--settings FILE" (or "--settings=FILE") names the settings file; FILE
// must not be empty; given twice, the last one counts. "--" ends the
// options. Qt's own options (-platform, -display, -style,
// -stylesheet, -geometry, -qwindowgeometry, -qwindowtitle, -platformtheme
// with a value; -reverse) are passed on.
TWindowArgs ParseWindowArgs(const std::vector<std::string>& args);

// The --help text (ends with a newline).
std::string WindowHelpText();
