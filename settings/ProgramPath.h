// Where the running program's file is, and the settings file beside it.
#pragma once

#include <string>

// The running program file's full path (the target of /proc/self/exe on
// Linux), unless a test has set another with SetProgramFilePath. Empty when
// the system cannot tell.
std::string ProgramFilePath();
void SetProgramFilePath(const std::string& path);  // "" restores the real one

// The program file's path with its extension replaced by ".ini": the part
// from the last '.' of the file name on is replaced, ".ini" is appended when
// the file name has no '.' (a '.' in a folder name does not count).
std::string IniPathFor(const std::string& programFile);

// The settings file of the running program: IniPathFor(ProgramFilePath()),
// worked out anew at every call.
std::string SettingsFilePath();

// The folder of the program file, with a trailing '/'.
std::string ProgramFolder();
