// Where the running program is, and which settings file it uses.
//
// The one answer to "which folder is the program in": the settings file and
// the bridge's companion library (libportmesh.so) are both found from here.
// Plain C++ without Qt; every function may be called from any thread.
// Nothing here throws; a path the system cannot tell comes back empty.
//
// The settings file: the file beside the program (its name with the
// extension replaced by ".ini", e.g. build/default/bin/kavlin.ini) when that
// file exists or the program's folder can be written (a build tree, a
// portable copy); otherwise, for an installed copy in a folder the user
// cannot write, the per-user file $XDG_CONFIG_HOME/kavlin/kavlin.ini
// (~/.config/kavlin/kavlin.ini when XDG_CONFIG_HOME is unset or not an
// absolute path). The per-user folder is made by MakeSettingsFolder on the
// first save.
#pragma once

#include <string>

// The running program file's full path: the target of /proc/self/exe, read
// once at the first call, without the " (deleted)" the kernel appends after
// the file was replaced or removed while running (a rebuild, an upgrade).
// A path set by SetProgramFilePath (tests) is returned instead. Empty when
// the system cannot tell.
std::string ProgramFilePath();
void SetProgramFilePath(const std::string& path);  // "" restores the real one

// Removes the kernel's " (deleted)" mark from a /proc/self/exe target.
std::string WithoutDeletedMark(const std::string& linkTarget);

// The program file's path with its extension replaced by ".ini": the part
// from the last '.' of the file name on is replaced, ".ini" is appended when
// the file name has no '.' (a '.' in a folder name does not count).
std::string IniPathFor(const std::string& programFile);

// The folder of the program file, with a trailing '/' ("./" when the path
// has no folder part, "" when the program's path is unknown).
std::string ProgramFolder();

// The per-user settings file: $XDG_CONFIG_HOME/kavlin/kavlin.ini, or
// $HOME/.config/kavlin/kavlin.ini. Empty when neither variable is usable.
std::string UserSettingsFilePath();

// The settings file in use now (see the top of this header); worked out anew
// at every call.
std::string SettingsFilePath();

// Makes the folders leading to the settings file when they are missing (mode
// 0700 for new ones, as for other per-user configuration). Returns false when
// they cannot be made; the save then reports its own error.
bool MakeSettingsFolder(const std::string& settingsFile);

// One line for the program's --help: "Settings file: <path>" and, for the
// per-user file, that it is the per-user one.
std::string SettingsFileHelpLine();

// Why the settings file at path cannot be written, in words for the user
// ("Permission denied", "Is a directory", "the file is read-only", ...);
// empty when no reason is seen.
std::string SettingsWriteProblem(const std::string& path);
