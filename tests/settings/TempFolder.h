// A fresh folder under the system's temporary folder for one test, removed
// with everything in it (read-only parts included) when the test ends; plus
// small whole-file helpers.
#pragma once

#include <string>

class TTempFolder {
  public:
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Path() const { return FPath; }
    // Path of name inside the folder.
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

  private:
    std::string FPath;
};

// The whole file as bytes; "" when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Replaces the file with text; throws std::runtime_error on failure.
void WriteFileBytes(const std::string& path, const std::string& text);
// Permission bits of path, or -1 when it does not exist.
int ModeOf(const std::string& path);
// Names in folder (not "." or "..").
int CountEntries(const std::string& folder);
